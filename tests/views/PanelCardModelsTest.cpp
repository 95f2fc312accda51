/*
 * Drives the panel's card models directly, without any QML: a test pushes state in through
 * setters, calls the methods a view would call on a click or drag, and then checks derived
 * properties and emitted signals. The models ask for work by signal and do not do it themselves,
 * so the tests connect lambdas that log each request and compare the log, order included. State
 * carries over from step to step within most tests, so moving or removing a step can change what
 * later expectations mean.
 */
#include "ViewModelsTestSupport.h"
#include "views/HelpTagState.h"
#include "views/LibraryBannersModel.h"
#include "views/NowPlayingCardModel.h"
#include "views/OnboardingModels.h"

#include <QSignalSpy>
#include <gtest/gtest.h>
#include <stdexcept>

// The cards of the panel: the now-playing card, the help texts, the library banners and the home
// tab's sections, and the onboarding cards.
using namespace lunavo;
using namespace lunavo::testing;
using namespace Qt::StringLiterals;

namespace {

// Now-playing card

struct NowPlayingFixture : ::testing::Test {
    NowPlayingCardModel card;
    QList<double> seeks;
    // Kept between steps because setInputs() takes the whole set: a test changes one field here
    // and sends everything again.
    NowPlayingCardInputs inputs;

    void SetUp() override
    {
        card.setArtworkSource([](const std::optional<QUrl> &) { return QString(); });
        QObject::connect(&card, &NowPlayingCardModel::seekRequested, [this](double value) { seeks.append(value); });
        inputs.playbackState = PlaybackState::playing;
        inputs.playbackDuration = 200;
        inputs.playbackPosition = 20;
        // Progress is a separate input that the card does not check against the others, so it is
        // kept in step by hand: 20 s of 200 s is 0.1.
        inputs.playbackProgress = 0.1;
        inputs.canSeek = true;
        card.setInputs(inputs);
    }
    // Reports a new engine position with its matching progress; the duration must not be zero
    // here. With 200 s, tick(21) sends a progress of 0.105.
    void tick(double position)
    {
        inputs.playbackPosition = position;
        inputs.playbackProgress = position / inputs.playbackDuration;
        card.setInputs(inputs);
    }
};

// Between the start and end of editing the card shows the drag's own target and holds the request
// back; the engine's values are taken in but not shown until the drag is over.
TEST_F(NowPlayingFixture, ADragPreviewsItsTargetAndSeeksOnceWhenItEnds)
{
    card.setSliderEditing(true);
    EXPECT_TRUE(card.isSeeking());
    card.moveSlider(0.3);
    tick(21); // the engine's tick moves neither the slider nor the elapsed time
    card.moveSlider(0.5);
    EXPECT_DOUBLE_EQ(card.sliderPosition(), 0.5);
    // The elapsed time is worked out from the slider, not the engine: 0.5 of 200 s is 100 s, or
    // 1:40.
    EXPECT_EQ(card.elapsedText(), u"1:40"_s);
    EXPECT_TRUE(seeks.isEmpty());

    card.setSliderEditing(false);
    EXPECT_EQ(seeks, QList<double>{0.5});
    EXPECT_FALSE(card.isSeeking());
    // Once released, the card shows the engine's last report again (21 / 200 = 0.105), not the 0.5
    // just asked for; the slider gets there only when new inputs say so.
    EXPECT_DOUBLE_EQ(card.sliderPosition(), 0.105);
    EXPECT_EQ(card.elapsedText(), u"0:21"_s);
}

TEST_F(NowPlayingFixture, AnArrowKeyOnTheSliderSeeksOnceAtOnce)
{
    // A step needs no setSliderEditing() around it: each call is a complete seek, so two steps
    // give two requests and no drag is left open.
    card.stepSlider(0.2);
    card.stepSlider(0.3);
    EXPECT_EQ(seeks, (QList<double>{0.2, 0.3}));
    EXPECT_FALSE(card.isSeeking());

    inputs.canSeek = false;
    card.setInputs(inputs);
    card.stepSlider(0.6);
    // The third step is dropped, not queued: the log still has two entries, and the slider stays
    // at the engine's 0.1 because no inputs have reported the earlier seeks as done.
    EXPECT_EQ(seeks.size(), 2);
    EXPECT_DOUBLE_EQ(card.sliderPosition(), 0.1);
}

TEST_F(NowPlayingFixture, WithoutSeekingTheSliderGoesBackAndNothingSeeks)
{
    card.setSliderEditing(true);
    card.moveSlider(0.8);
    // Seeking is lost in the middle of the drag, as when the item changes under the pointer. The
    // release that follows must then ask for nothing, and the 0.8 preview is thrown away.
    inputs.canSeek = false;
    card.setInputs(inputs);
    card.setSliderEditing(false);
    EXPECT_TRUE(seeks.isEmpty());
    EXPECT_FALSE(card.isSeeking());
    EXPECT_DOUBLE_EQ(card.sliderPosition(), 0.1);

    card.moveSlider(0.4); // ignored while the item cannot seek
    EXPECT_FALSE(card.isSeeking());
    EXPECT_DOUBLE_EQ(card.sliderPosition(), 0.1);
}

TEST_F(NowPlayingFixture, PlaceholderBufferingAndUnresolvedDuration)
{
    // A card that was never given inputs, next to the fixture's playing one: its texts are the
    // fallbacks, and the missing track number is an empty optional rather than an empty string.
    NowPlayingCardModel empty;
    empty.setArtworkSource([](const std::optional<QUrl> &) { return QString(); });
    EXPECT_EQ(empty.trackName(), u"Unknown Track"_s);
    EXPECT_EQ(empty.artistName(), u"Unknown Artist"_s);
    EXPECT_EQ(empty.albumName(), u"Unknown Album"_s);
    EXPECT_EQ(empty.elapsedText(), u"0:00"_s);
    EXPECT_EQ(empty.durationText(), u"0:00"_s);
    EXPECT_FALSE(empty.canSeek());
    EXPECT_EQ(empty.playPauseSymbol(), u"play.fill"_s);
    EXPECT_EQ(empty.playPauseHelp(), u"Play"_s);
    EXPECT_EQ(empty.trackNumberLabel(), std::nullopt);

    EXPECT_EQ(card.playPauseSymbol(), u"pause.fill"_s);
    EXPECT_EQ(card.playPauseHelp(), u"Pause"_s);
    // Buffering counts as not playing for the button, so it offers Play again. A duration of 0
    // stands for one not known yet.
    inputs.playbackState = PlaybackState::buffering;
    inputs.playbackDuration = 0;
    inputs.canSeek = false;
    card.setInputs(inputs);
    EXPECT_TRUE(card.isBuffering());
    EXPECT_EQ(card.playPauseSymbol(), u"play.fill"_s);
    EXPECT_EQ(card.playPauseHelp(), u"Play"_s);
    EXPECT_EQ(card.durationText(), u"0:00"_s);
    // The elapsed time comes from the position here, not from progress times duration, which would
    // give 0:00 with a duration of 0.
    EXPECT_EQ(card.elapsedText(), u"0:20"_s);
}

TEST_F(NowPlayingFixture, EqualInputsDoNotRedrawAndTheAudioPopoverRefreshesOnEachOpening)
{
    QSignalSpy changed(&card, &NowPlayingCardModel::changed);
    // Compared by value: sending the same inputs again must not emit changed(), or each engine
    // report would redraw the card for nothing.
    card.setInputs(inputs);
    EXPECT_EQ(changed.count(), 0);
    tick(20.5);
    // Half a second is enough to count as a change, since progress goes from 0.1 to 0.1025.
    EXPECT_EQ(changed.count(), 1);

    QSignalSpy refreshes(&card, &NowPlayingCardModel::showAudioControlsRequested);
    card.setAudioPanelExpanded(true);
    card.setAudioPanelExpanded(false);
    card.setAudioPanelExpanded(true);
    // Three calls but two requests: only going from closed to open asks for fresh audio controls,
    // closing does not.
    EXPECT_EQ(refreshes.count(), 2);

    inputs.audioOutputDevices = {{u"sink-a"_s, u"Speakers"_s}, {u"sink-b"_s, u"Headphones"_s}};
    inputs.selectedAudioOutputDeviceUID = u"sink-b"_s;
    card.setInputs(inputs);
    EXPECT_EQ(card.outputDeviceNames(), (QStringList{u"System Default"_s, u"Speakers"_s, u"Headphones"_s}));
    // Row 0 is the added "System Default", so devices sit one row further down than in the inputs:
    // sink-b is at 1 in the list and at 2 here.
    EXPECT_EQ(card.selectedOutputDeviceIndex(), 2);
    QList<std::optional<QString>> chosen;
    QObject::connect(&card, &NowPlayingCardModel::selectAudioOutputDeviceRequested,
                     [&](std::optional<QString> uid) { chosen.append(uid); });
    card.selectOutputDevice(0);
    card.selectOutputDevice(1);
    // The same shift the other way: row 0 is sent as no device at all, row 1 as the first device's
    // UID.
    EXPECT_EQ(chosen, (QList<std::optional<QString>>{std::nullopt, u"sink-a"_s}));
}

// Help texts

TEST(HelpTagState, ShowsWhileHoveredAndNotAgainAfterAPressUntilThePointerLeaves)
{
    // One tag goes through the whole table, so each row starts from the state the row before left
    // behind and the order matters.
    HelpTagState tag;
    enum Input { hover, press };
    const struct {
        const char *step;
        Input input;
        // Read according to `input`: pointer over the control, or button held down.
        bool value;
        // Expected after the step. A press hides the text and a release over the control does not
        // bring it back; only leaving clears that, after which the next entry shows it again, also
        // when the release came outside.
        bool shown;
    } steps[] = {
        {"pointer enters", hover, true, true},
        {"pressed", press, true, false},
        {"released over the control", press, false, false},
        {"pointer leaves", hover, false, false},
        {"pointer enters again", hover, true, true},
        {"pressed again", press, true, false},
        {"dragged out", hover, false, false},
        {"released outside", press, false, false},
        {"back in", hover, true, true},
    };
    for (const auto &step : steps) {
        if (step.input == hover)
            tag.setHovered(step.value);
        else
            tag.setPressed(step.value);
        EXPECT_EQ(tag.shown(), step.shown) << step.step;
    }
}

// Banners and home tab

LibraryLoadError loadError(const char *message, QList<LibraryLoadError::RecoveryAction> actions)
{
    LibraryLoadError error{std::runtime_error(message)};
    // Set after construction, so that the text is the given one whatever the constructor makes of
    // the exception.
    error.message = QString::fromLatin1(message);
    error.recoveryActions = std::move(actions);
    return error;
}

TEST(LibraryBanners, TheFirstApplicableBannerShows)
{
    using Action = LibraryLoadError::RecoveryAction;
    using Banner = LibraryBannersModel::ConnectionBanner;
    struct Case {
        const char *name;
        bool loading;
        bool content;
        std::optional<LibraryLoadError> error;
        Banner banner;
        bool refreshing;
    };
    // The rows fix the precedence: loading without content beats everything, loading with content
    // shows only the small refreshing sign, and an error comes last. With content present, an
    // error offering server selection shows no banner, while the same kind of error without
    // content does.
    const Case cases[] = {
        {"first load", true, false, std::nullopt, Banner::loading, false},
        {"reload with content", true, true, std::nullopt, Banner::none, true},
        {"loading wins over an error", true, false, loadError("Boom", {Action::retry}), Banner::loading, false},
        {"content hides a server-selection error", false, true,
         loadError("Pick", {Action::retry, Action::serverSelection, Action::dismiss}), Banner::none, false},
        {"content shows other errors", false, true, loadError("Boom", {Action::retry, Action::dismiss}), Banner::error,
         false},
        {"no content shows every error", false, false, loadError("Pick", {Action::serverSelection}), Banner::error,
         false},
        {"nothing", false, false, std::nullopt, Banner::none, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh model for each row, so that no banner is left over from the one before.
        LibraryBannersModel model;
        LibraryBannerInputs inputs;
        inputs.isLoadingLibrary = c.loading;
        inputs.hasExistingContent = c.content;
        inputs.libraryLoadError = c.error;
        model.setInputs(inputs);
        EXPECT_EQ(model.connectionBanner(), c.banner);
        EXPECT_EQ(model.showsRefreshing(), c.refreshing);
    }

    LibraryBannersModel model;
    LibraryBannerInputs inputs;
    inputs.selectedServerName = u"Den"_s;
    model.setInputs(inputs);
    // A server name alone is not enough for the active library banner; the library title is still
    // missing.
    EXPECT_FALSE(model.showsActiveLibraryBanner());
    inputs.selectedLibraryTitle = u"Music"_s;
    inputs.libraryLoadError
        = loadError("Boom", {Action::retry, Action::serverSelection, Action::reauthenticate, Action::dismiss});
    model.setInputs(inputs);
    EXPECT_EQ(model.libraryLine(), u"Den / Music"_s);

    QStringList texts;
    for (const QVariant &button : model.recoveryButtons())
        texts << button.toMap().value(u"text"_s).toString();
    // The buttons keep the order of the error's actions, so a button's index is also the index
    // that recover() takes.
    EXPECT_EQ(texts, (QStringList{u"Retry"_s, u"Select Server"_s, u"Re-authenticate"_s, u"Dismiss"_s}));
    QStringList calls;
    QObject::connect(&model, &LibraryBannersModel::refreshCurrentLibraryContentRequested,
                     [&] { calls << u"refresh"_s; });
    QObject::connect(&model, &LibraryBannersModel::refreshServersAndLibrariesRequested, [&] { calls << u"servers"_s; });
    QObject::connect(&model, &LibraryBannersModel::reauthenticateRequested, [&] { calls << u"login"_s; });
    QObject::connect(&model, &LibraryBannersModel::dismissErrorRequested, [&] { calls << u"dismiss"_s; });
    // Goes one past the four buttons: index 4 matches no action and must be ignored, which is why
    // the log below has four entries.
    for (int index = 0; index < 5; ++index)
        model.recover(index);
    EXPECT_EQ(calls, (QStringList{u"refresh"_s, u"servers"_s, u"login"_s, u"dismiss"_s}));
}

TEST(HomeContent, SectionsFollowSwitchesAndTheEmptyCardFollowsOnlyLoadingAndTheLists)
{
    ManualClock clock;
    HomeContentModel home(clock);
    home.setLoading(true);
    EXPECT_FALSE(home.showsEmptyLibraryCard()); // still loading: nothing at all
    home.setLoading(false);
    EXPECT_TRUE(home.showsEmptyLibraryCard());

    MediaHomeContent content;
    content.recentlyAddedAlbums = albums(2);
    content.stations = {MediaStation{u"s"_s, u"Radio"_s, u"/k"_s}};
    home.setHomeContent(content);
    EXPECT_FALSE(home.showsEmptyLibraryCard());
    EXPECT_FALSE(home.showsRecentlyPlayed());
    EXPECT_TRUE(home.showsRecentlyAdded());
    EXPECT_TRUE(home.showsStations());
    // Counts items over all sections: two albums and one station.
    EXPECT_EQ(home.totalItemCount(), 3);

    // With every switch off the panel has no section to show, yet the empty-library card stays
    // away because the lists still hold items.
    home.setSectionVisibility(SectionVisibility{false, false, false, false});
    EXPECT_FALSE(home.showsRecentlyAdded() || home.showsStations() || home.showsEmptyLibraryCard());

    home.setHomeContent({});
    // The switches are still off here; emptying the lists is what brings the card up.
    EXPECT_TRUE(home.showsEmptyLibraryCard());
}

TEST(HomeContent, ASectionThatComesBackStartsAtItsFirstPage)
{
    ManualClock clock;
    HomeContentModel home(clock);
    MediaHomeContent content;
    content.recentlyPlayedAlbums = albums(12);
    content.recentlyAddedAlbums = albums(12, u"b"_s);
    for (int index = 0; index < 9; ++index)
        content.playlists.append(MediaPlaylist{u"p%1"_s.arg(index), u"List"_s, 3});
    home.setHomeContent(content);
    // Each section is moved off page 0 first, otherwise the zeros expected below would prove
    // nothing.
    home.recentlyPlayed()->setPage(1);
    home.recentlyAdded()->setPage(2);
    home.playlists()->setPage(1);
    clock.advance(1000);

    // Recently played and playlists switched off and on again; recently added stays on.
    home.setSectionVisibility(SectionVisibility{false, true, false, true});
    // Default visibility shows the hidden sections again. Passing through the hidden state is what
    // resets a page, even with both calls made back to back.
    home.setSectionVisibility(SectionVisibility{});
    EXPECT_EQ(home.recentlyPlayed()->page(), 0);
    EXPECT_EQ(home.playlists()->page(), 0);
    EXPECT_EQ(home.recentlyAdded()->page(), 2) << "a section that stayed keeps its page";

    // A list that empties and fills again brings its section back at the first page too.
    home.recentlyAdded()->setPage(1);
    // A copy with just one list cleared, so the later refill with `content` is a change for that
    // section alone.
    MediaHomeContent without = content;
    without.recentlyAddedAlbums.clear();
    home.setHomeContent(without);
    home.setHomeContent(content);
    EXPECT_EQ(home.recentlyAdded()->page(), 0);
}

// Onboarding

TEST(WelcomeCard, ContentPriorityAndSignInStates)
{
    WelcomeCardModel card;
    using Content = WelcomeCardModel::Content;
    using Block = WelcomeCardModel::SignInBlock;
    // For this card only Plex leads to a sign-in of its own; these three sources all end at the
    // picker.
    for (ActiveMediaSource source :
         {ActiveMediaSource::unspecified, ActiveMediaSource::navidrome, ActiveMediaSource::local}) {
        card.setMediaSource(source);
        EXPECT_EQ(card.content(), Content::sourcePicker);
    }
    card.setMediaSource(ActiveMediaSource::plex);
    EXPECT_EQ(card.content(), Content::plexSignIn);
    EXPECT_EQ(card.signInBlock(), Block::logInButton);

    QList<bool> pins;
    QObject::connect(&card, &WelcomeCardModel::pinChangeRequested, [&](bool pinned) { pins << pinned; });
    card.chooseNavidrome();
    EXPECT_EQ(card.content(), Content::navidromeForm); // the form wins over the source
    card.leaveNavidromeForm();
    EXPECT_EQ(card.content(), Content::plexSignIn);
    card.chooseNavidrome();
    // Goes away with the form still open: that must release the pin, as leaving the form does.
    card.disappear();
    card.disappear();
    // Traced: choosing the form pins, leaving it unpins, choosing it again pins, and the first
    // disappear() unpins. The second finds nothing pinned and sends nothing, so requests come in
    // pairs.
    EXPECT_EQ(pins, (QList<bool>{true, false, true, false}));

    // One card takes these states in turn, so a leftover would show: the code must be gone once
    // the wait has failed, and the message gone once authenticated. An authenticated status falls
    // back to the log-in button like an idle one.
    const std::tuple<PlexAuthStatus, Block, QString, QString> states[] = {
        {PlexAuthStatus::requestingPin(), Block::requestingPin, QString(), QString()},
        {PlexAuthStatus::waitingForBrowserLogin(QUrl(u"https://app.plex.tv/auth#x"_s), u"K3Y9"_s),
         Block::waitingForBrowser, u"K3Y9"_s, QString()},
        {PlexAuthStatus::failed(u"Timed out waiting for Plex login."_s), Block::failed, QString(),
         u"Timed out waiting for Plex login."_s},
        {PlexAuthStatus::authenticated(u"Plex User"_s), Block::logInButton, QString(), QString()},
        {PlexAuthStatus::idle(), Block::logInButton, QString(), QString()},
    };
    for (const auto &[status, block, code, message] : states) {
        card.setAuthStatus(status);
        EXPECT_EQ(card.signInBlock(), block);
        EXPECT_EQ(card.pinCode(), code);
        EXPECT_EQ(card.failureMessage(), message);
    }
}

TEST(WelcomeCard, PlexTileWritesTheSourceFirstAndBackLeavesTheAttemptRunning)
{
    WelcomeCardModel card;
    QStringList calls;
    QObject::connect(&card, &WelcomeCardModel::mediaSourceWriteRequested, [&](ActiveMediaSource source) {
        calls << u"source "_s + toString(source);
        // Feeds the written source back, as the settings would; the card's content follows
        // setMediaSource().
        card.setMediaSource(source);
    });
    QObject::connect(&card, &WelcomeCardModel::beginPlexLoginRequested, [&] { calls << u"login"_s; });
    QObject::connect(&card, &WelcomeCardModel::configureLocalFilesRequested, [&] { calls << u"local"_s; });

    card.choosePlex();
    card.setAuthStatus(PlexAuthStatus::waitingForBrowserLogin(QUrl(u"https://app.plex.tv/auth"_s), u"ABCD"_s));
    card.back();
    // "Back" only writes the source: the sign-in goes on and can still complete.
    EXPECT_EQ(calls, (QStringList{u"source plex"_s, u"login"_s, u"source unspecified"_s}));
    EXPECT_EQ(card.content(), WelcomeCardModel::Content::sourcePicker);

    // The attempt fails later and the source comes back as Plex: its failure shows.
    card.setAuthStatus(PlexAuthStatus::failed(u"Timed out waiting for Plex login."_s));
    card.setMediaSource(ActiveMediaSource::plex);
    EXPECT_EQ(card.content(), WelcomeCardModel::Content::plexSignIn);
    // The status was kept while the picker was up, so returning to Plex shows how the attempt
    // ended instead of a fresh log-in button.
    EXPECT_EQ(card.signInBlock(), WelcomeCardModel::SignInBlock::failed);
    EXPECT_EQ(card.failureMessage(), u"Timed out waiting for Plex login."_s);

    calls.clear();
    card.back();
    card.chooseLocalFiles();
    // Choosing local files asks only for their setup; unlike the Plex tile it writes no source
    // itself, so "local" has no "source" entry before it.
    EXPECT_EQ(calls, (QStringList{u"source unspecified"_s, u"local"_s}));
}

TEST(ChooseServerCard, GreetingRowsAndSelection)
{
    ChooseServerCardModel card;
    EXPECT_EQ(card.greetingTitle(), u"Welcome to Lunavo"_s);
    // The name is trimmed before use: one made of blanks counts as none and gives the general
    // greeting, and "  Ada \n" below becomes "Ada".
    card.setAuthStatus(PlexAuthStatus::authenticated(u"   "_s));
    EXPECT_EQ(card.greetingTitle(), u"Welcome to Lunavo"_s);
    card.setAuthStatus(PlexAuthStatus::authenticated(u"  Ada \n"_s));
    EXPECT_EQ(card.greetingTitle(), u"Welcome, Ada"_s);
    // The name goes with the authenticated status: any earlier name must not linger once sign-in
    // starts over.
    card.setAuthStatus(PlexAuthStatus::waitingForBrowserLogin(QUrl(), u"X"_s));
    EXPECT_EQ(card.greetingTitle(), u"Welcome to Lunavo"_s);

    // Both servers have the same name, so only the id can tell which row was chosen.
    card.setServers(
        {MediaServer{u"s1"_s, u"Home"_s, std::nullopt, QUrl()}, MediaServer{u"s2"_s, u"Home"_s, std::nullopt, QUrl()}});
    QStringList chosen;
    QObject::connect(&card, &ChooseServerCardModel::selectServerRequested, [&](const QString &id) { chosen << id; });
    card.setLoading(true);
    // Ignored while loading and not made up for later: the log below starts with the first choice
    // after loading ends.
    card.selectServer(0);
    EXPECT_TRUE(chosen.isEmpty());
    card.setLoading(false);
    card.selectServer(1);
    card.selectServer(0);
    // Rows chosen in reverse order, so the ids show that the index was followed: row 1 gives s2,
    // row 0 gives s1.
    EXPECT_EQ(chosen, (QStringList{u"s2"_s, u"s1"_s}));
}

} // namespace
