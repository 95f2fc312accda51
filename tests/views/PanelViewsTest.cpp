/*
 * Drives the panel's view models through PanelViews against fake stores and a clock moved by hand.
 * User actions end up as strings in stores.calls, which the tests compare in order and with their
 * arguments. State travels the other way: a test writes fields of the fake, then emits a change
 * signal or calls publish(), and reads the models afterwards. Typing pauses, page animations and
 * the file dialog's wait run on the clock, so they end inside clock.advance(). Closing and
 * reopening the panel is played by panelClosed() followed by resetViewState(). The import tests
 * build their own clock, stores and views because they need a file dialog that takes time to
 * answer.
 */
#include "FakePanelViewStores.h"
#include "FakeSearchService.h"

#include "views/PanelViews.h"

#include <QSignalSpy>
#include <functional>
#include <gtest/gtest.h>

using namespace lunavo;
using namespace lunavo::testing;
using namespace Qt::StringLiterals;

namespace {

// The member order matters: PanelViews is given the address of stores and works with clock, and
// members are destroyed in reverse order, so views goes first while both still exist.
struct PanelViewsFixture : ::testing::Test {
    ManualClock clock;
    FakePanelViewStores stores;
    std::unique_ptr<PanelViews> views;

    // The stores are filled before PanelViews is built, so a test can select tiles straight away
    // without emitting a change signal first.
    void SetUp() override
    {
        // Six albums with ids a1 to a6 make two pages of a carousel that shows four at a time, so
        // next() has somewhere to go. Both sections hold the same ids, which leaves the section
        // name as the one thing that tells their requests apart.
        for (int index = 1; index <= 6; ++index) {
            const MediaAlbum album{u"a%1"_s.arg(index), u"Album"_s, u"Artist"_s, std::nullopt};
            stores.home.recentlyPlayedAlbums.append(album);
            stores.home.recentlyAddedAlbums.append(album);
        }
        stores.home.playlists = {MediaPlaylist{u"p1"_s, u"List"_s, 3}};
        stores.home.stations = {MediaStation{u"s1"_s, u"Radio"_s, u"/k"_s}};
        views = std::make_unique<PanelViews>(&stores, LocalImportSource(), clock);
        for (AlbumCarouselModel *carousel : {views->home()->recentlyPlayed(), views->home()->recentlyAdded()}) {
            // The stub answers at once whatever address it gets, so the carousels need no image
            // lookup; it is in place before appear() starts them.
            carousel->setArtworkSource([](const std::optional<QUrl> &) { return QString(); });
            carousel->appear();
        }
    }

    // Queues the tracks q1 to q`count`.
    void queueTracks(int count)
    {
        // This fills just the fake's list. Callers set the current track and then call publish()
        // for the models to see either. Ids count from 1 and positions from 0, so
        // stores.queue.at(1) is q2.
        for (int n = 1; n <= count; ++n) {
            MediaTrack track;
            track.id = u"q%1"_s.arg(n);
            stores.queue.append(track);
        }
    }
};

// Tiles are picked by position from 0 while ids count from 1, so select(1) asks for a2 and
// addToQueue(3) for a4. Playing an album names its section, whereas queueing one says just next or
// end.
TEST_F(PanelViewsFixture, HomeTilesReachTheQueueWithTheirSectionAsSource)
{
    views->home()->recentlyAdded()->select(0);
    views->home()->recentlyPlayed()->select(1);
    views->home()->recentlyPlayed()->playNext(2);
    views->home()->recentlyAdded()->addToQueue(3);
    views->home()->playlists()->select(0);
    views->home()->playlists()->playNext(0);
    views->home()->stations()->playNext(0);
    views->home()->stations()->addToQueue(0);
    // Comparing the whole list also fails on an extra call or a changed order, which checking for
    // single entries would let pass.
    EXPECT_EQ(stores.calls,
              (QStringList{u"playAlbum a1 recently-added"_s, u"playAlbum a2 recently-played"_s,
                           u"enqueueAlbum a3 next"_s, u"enqueueAlbum a4 end"_s, u"playPlaylist p1"_s,
                           u"enqueuePlaylist p1 next"_s, u"enqueueStation s1 next"_s, u"enqueueStation s1 end"_s}));

    // The pending request follows the queue manager: only the requesting section's tile.
    stores.pendingID = u"album-a1"_s;
    // Slot 0 is album a1 in both carousels, so the pending id matches both tiles. The source has
    // to narrow it down, or the same album would show as pending in two places.
    stores.pendingSource = u"recently-added"_s;
    Q_EMIT stores.queueChanged();
    EXPECT_TRUE(views->home()->recentlyAdded()->isSlotPending(0));
    EXPECT_FALSE(views->home()->recentlyPlayed()->isSlotPending(0));
}

TEST_F(PanelViewsFixture, TheEmptyLibraryCardFollowsLoadingAndTheListsEvenUnderALoadError)
{
    // A default value empties the albums, playlists and stations in one step. The load error stays
    // set for the rest of the test, so the card's change from hidden to shown comes from loading
    // alone.
    stores.home = {};
    stores.loadError = LibraryLoadError(std::runtime_error("x"));
    stores.loading = true;
    Q_EMIT stores.libraryChanged();
    EXPECT_FALSE(views->home()->showsEmptyLibraryCard());
    stores.loading = false;
    Q_EMIT stores.libraryChanged();
    EXPECT_TRUE(views->home()->showsEmptyLibraryCard());
}

TEST_F(PanelViewsFixture, SearchRowsAndQueueDropsReachTheQueueManager)
{
    // The answer holds tracks t1 to t5 and one album. Playing a result hands over the full track
    // list with the starting id, so playTrack(2) becomes "playTracks 5 t3". The flag of the
    // enqueue calls picks between next (true) and end (false).
    auto service = std::make_shared<FakeSearchService>();
    service->answer = [](const QString &) {
        MediaSearchResults results;
        for (int n = 1; n <= 5; ++n)
            results.tracks.append(FakeSearchService::track(u"t%1"_s.arg(n)));
        results.albums = {MediaAlbum{u"a1"_s, u"Album"_s, u"Artist"_s, std::nullopt}};
        return results;
    };
    stores.searchService = service;
    views->search()->setQuery(u"night"_s);
    // The query goes out once the typing pause has passed on the clock. Without this step there
    // would be no results for the play and enqueue calls below to act on.
    clock.advance(SearchViewModel::debounceMs);
    EXPECT_EQ(service->queries, QStringList{u"night"_s});
    views->search()->playTrack(2);
    views->search()->enqueueTrack(0, true);
    views->search()->playAlbum(0);
    views->search()->enqueueAlbum(0, false);

    for (int n = 1; n <= 4; ++n) {
        MediaTrack track;
        track.id = u"q%1"_s.arg(n);
        stores.queue.append(track);
    }
    // With q1 current no track counts as played, so rows 0 to 3 are q1 to q4. Dragging row 3 over
    // the upper part of row 1 puts q4 ahead of q2, recorded as "movePlayQueueTrack q4 q2": the
    // moved track, then the one that follows it.
    stores.current = stores.queue.first();
    stores.publish();
    ASSERT_TRUE(views->queueDrag()->startDrag(3));
    views->queueDrag()->hoverRow(1, 5);
    ASSERT_TRUE(views->queueDrag()->dropOnRow(1));
    EXPECT_EQ(stores.calls,
              (QStringList{u"playTracks 5 t3"_s, u"enqueueTracks t1 next"_s, u"playAlbum a1 -"_s,
                           u"enqueueAlbum a1 end"_s, u"movePlayQueueTrack q4 q2"_s}));

    // The row pulse follows the queue manager's pending id.
    stores.pendingID = u"track-t3"_s;
    Q_EMIT stores.queueChanged();
    EXPECT_EQ(views->search()->pendingPlaybackID(), u"track-t3"_s);
}

TEST_F(PanelViewsFixture, PlayerBannersAndOnboardingCallTheirStores)
{
    // The slider edit is bracketed by setSliderEditing(true) and (false), and the whole gesture
    // leads to one seek, given as a fraction: 0.25. The device refresh in the expected list comes
    // from expanding the audio panel, not from a call made here.
    stores.seekable = true;
    stores.duration = 100;
    Q_EMIT stores.playerChanged();
    NowPlayingCardModel *card = views->nowPlaying();
    card->setSliderEditing(true);
    card->moveSlider(0.25);
    card->setSliderEditing(false);
    card->setAudioPanelExpanded(true);
    card->selectOutputDevice(0);
    views->banners()->refresh();
    stores.loadError = LibraryLoadError(std::runtime_error("x"));
    // recover() takes a position in this list, so recover(0) runs reauthenticate, which the fake
    // records as beginPlexLogin.
    stores.loadError->recoveryActions = {LibraryLoadError::RecoveryAction::reauthenticate};
    Q_EMIT stores.libraryChanged();
    views->banners()->recover(0);
    EXPECT_EQ(stores.calls,
              (QStringList{u"seekToProgress 0.25"_s, u"refreshAvailableOutputDevices"_s, u"selectAudioOutputDevice -"_s,
                           u"refreshCurrentLibraryContent"_s, u"beginPlexLogin"_s}));

    // Emptying the record lets the next comparison stand for back() alone. Going back while a
    // browser login is pending gives up the chosen source, so the request is for unspecified.
    stores.calls.clear();
    stores.auth = PlexAuthStatus::waitingForBrowserLogin(QUrl(u"https://app.plex.tv/auth"_s), u"CODE"_s);
    Q_EMIT stores.signInChanged();
    views->welcome()->back();
    EXPECT_EQ(stores.calls, QStringList{u"setMediaSource unspecified"_s});
}

// The artwork addresses handed to the views carry the music source's credentials: another
// source, or a sign-out, lets go of them.
TEST_F(PanelViewsFixture, AnotherMusicSourceOrASignOutLetsGoOfTheArtworkAddresses)
{
    int forgotten = 0;
    views->setForgetArtworkSources([&] { ++forgotten; });
    stores.source = ActiveMediaSource::plex;
    stores.publish();
    // The first publish moves the stores to a known source and may itself call the hook. Starting
    // the count again here makes the table measure changes from that source on.
    forgotten = 0;

    struct Step {
        const char *name;
        ActiveMediaSource source;
        // A running total rather than what the step adds: it stays 0 when the source is published
        // unchanged, then rises by one at each of the three changes, sign-out included.
        int forgotten;
    };
    const Step steps[] = {
        {"another setting changes", ActiveMediaSource::plex, 0},
        {"local files chosen", ActiveMediaSource::local, 1},
        {"Navidrome chosen", ActiveMediaSource::navidrome, 2},
        {"signed out", ActiveMediaSource::unspecified, 3},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        stores.source = step.source;
        stores.publish();
        EXPECT_EQ(forgotten, step.forgotten);
    }
}

TEST_F(PanelViewsFixture, AnOpeningStartsTheViewStateAfreshAndTheImportUsesTheQueue)
{
    views->home()->recentlyPlayed()->next();
    EXPECT_EQ(views->home()->recentlyPlayed()->page(), 1);
    // Connected before chooseNavidrome(), so the list catches the requests of both calls: together
    // the form and the reset must give exactly true, then false, leaving the panel unpinned.
    QList<bool> pins;
    QObject::connect(views.get(), &PanelViews::pinChangeRequested, [&](bool pinned) { pins << pinned; });
    views->welcome()->chooseNavidrome();

    // The reset puts the page back from 1 to 0 but leaves itemCount at 6: view state is dropped
    // while the library's content stays.
    QSignalSpy reset(views.get(), &PanelViews::viewStateReset);
    views->resetViewState();
    EXPECT_EQ(reset.count(), 1);
    EXPECT_EQ(views->home()->recentlyPlayed()->page(), 0);
    EXPECT_EQ(views->home()->recentlyPlayed()->itemCount(), 6);
    EXPECT_FALSE(views->welcome()->showNavidromeForm());
    EXPECT_EQ(pins, (QList<bool>{true, false}));

    // No track is current yet, so the import has nothing to disturb and plays at once, without
    // asking for a destination.
    LocalFileImportResult result;
    result.tracks = {MediaTrack{}, MediaTrack{}};
    views->queueImport()->presentImportActions(result);
    EXPECT_EQ(stores.calls, QStringList{u"playLocalTracks 2"_s});
    // A current track changes the outcome, even one with default fields: the same result now
    // brings up the destination card, and the stores are asked when an action such as
    // addPendingNext() is picked.
    stores.current = MediaTrack{};
    Q_EMIT stores.queueChanged();
    views->queueImport()->presentImportActions(result);
    EXPECT_TRUE(views->queueImport()->isImportDestinationPresented());
    views->queueImport()->addPendingNext();
    EXPECT_EQ(stores.calls.last(), u"insertLocalTracksNext 2"_s);
}

// The view models are made once: an opening starts each one's view state afresh in place, drops
// what was under way (a page animation, a typed search, a drag, a slider drag) without asking
// the stores for anything, and leaves nothing waiting on the clock.
TEST_F(PanelViewsFixture, TheModelsLiveThroughOpeningsAndEachStartsItsViewStateAfresh)
{
    // No answer is set on the service because the query typed below must never reach it; its
    // queries list is what proves that at the end.
    auto service = std::make_shared<FakeSearchService>();
    stores.searchService = service;
    queueTracks(4);
    stores.current = stores.queue.at(1);
    stores.seekable = true;
    stores.duration = 100;
    // Publishing a busy queue brings the activity indicator up. Ending the operation right after
    // leaves it showing on a timer, which is one of the things the reset has to cancel.
    stores.queueOperation = true;
    stores.publish();
    stores.queueOperation = false;
    Q_EMIT stores.queueChanged(); // the busy indicator lingers on the clock

    // The addresses are kept to compare after the reset. Equal pointers show that the same objects
    // are still in use, which anything holding on to a model depends on.
    const QList<QObject *> models{views->home(),      views->nowPlaying(), views->queueList(),
                                  views->queueDrag(), views->search(),     views->queueImport()};
    views->home()->recentlyPlayed()->next(); // the page animation runs on the clock
    views->queueList()->togglePlayedTracks(); // the played track unfolds
    // With the played track unfolded the rows are q1 to q4, so row 2 is q3. Hovering the lower
    // part of row 3 previews it behind q4, an order that differs from the queue's.
    ASSERT_TRUE(views->queueDrag()->startDrag(2));
    views->queueDrag()->hoverRow(3, 30);
    ASSERT_TRUE(views->queueDrag()->isPreviewing());
    views->search()->setQuery(u"night"_s); // the search waits for its typing pause
    views->nowPlaying()->setAudioPanelExpanded(true);
    views->nowPlaying()->setSliderEditing(true);
    views->nowPlaying()->moveSlider(0.75);
    // These assertions confirm that the state to be dropped was really there; otherwise the checks
    // after the reset could pass on models that had never left their starting state.
    ASSERT_TRUE(views->queueList()->showsPlayedTracks());
    ASSERT_TRUE(views->queueList()->isQueueActivityIndicatorVisible());
    ASSERT_GT(clock.pendingTimers(), 0);
    // The setup has asked the stores for things of its own, such as the output devices. Clearing
    // them ties the empty list expected below to the reset and the time after it.
    stores.calls.clear();

    views->resetViewState();
    EXPECT_EQ((QList<QObject *>{views->home(), views->nowPlaying(), views->queueList(), views->queueDrag(),
                                views->search(), views->queueImport()}),
              models);
    EXPECT_EQ(views->home()->recentlyPlayed()->page(), 0);
    // The size is asserted before first() is read, since first() on an empty list is not allowed.
    // Four items is one full page.
    ASSERT_EQ(views->home()->recentlyPlayed()->displayedItems().size(), 4);
    EXPECT_EQ(views->home()->recentlyPlayed()->displayedItems().first()->id, u"a1"_s) << "the first page, at once";
    EXPECT_FALSE(views->queueList()->showsPlayedTracks());
    // q1 is played and folded away again, which leaves q2, q3 and q4.
    EXPECT_EQ(views->queueList()->rowCount(), 3);
    EXPECT_FALSE(views->queueList()->isQueueActivityIndicatorVisible());
    EXPECT_FALSE(views->queueDrag()->isDragging());
    EXPECT_FALSE(views->queueDrag()->isPreviewing());
    EXPECT_EQ(views->search()->query(), QString());
    EXPECT_EQ(views->search()->content(), SearchViewModel::Content::waitingForInput);
    EXPECT_FALSE(views->nowPlaying()->isAudioPanelExpanded());
    EXPECT_FALSE(views->nowPlaying()->isSeeking());
    EXPECT_EQ(clock.pendingTimers(), 0);
    // Moving time on after the reset would fire a leftover typing pause, which would show up as a
    // query. The slider left at 0.75 must not turn into a seek either.
    clock.advance(1000);
    EXPECT_TRUE(service->queries.isEmpty());
    EXPECT_TRUE(stores.calls.isEmpty()) << stores.calls.join(u", "_s).toStdString();

    // What the stores hold still shows, and keeps following them.
    EXPECT_EQ(views->queueList()->displayedTrackIDs(), (QStringList{u"q2"_s, u"q3"_s, u"q4"_s}));
    // The current track moves from q2 to q3, so q2 becomes a played track and drops out of the
    // folded list. The model must pick this up through connections made before the reset.
    stores.current = stores.queue.at(2);
    Q_EMIT stores.queueChanged();
    EXPECT_EQ(views->queueList()->displayedTrackIDs(), (QStringList{u"q3"_s, u"q4"_s}));
}

// The models and their connections outlive the openings: after many, one action asks its store
// once.
TEST_F(PanelViewsFixture, AfterManyOpeningsOneActionAsksTheStoresOnce)
{
    auto service = std::make_shared<FakeSearchService>();
    service->answer = [](const QString &) {
        MediaSearchResults results;
        results.tracks = {FakeSearchService::track(u"t1"_s)};
        return results;
    };
    stores.searchService = service;
    queueTracks(3);
    stores.current = stores.queue.first();
    stores.publish();
    // Had resetViewState() connected the signals again, these five openings would make one action
    // show up several times in stores.calls.
    for (int opening = 0; opening < 5; ++opening)
        views->resetViewState();
    // The query comes after the openings because a reset clears it. Its result t1 is what the
    // search row entry plays.
    views->search()->setQuery(u"night"_s);
    clock.advance(SearchViewModel::debounceMs);
    ASSERT_EQ(service->queries, QStringList{u"night"_s});

    // The entries run in turn on the same views. The fake records a removal but leaves its queue
    // as it is, which is why the drop entry still finds q3 in row 2 after the entry before it
    // asked to remove q3.
    const struct {
        const char *action;
        std::function<void()> act;
        QString call;
    } actions[] = {
        {"album tile", [&] { views->home()->recentlyPlayed()->select(0); }, u"playAlbum a1 recently-played"_s},
        {"playlist tile", [&] { views->home()->playlists()->select(0); }, u"playPlaylist p1"_s},
        {"station menu", [&] { views->home()->stations()->addToQueue(0); }, u"enqueueStation s1 end"_s},
        {"play button", [&] { views->nowPlaying()->playPause(); }, u"togglePlayback"_s},
        {"queue row", [&] { views->queueList()->removeTrack(2, u"q3"_s); }, u"removePlayQueueTrack q3"_s},
        {"queue drop",
         [&] {
             views->queueDrag()->startDrag(2);
             views->queueDrag()->hoverRow(1, 5);
             views->queueDrag()->dropOnRow(1);
         },
         u"movePlayQueueTrack q3 q2"_s},
        {"search row", [&] { views->search()->playTrack(0); }, u"playTracks 1 t1"_s},
        {"welcome card", [&] { views->welcome()->chooseLocalFiles(); }, u"configureLocalFiles"_s},
    };
    for (const auto &entry : actions) {
        SCOPED_TRACE(entry.action);
        // Cleared per entry, so that each comparison is against the single call of its own action.
        stores.calls.clear();
        entry.act();
        EXPECT_EQ(stores.calls, QStringList{entry.call});
    }
}

// What the file dialog answers after a few seconds of choosing.
LocalImportSource slowDialog(ManualClock &clock)
{
    LocalImportSource source;
    // The lambda holds the clock by reference, so the clock has to outlive the views that keep
    // this source. The tests below declare it first for that reason.
    source.selectFilesAndFolders = [&clock](FileChooser::Selection) -> QCoro::Task<LocalFileImportResult> {
        co_await sleepFor(clock, 5000); // the user picks files for five seconds
        LocalFileImportResult result;
        // Three tracks, so that the card reads "3 tracks ready." and the import calls end in 3.
        result.tracks = {MediaTrack{}, MediaTrack{}, MediaTrack{}};
        co_return result;
    };
    return source;
}

// The open dialog stays up while the panel closes and opens again: the music chosen in it is
// not lost, and the card its answer brings while the panel is closed waits through the next
// opening until the user picks an action or cancels.
TEST(PanelViewsImport, MusicChosenWhileThePanelClosesWaitsForTheUsersChoice)
{
    ManualClock clock;
    FakePanelViewStores stores;
    // A current track makes the answer ask for a destination; without one it would be played at
    // once and no card would appear.
    stores.current = MediaTrack{};
    PanelViews views(&stores, slowDialog(clock), clock);
    QList<bool> dialog;
    QObject::connect(&views, &PanelViews::externalFileDialogChanged, [&](bool open) { dialog << open; });

    views.queueImport()->chooseFiles();
    views.queueImport()->showImportFeedback(u"Unsupported audio files skipped."_s);
    views.panelClosed();
    views.resetViewState(); // the panel closed and opened again
    // Objects released with deleteLater() go away when this event is delivered, and no event loop
    // runs here to do it. Delivering it now means that anything the reset had discarded would be
    // gone before the dialog answers.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(views.queueImport()->hasImportFeedback()) << "a notice starts afresh";
    EXPECT_EQ(dialog, QList<bool>{true});

    // The clock has not moved since chooseFiles(), so this is the moment the dialog returns. The
    // closing signal comes now and not at the reset, which is what the single true above checks.
    clock.advance(5000);
    EXPECT_EQ(dialog, (QList<bool>{true, false}));
    ASSERT_TRUE(views.queueImport()->isImportDestinationPresented());
    EXPECT_EQ(views.queueImport()->importDestinationMessage(), u"3 tracks ready."_s);
    views.queueImport()->appendPending();
    EXPECT_EQ(stores.calls, QStringList{u"appendLocalTracks 3"_s});
    EXPECT_FALSE(views.queueImport()->isImportDestinationPresented());

    // The answer comes while the panel is closed: its card is there at the next opening.
    views.queueImport()->chooseFolders();
    // The order decides the outcome: the panel closes first and the answer arrives after, so the
    // user has not seen the card yet and it is kept for the next opening.
    views.panelClosed();
    clock.advance(5000);
    views.resetViewState();
    ASSERT_TRUE(views.queueImport()->isImportDestinationPresented()) << "closing the panel is no cancel";
    EXPECT_EQ(views.queueImport()->importDestinationMessage(), u"3 tracks ready."_s);
    views.queueImport()->addPendingNext();
    EXPECT_EQ(stores.calls, (QStringList{u"appendLocalTracks 3"_s, u"insertLocalTracksNext 3"_s}));

    // Cancel drops the chosen music.
    views.queueImport()->chooseFolders();
    clock.advance(5000);
    ASSERT_TRUE(views.queueImport()->isImportDestinationPresented());
    views.queueImport()->clearPendingImport();
    views.panelClosed();
    views.resetViewState();
    EXPECT_FALSE(views.queueImport()->isImportDestinationPresented());
    // The record is never cleared in this test, so the same two entries as before mean that
    // neither the cancel nor the reopening imported anything.
    EXPECT_EQ(stores.calls, (QStringList{u"appendLocalTracks 3"_s, u"insertLocalTracksNext 3"_s}));
}

// The card belongs to the opening it was shown in: on screen when the panel closes, it is gone
// at the next opening and nothing is imported. Whether it came from the dialog or a drop, and
// whether the opening comes at once or much later, makes no difference.
TEST(PanelViewsImport, ACardOnScreenWhenThePanelClosesIsDiscardedAtTheNextOpening)
{
    ManualClock clock;
    FakePanelViewStores stores;
    stores.current = MediaTrack{};
    stores.localMode = true;
    LocalImportSource source = slowDialog(clock);
    // The coroutine has nothing to wait for, so a drop's card is up as soon as dropFiles()
    // returns, with no clock step. The addresses are taken by value, which keeps them valid for as
    // long as the coroutine runs.
    source.buildTracks = [](QList<QUrl> urls) -> QCoro::Task<LocalFileImportResult> {
        LocalFileImportResult result;
        for (qsizetype n = 0; n < urls.size(); ++n)
            result.tracks.append(MediaTrack{});
        // A count above zero gives the drop's case something to clear, so the later check for 0
        // tests more than the starting value.
        result.unsupportedCount = 1;
        co_return result;
    };
    PanelViews views(&stores, source, clock);

    const struct {
        const char *name;
        std::function<void()> showCard;
        // Clock time between closing and reopening: 0 reopens at once, 3600 * 1000 is an hour in
        // milliseconds.
        qint64 closedMs;
    } cases[] = {
        {"the dialog's card",
         [&] {
             views.queueImport()->chooseFiles();
             clock.advance(5000);
         },
         0},
        {"a drop's card", [&] { views.queueImport()->dropFiles({QUrl::fromLocalFile(u"/music/a.flac"_s)}); }, 0},
        {"the dialog's card, reopened an hour later",
         [&] {
             views.queueImport()->chooseFiles();
             clock.advance(5000);
         },
         3600 * 1000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Opens the panel for this case, so that the card is shown during an opening and is on
        // screen when panelClosed() is called.
        views.resetViewState();
        c.showCard();
        ASSERT_TRUE(views.queueImport()->isImportDestinationPresented());
        views.panelClosed();
        clock.advance(c.closedMs);
        // Created after the close, so it counts what the reset emits. At least one signal is
        // needed for a view to learn that the card is gone; the exact number is left open.
        QSignalSpy changed(views.queueImport(), &QueueImportModel::stateChanged);
        views.resetViewState();
        EXPECT_FALSE(views.queueImport()->isImportDestinationPresented());
        EXPECT_TRUE(views.queueImport()->pendingImportTracks().isEmpty());
        EXPECT_EQ(views.queueImport()->pendingUnsupportedCount(), 0);
        EXPECT_GE(changed.count(), 1);
        EXPECT_TRUE(stores.calls.isEmpty()) << stores.calls.join(u", "_s).toStdString();
    }
}

} // namespace
