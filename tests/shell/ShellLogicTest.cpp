// The shell's decisions without a screen: status text, tray menu, panel placement, showing
// and hiding, the palette, and opened files.
#include "shell/AppDelegate.h"
#include "shell/PanelPlacement.h"
#include "shell/PanelPresence.h"
#include "shell/StatusPresenter.h"
#include "views/AppTheme.h"

#include "fakes/FakeShellStores.h"
#include "support/Await.h"

#include "fakes/WaitUntil.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace lunavo;
using namespace lunavo::testing;

namespace {

// ---- status text ----

TEST(StatusPresenter, ResolvesBlankAndPlaceholderTextsToInitializing)
{
    // Blanks around the text are trimmed before the comparison, and the placeholder must be the
    // whole text: with an album after it, "Unknown Track" is kept as a real status.
    const std::pair<const char *, const char *> cases[] = {
        {"", "Initializing..."},
        {"   \n\t", "Initializing..."},
        {"Unknown Track", "Initializing..."},
        {"  Unknown Track \n", "Initializing..."},
        {"Unknown Track - Unknown Album", "Unknown Track - Unknown Album"},
        {"  Artist - Song  ", "Artist - Song"},
        {"Configure connection", "Configure connection"},
    };
    for (const auto &[input, expected] : cases)
        EXPECT_EQ(StatusPresenter::resolvedStatusText(input), expected) << '"' << input << '"';
}

TEST(StatusPresenter, ReappliesInitializingUntilARealStatusThenOnlyChanges)
{
    StatusPresenter presenter;
    QSignalSpy applied(&presenter, &StatusPresenter::applied);

    // Before a real status: every refresh that resolves to "Initializing..." is applied,
    // with the sync icon whatever icon was asked for.
    presenter.updateStatus("play.fill", "Unknown Track");
    presenter.updateStatus("play.fill", " ");
    ASSERT_EQ(applied.size(), 2);
    EXPECT_EQ(applied.at(1), (QVariantList{"arrow.triangle.2.circlepath", "Initializing..."}));
    EXPECT_FALSE(presenter.hasRenderedResolvedStatus());

    // The first real status switches to change detection: a burst of equal refreshes applies once.
    for (int i = 0; i < 5; ++i)
        presenter.updateStatus("play.fill", "Artist - Song");
    ASSERT_EQ(applied.size(), 3);
    EXPECT_EQ(applied.at(2), (QVariantList{"play.fill", "Artist - Song"}));
    EXPECT_TRUE(presenter.hasRenderedResolvedStatus());

    // The icon alone counts as a change: the text is the same, yet play to pause is applied, and
    // the repeat is not, so the count goes from 3 to 4.
    presenter.updateStatus("pause.fill", "Artist - Song");
    presenter.updateStatus("pause.fill", "Artist - Song");
    EXPECT_EQ(applied.size(), 4);

    // Back to "Initializing..." later is an ordinary change, applied once.
    presenter.updateStatus("stop.fill", "");
    presenter.updateStatus("stop.fill", "");
    ASSERT_EQ(applied.size(), 5);
    EXPECT_EQ(applied.at(4), (QVariantList{"arrow.triangle.2.circlepath", "Initializing..."}));
}

// ---- tray menu ----

TEST(StatusMenu, FollowsThePlayerQueueAndStations)
{
    FakeShellStores stores;
    // Builds the menu anew on each call, so it shows the stores as they are at that moment.
    // Separators become dashes so that one list comparison checks both titles and order.
    auto titles = [&] {
        QStringList result;
        for (const StatusMenuEntry &entry : StatusMenuEntry::build(stores))
            result.append(entry.action == StatusMenuEntry::Action::separator ? QStringLiteral("-") : entry.title);
        return result;
    };
    // Without stations, their separator is left out too, so a single dash stands before Quit.
    EXPECT_EQ(titles(), (QStringList{"Play", "Previous", "Next", "Enable Shuffle", "-", "Quit"}));
    const auto idle = StatusMenuEntry::build(stores);
    EXPECT_FALSE(idle[1].enabled);
    EXPECT_FALSE(idle[2].enabled);
    EXPECT_FALSE(idle[3].enabled);
    EXPECT_TRUE(idle[0].enabled);
    EXPECT_TRUE(idle.last().symbol.isEmpty());

    stores.state = PlaybackState::playing;
    stores.canNext = true;
    stores.shuffleEnabled = true;
    stores.shuffleAllowed = true;
    // Three stations are given and the expected menu holds the first two, which keeps the tray
    // menu short.
    stores.stationList = {{"1", "Rock & Roll Radio", "/s/1"}, {"2", "Jazz", "/s/2"}, {"3", "Never shown", "/s/3"}};
    // A lone ampersand in a menu title marks the shortcut letter, so the station's name is doubled
    // there to show one.
    EXPECT_EQ(titles(),
              (QStringList{"Pause", "Previous", "Next", "Disable Shuffle", "-", "Rock && Roll Radio", "Jazz", "-",
                           "Quit"}));
    const auto playing = StatusMenuEntry::build(stores);
    EXPECT_EQ(playing[0].symbol, "pause.fill");
    EXPECT_TRUE(playing[2].enabled);
    EXPECT_TRUE(playing[3].enabled);
    // Four player entries and a separator come first, so index 5 is the first station. Its title
    // is escaped for the menu, but the station handed on for playing must be unchanged.
    EXPECT_EQ(playing[5].station, stores.stationList[0]); // the station keeps its own title
    EXPECT_EQ(playing[5].symbol, "radio.fill");
}

// ---- placement ----

TEST(PanelPlacement, PlacesByPreferenceTrayIconPointerAndScreenEdges)
{
    // Each screen has its full area and the area free of bars. The left one loses 28 pixels at the
    // top; the right one begins at x 1920 and loses 40 at the bottom, ending at 984.
    const PanelPlacement::Screen left{QRect(0, 0, 1920, 1080), QRect(0, 28, 1920, 1052)}; // top bar
    const PanelPlacement::Screen right{QRect(1920, 0, 1280, 1024), QRect(1920, 0, 1280, 984)}; // bottom bar
    const QSize panel(460, 560);
    using P = PanelPositionPreference;
    struct Case {
        const char *label;
        P position;
        std::optional<QRect> icon;
        std::optional<QPoint> pointer;
        QPoint expected;
    };
    // The gap is 4 pixels. The left screen's corner is 1920 - 460 - 4 = 1456 and 28 + 4 = 32. An
    // icon at 900 has its centre at 912, and 912 - 230 = 682. At 10 the same sum gives -208, held
    // at 4; at 1900 it gives 1680, held at 1456. On the right screen the icon would give x 2782,
    // held at 3200 - 460 - 4 = 2736, and the lowest y is 984 - 560 - 4 = 420. A pointer counts as
    // a point, so 1000 - 230 = 770.
    const Case cases[] = {
        {"corner preference ignores the icon", P::screenCorner, QRect(900, 2, 24, 24), std::nullopt, {1456, 32}},
        {"corner on the icon's screen", P::screenCorner, QRect(3000, 990, 24, 24), std::nullopt, {2736, 4}},
        {"corner without icon or pointer", P::menuBarItem, std::nullopt, std::nullopt, {1456, 32}},
        {"centred under the icon", P::menuBarItem, QRect(900, 2, 24, 24), std::nullopt, {682, 32}},
        {"icon near the left edge", P::menuBarItem, QRect(10, 2, 24, 24), std::nullopt, {4, 32}},
        {"icon near the right edge", P::menuBarItem, QRect(1900, 2, 20, 24), std::nullopt, {1456, 32}},
        {"icon in a bottom bar: above it", P::menuBarItem, QRect(3000, 990, 24, 24), std::nullopt, {2736, 420}},
        {"pointer when the icon's place is unknown", P::menuBarItem, std::nullopt, QPoint(1000, 10), {770, 32}},
        {"empty icon rectangle falls back to the pointer", P::menuBarItem, QRect(), QPoint(2500, 1000), {2270, 420}},
    };
    for (const Case &c : cases) {
        PanelPlacement::Input input;
        // The order matters: with neither icon nor pointer, the panel goes to the first screen's
        // corner.
        input.screens = {left, right};
        input.panelSize = panel;
        input.position = c.position;
        input.trayIcon = c.icon;
        input.pointer = c.pointer;
        EXPECT_EQ(PanelPlacement::origin(input), c.expected) << c.label;
    }
}

TEST(PanelPlacement, APanelWiderThanTheScreenEndsFourPixelsFromTheRightEdge)
{
    PanelPlacement::Input input;
    input.screens = {{QRect(0, 0, 400, 800), QRect(0, 0, 400, 800)}};
    input.panelSize = QSize(460, 300);
    input.position = PanelPositionPreference::menuBarItem;
    input.trayIcon = QRect(200, 0, 20, 20);
    // Centring gives 210 - 230 = -20, the left limit is 4 and the right limit is -64. The two
    // limits contradict each other on a narrow screen, and the right one wins. The y is the icon's
    // lower edge plus the gap, 20 + 4.
    EXPECT_EQ(PanelPlacement::origin(input), QPoint(400 - 460 - 4, 24));
    // With no screen to place it on, the result is the zero point, not an error.
    input.screens.clear();
    EXPECT_EQ(PanelPlacement::origin(input), QPoint(0, 0));
}

// ---- showing and hiding ----

TEST(PanelPresence, ALateHideDoesNotHideANewerShow)
{
    ManualClock clock;
    PanelPresence presence(clock);
    QSignalSpy hides(&presence, &PanelPresence::hideRequested);
    QSignalSpy orderOuts(&presence, &PanelPresence::orderOutRequested);

    presence.show();
    presence.hide();
    ASSERT_EQ(hides.size(), 1);
    // Each hide request carries a number that the end of its animation must hand back. That is how
    // a late ending is told apart from the current one.
    const quint64 hiding = hides.at(0).at(0).toULongLong();
    presence.hide(); // a second click during the animation is absorbed
    EXPECT_EQ(hides.size(), 1);

    presence.show(); // opened files arrive while the hide animation runs
    // The show in between has made this number stale, so the ending is dropped: the panel stays
    // visible and is not ordered out.
    presence.hideAnimationFinished(hiding);
    EXPECT_TRUE(presence.isVisible());
    EXPECT_EQ(orderOuts.size(), 0);

    presence.hide();
    // The second request has its own number, still current here, so this ending does take the
    // panel off the screen.
    presence.hideAnimationFinished(hides.at(1).at(0).toULongLong());
    EXPECT_FALSE(presence.isVisible());
    EXPECT_EQ(orderOuts.size(), 1);
}

TEST(PanelPresence, DeactivationHidesUnlessPinnedOrADialogIsUpAndTheCausingClickDoesNotReopen)
{
    ManualClock clock;
    PanelPresence presence(clock);
    QSignalSpy shows(&presence, &PanelPresence::showRequested);
    // Passes the number that is current at the time of the call, so the ending is accepted as that
    // of the latest hide.
    auto hideCompletely = [&] { presence.hideAnimationFinished(presence.generation()); };

    presence.show();
    // A pin and an open file dialog each block hiding on their own, so each is tested with the
    // other off.
    presence.setPinned(true);
    presence.deactivated();
    EXPECT_FALSE(presence.isHiding());
    presence.setPinned(false);
    presence.setExternalFileDialogPresented(true);
    presence.deactivated();
    EXPECT_FALSE(presence.isHiding());
    presence.setExternalFileDialogPresented(false);

    // A click on the tray icon takes the activation, the panel hides, then the click arrives.
    presence.deactivated();
    EXPECT_TRUE(presence.isHiding());
    // Time moves only through advance. After 200 ms the guard against reopening must still hold,
    // so kReopenGuardMs has to be longer than the delay between losing activation and the click.
    clock.advance(200);
    hideCompletely();
    presence.toggle();
    EXPECT_FALSE(presence.isVisible());
    EXPECT_EQ(shows.size(), 1);

    // A later click opens it again; every showing unpins.
    clock.advance(PanelPresence::kReopenGuardMs);
    // Pinned while hidden, to show that opening clears the pin and not that it was off anyway.
    presence.setPinned(true);
    presence.toggle();
    EXPECT_TRUE(presence.isVisible());
    EXPECT_FALSE(presence.isPinned());
    EXPECT_EQ(shows.size(), 2);

    // A click while the panel is visible closes it, and the next one opens it at once.
    presence.toggle();
    hideCompletely();
    // No time has passed since the hide, yet the panel opens: the guard applies to hides caused by
    // deactivation, not to those the user asked for by clicking.
    presence.toggle();
    EXPECT_TRUE(presence.isVisible());
}

// ---- palette ----

TEST(AppTheme, PicksVariantsByPreferenceAndSystemAppearance)
{
    AppTheme &theme = AppTheme::shared();
    QSignalSpy changes(&theme, &AppTheme::changed);
    // The theme is one shared object that keeps its state between tests, so the system side is set
    // to a known value first.
    theme.setSystemDark(false);

    // The return value tells whether the preference changed, so this needs a preference other than
    // dark beforehand.
    EXPECT_TRUE(theme.applyThemePreference(AppThemePreference::dark));
    EXPECT_TRUE(theme.isDark());
    EXPECT_EQ(theme.accent(), QColor::fromRgbF(0.66f, 0.62f, 0.78f));
    EXPECT_EQ(theme.onAccent(), QColor(Qt::black));
    const qsizetype afterDark = changes.size();
    EXPECT_FALSE(theme.applyThemePreference(AppThemePreference::dark)); // the same again: nothing
    EXPECT_EQ(changes.size(), afterDark);

    EXPECT_TRUE(theme.applyThemePreference(AppThemePreference::light));
    EXPECT_FALSE(theme.isDark());
    EXPECT_EQ(theme.settingsDivider(), QColor::fromRgbF(0, 0, 0, 0.07f));

    EXPECT_TRUE(theme.applyThemePreference(AppThemePreference::system));
    // The system side was set to light at the start, and that value decides again now that no
    // preference is forced.
    EXPECT_FALSE(theme.isDark());
    theme.setSystemDark(true);
    EXPECT_TRUE(theme.isDark());
    EXPECT_EQ(theme.backgroundBottom(), QColor::fromRgbF(0, 0, 0, 0.12f));
    theme.setSystemDark(false);

    for (const bool dark : {false, true}) {
        const QColor accent = AppTheme::colour(AppTheme::Colour::accent, dark);
        const QColor active = AppTheme::colour(AppTheme::Colour::accentActiveBackground, dark);
        // rgb() leaves the alpha out, so this compares the colour channels only; the alpha is
        // checked on its own below.
        EXPECT_EQ(active.rgb(), accent.rgb());
        // The tolerance covers an alpha rounded to a whole step: in 8 bits, 0.32 becomes 82 / 255,
        // about 0.3216.
        EXPECT_NEAR(active.alphaF(), 0.32, 0.005);
    }
}

// ---- opened files ----

class OpenedFilesTest : public ::testing::Test {
protected:
    // The list and the running coroutine each hold a copy, but share one result slot through the
    // pointer. The slot is empty until finish fills it, and it stays valid when the list grows and
    // moves its elements.
    struct Import {
        QList<QUrl> urls;
        std::shared_ptr<std::optional<LocalFileImportResult>> result
            = std::make_shared<std::optional<LocalFileImportResult>>();
    };

    // Imports finish when the test says so, in any order.
    AppDelegate::Importer importer()
    {
        // The urls are taken by value so that they live in the coroutine's frame. The captured
        // this is read through the lambda object, which therefore has to outlive every import
        // still running.
        return [this](QList<QUrl> urls) -> QCoro::Task<LocalFileImportResult> {
            Import import{urls};
            // Runs before the first suspension, and a QCoro task starts at once, so a test can
            // count the imports directly after openURLs.
            imports.append(import);
            auto result = import.result;
            // Polls on the manual clock, so an import cannot go on by itself: it needs both a
            // filled slot and a clock that moves.
            while (!*result)
                co_await sleepFor(clock, 10);
            co_return **result;
        };
    }
    static LocalFileImportResult tracks(const QStringList &ids)
    {
        LocalFileImportResult result;
        for (const QString &id : ids) {
            MediaTrack track;
            track.id = id;
            result.tracks.append(track);
        }
        return result;
    }
    // The index follows the order in which imports started, not the order in which they end.
    void finish(int index, LocalFileImportResult result)
    {
        *imports[index].result = std::move(result);
        // One poll interval, enough to wake the import. Others still waiting wake too, find their
        // slot empty and sleep again.
        clock.advance(10);
    }

    ManualClock clock;
    FakeShellStores stores;
    QList<Import> imports;
    int panelShows = 0;
};

TEST_F(OpenedFilesTest, FilesWaitForTheShellAndOpenThePanelEvenWhenNothingPlays)
{
    AppDelegate delegate(importer());
    delegate.openURLs({});
    delegate.openURLs({QUrl::fromLocalFile("/music/a.flac")});
    EXPECT_EQ(imports.size(), 0);
    // Two calls leave one location waiting: the empty one adds nothing.
    EXPECT_EQ(delegate.pendingOpenURLs().size(), 1);

    // Configuring releases what has piled up: the importer is called at once and the waiting list
    // is emptied.
    delegate.configure(&stores, [this] { ++panelShows; });
    ASSERT_EQ(imports.size(), 1);
    EXPECT_TRUE(delegate.pendingOpenURLs().isEmpty());
    finish(0, tracks({"a"}));
    EXPECT_EQ(stores.playedTrackLists.size(), 1);
    EXPECT_EQ(panelShows, 1);

    // Only unsupported files: the queue stays, the panel still opens. An empty open does nothing.
    delegate.openURLs({QUrl::fromLocalFile("/music/notes.txt")});
    // No tracks come back, so nothing is played and the panel count alone goes up, from 1 to 2.
    finish(1, LocalFileImportResult{{}, 1, {}});
    delegate.openURLs({});
    EXPECT_EQ(stores.playedTrackLists.size(), 1);
    EXPECT_EQ(panelShows, 2);

    // A second configure replaces the stores only.
    FakeShellStores other;
    // The counter from the first configure must go on rising to 3 while the tracks land in the new
    // stores; this opener would fail the test if called.
    delegate.configure(&other, [] { FAIL() << "the first panel opener stays"; });
    delegate.openURLs({QUrl::fromLocalFile("/music/b.flac")});
    // Index 2, because the empty open above started no import.
    finish(2, tracks({"b"}));
    EXPECT_EQ(other.playedTrackLists.size(), 1);
    EXPECT_EQ(panelShows, 3);
}

TEST_F(OpenedFilesTest, TheNewestBatchWinsWhateverOrderTheImportsFinishIn)
{
    AppDelegate delegate(importer());
    delegate.configure(&stores, [this] { ++panelShows; });
    delegate.openURLs({QUrl::fromLocalFile("/music/big-folder")});
    delegate.openURLs({QUrl::fromLocalFile("/music/one.mp3")});
    ASSERT_EQ(imports.size(), 2);

    // Index 1 is the newer batch. Once it has played, the older one must not replace the queue.
    finish(1, tracks({"one"}));
    finish(0, tracks({"big-1", "big-2"})); // the older batch finishes last
    ASSERT_EQ(stores.playedTrackLists.size(), 1);
    EXPECT_EQ(stores.playedTrackLists[0][0].id, "one");
    // Both batches open the panel, the overtaken one included, though only one of them plays.
    EXPECT_EQ(panelShows, 2);
}

TEST_F(OpenedFilesTest, NothingToPlayLeavesTheQueueAloneOpensThePanelAndSaysWhy)
{
    // The real importer, on real locations that hold nothing to play.
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    // The folders come first, because opening a file for writing does not create its parent
    // folder.
    QDir(root.path()).mkpath("Empty");
    QDir(root.path()).mkpath("Documents");
    for (const char *name : {"notes.txt", "Documents/letter.txt", "Documents/scan.jpg"}) {
        // Declared inside the loop, so each file is flushed and closed before the importer looks
        // at it.
        QFile file(root.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not audio");
    }
    // The given name is relative to the temporary folder; the notice is what the panel shows, and
    // why is the reason sent back to the requester.
    struct Case {
        const char *given;
        const char *notice;
        const char *why;
    };
    const Case cases[] = {
        {"does-not-exist.mp3", "Nothing to play: does-not-exist.mp3 was not found.", "no such file or folder"},
        {"notes.txt", "Nothing to play: notes.txt is not an audio file.", "not an audio file"},
        {"Empty", "Nothing to play: Empty has no audio files.", "no audio files in this folder"},
        {"Documents", "Nothing to play: Documents has no audio files.", "no audio files in this folder"},
    };
    for (const Case &c : cases) {
        FakeShellStores shell;
        QStringList notices;
        int shows = 0;
        // Built without an importer argument, unlike the other tests, so the files on disk are
        // really examined.
        AppDelegate delegate;
        delegate.configure(
            &shell, [&] { ++shows; }, [&](const QString &text) { notices.append(text); });
        std::optional<OpenedFilesOutcome> outcome;
        const QString path = root.filePath(c.given);
        delegate.openURLs({QUrl::fromLocalFile(path)}, [&](const OpenedFilesOutcome &o) { outcome = o; });
        // Waits for both the answer and the panel, so the test does not depend on which of them
        // comes first.
        ASSERT_TRUE(waitUntil([&] { return outcome.has_value() && shows > 0; })) << c.given;
        EXPECT_TRUE(shell.playedTrackLists.isEmpty()) << c.given;
        EXPECT_FALSE(outcome->openedAnything()) << c.given;
        // The requester gets the full path with the reason, while the notice shortens it to the
        // last name.
        EXPECT_EQ(outcome->problemLines(), QStringList{path + ": " + c.why}) << c.given;
        EXPECT_EQ(notices, QStringList{c.notice}) << c.given;
        EXPECT_EQ(shows, 1) << c.given;
    }
}

TEST_F(OpenedFilesTest, EveryRequesterLearnsWhatItsBatchGave)
{
    AppDelegate delegate(importer());
    QStringList notices;
    QList<OpenedFilesOutcome> first;
    QList<OpenedFilesOutcome> second;
    // Both arrive before the shell is ready, so they form one batch.
    delegate.openURLs({QUrl::fromLocalFile("/music/a.flac")}, [&](const OpenedFilesOutcome &o) { first.append(o); });
    delegate.openURLs({QUrl::fromLocalFile("/music/gone.mp3")}, [&](const OpenedFilesOutcome &o) { second.append(o); });
    delegate.configure(
        &stores, [this] { ++panelShows; }, [&](const QString &text) { notices.append(text); });
    // Two calls, one import: the locations were joined while waiting, and both callbacks stay
    // attached to the batch.
    ASSERT_EQ(imports.size(), 1);
    LocalFileImportResult partly = tracks({"a"});
    partly.problems = {{"/music/gone.mp3", LocalImportProblem::Reason::notFound}};
    finish(0, partly);
    // The outcome holds the number of tracks found and the list of problems: here one track and
    // one missing file.
    const OpenedFilesOutcome expected{1, partly.problems};
    // Each requester is told once, and about the whole batch, so the first also hears of the file
    // that only the second asked for.
    EXPECT_EQ(first, QList<OpenedFilesOutcome>{expected});
    EXPECT_EQ(second, QList<OpenedFilesOutcome>{expected});
    // Something plays: the panel opens without a notice.
    EXPECT_EQ(stores.playedTrackLists.size(), 1);
    EXPECT_TRUE(notices.isEmpty());
    EXPECT_EQ(panelShows, 1);

    // An older batch overtaken by a newer one still tells its requester what it found.
    QList<OpenedFilesOutcome> older;
    delegate.openURLs({QUrl::fromLocalFile("/music/big")}, [&](const OpenedFilesOutcome &o) { older.append(o); });
    delegate.openURLs({QUrl::fromLocalFile("/music/one.flac")});
    // Import 0 was the joined batch, so 1 is the older and 2 the newer of these two. Finishing 2
    // first lets the older one be overtaken.
    finish(2, tracks({"one"}));
    finish(1, tracks({"big-1", "big-2"}));
    // The count is what the import found, 2 tracks, even though they were not played.
    EXPECT_EQ(older, (QList<OpenedFilesOutcome>{OpenedFilesOutcome{2, {}}}));
    // One list from the joined batch and one from the newer; the overtaken batch adds none.
    EXPECT_EQ(stores.playedTrackLists.size(), 2);
}

TEST(OpenedFilesOutcome, NamesOneLocationOrCountsSeveral)
{
    using Reason = LocalImportProblem::Reason;
    // A single problem is named by its last path part, even with a slash at the end:
    // "/music/Live/" gives "Live". Several are only counted, whatever their reasons, and with no
    // problem at all a general sentence is used.
    const std::pair<OpenedFilesOutcome, const char *> cases[] = {
        {{0, {{"/music/Live/", Reason::noAudioFiles}}}, "Nothing to play: Live has no audio files."},
        {{0, {{"/a.txt", Reason::notAudioFile}, {"/b", Reason::notFound}, {"/c", Reason::notFound}}},
         "Nothing to play in the 3 opened items."},
        {{0, {}}, "Nothing to play in what was opened."},
    };
    for (const auto &[outcome, notice] : cases)
        EXPECT_EQ(outcome.notice(), QString::fromUtf8(notice)) << notice;
}

} // namespace
