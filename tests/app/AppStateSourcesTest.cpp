/*
 * Checks what changing between Plex, Navidrome and local files does to the saved profiles, the
 * queue, the player and the reports sent to servers. The tests drive the application state over
 * the fixture's in-memory stores and a manual clock. Much of the work ends later on the event
 * loop, so a test waits for a condition before it reads such a result, and advances the clock
 * itself when a poll or a periodic report is due. For the server cases, the requests the fake
 * servers recorded show what each of them heard.
 */
#include "AppStateFixture.h"
#include "fakes/FakeSubsonicServer.h"
#include "local/LocalService.h"
#include "navidrome/NavidromeService.h"
#include "plex/PlexService.h"

using namespace lunavo;
using namespace lunavo::testing;
using namespace Qt::StringLiterals;

namespace {

// The fixture does not start the application by itself, so a test can fill the stores first and
// then call start().
class SourcesTest : public AppStateFixture {
protected:
    // Local files with a two-track queue playing its first track.
    void startPlayingLocally()
    {
        start();
        app->playLocalTracks({localTrack(u"one"_s), localTrack(u"two"_s)});
        // The engine gets its track directly instead of waiting for the player's preparation, so a
        // test can see at once whether a switch cleared it or left it alone.
        app->playbackEngine().setCurrentTrack(app->queueManager().playbackQueue().first());
    }
    // The name "Home" comes back in lower case in the profile key "navidrome-home" and in the
    // keyring account "navidrome.home", which the tests look up.
    const NavidromeServerConfig navidrome{u"Home"_s, u"http://127.0.0.1:1"_s, std::nullopt, u"alice"_s};
};

// Follows one local queue through replacing, appending and a restart, comparing the stored profile
// with the expected queue at each stage.
TEST_F(SourcesTest, EveryQueueChangeIsSavedInTheActiveProfileAndComesBackAfterARestart)
{
    start();
    const MediaTrack one = localTrack(u"one"_s), two = localTrack(u"two"_s), three = localTrack(u"three"_s);
    app->playLocalTracks({one, two});
    EXPECT_EQ(settings().mediaSource, ActiveMediaSource::local);
    EXPECT_EQ(profileKey(), u"local-files"_s);
    EXPECT_EQ(settings().lastPlayQueue, savedQueue({one, two}, one.id));

    app->appendLocalTracks({three});
    // An empty insertion must change nothing, so the expected queue below has three tracks and
    // still has the first as its current one.
    app->insertLocalTracksNext({});
    // The profile is read while the application still runs, so the save has to come with the
    // change itself and not with the shutdown. The tracks are stored twice, as the play queue and
    // as a list of file paths, and the two must agree.
    EXPECT_EQ(storedProfile(u"local-files"_s)->lastPlayQueue, savedQueue({one, two, three}, one.id));
    EXPECT_EQ(storedProfile(u"local-files"_s)->localQueue.filePaths, (QStringList{one.id, two.id, three.id}));

    restart();
    ASSERT_TRUE(queueRestored());
    EXPECT_EQ(queueIDs(), (QStringList{one.id, two.id, three.id}));
    EXPECT_TRUE(previewPrepared());
    // A restored queue is prepared up to its current track but does not start to sound by itself.
    EXPECT_EQ(app->playbackEngine().playbackState(), PlaybackState::paused);
}

// Stores a queue whose addresses carry sign-in parameters, then starts the application and looks
// at what is stored afterwards.
TEST_F(SourcesTest, AQueueSavedWithCredentialsByAnOlderVersionLosesThemOnTheNextSave)
{
    AppSettings stored;
    stored.mediaSource = ActiveMediaSource::local;
    PersistedPlayQueueTrack old;
    old.id = u"remote"_s;
    old.title = u"Remote"_s;
    old.streamURL = u"http://127.0.0.1:1/rest/stream?id=9&u=alice&t=abc&s=salt&X-Plex-Token=tok"_s;
    old.artworkURL = u"http://127.0.0.1:1/art?X-Plex-Token=tok&w=300"_s;
    stored.lastPlayQueue.tracks = {old};
    storeProfile(u"local-files"_s, stored);

    start();
    ASSERT_TRUE(queueRestored());
    ASSERT_EQ(queueIDs(), QStringList{u"remote"_s});
    // The test changes nothing in the queue: restoring it must be enough to have the profile
    // written again.
    const PersistedPlayQueueTrack saved = storedProfile(u"local-files"_s)->lastPlayQueue.tracks.first();
    // Of the stream's query only id=9 is left; u, t, s and X-Plex-Token are gone. The artwork
    // keeps w=300, so parameters that are no credentials survive.
    EXPECT_EQ(saved.streamURL, u"http://127.0.0.1:1/rest/stream?id=9"_s);
    EXPECT_EQ(saved.artworkURL, u"http://127.0.0.1:1/art?w=300"_s);
}

// Switches while a local queue plays, so that the test can tell the new profile's empty queue from
// the old profile's kept one.
TEST_F(SourcesTest, ConfiguringNavidromeStartsItsProfileEmptyAndStopsThePlayer)
{
    startPlayingLocally();
    app->libraryStore().setAvailableServers({MediaServer{u"local"_s, u"Local"_s, std::nullopt, QUrl()}});

    // waitFor runs the event loop until the task has ended. An empty result means success;
    // otherwise it holds the message for the user.
    EXPECT_EQ(QCoro::waitFor(app->configureNavidrome(navidrome, u"s3cret"_s)), std::nullopt);
    EXPECT_EQ(secret(u"navidrome.home"_s), u"s3cret"_s);
    EXPECT_EQ(profileKey(), u"navidrome-home"_s);
    EXPECT_EQ(settings().mediaSource, ActiveMediaSource::navidrome);
    EXPECT_EQ(settings().navidromeConfig, navidrome);
    EXPECT_EQ(settings().server, ServerSettings());
    EXPECT_NE(qobject_cast<NavidromeService *>(app->mediaService().get()), nullptr);
    // The context must give out the same service object the application holds, or its users would
    // go on with the source just left.
    EXPECT_EQ(app->context().mediaService(), app->mediaService());
    EXPECT_TRUE(app->queueManager().playbackQueue().isEmpty());
    // Emptying the queue has to be stored under the new profile. Together with the last check this
    // shows that neither profile's queue was written over the other's.
    EXPECT_EQ(storedProfile(u"navidrome-home"_s)->lastPlayQueue, LastPlayQueueSettings());
    EXPECT_FALSE(app->playbackEngine().currentTrack());
    EXPECT_EQ(app->playbackEngine().playbackState(), PlaybackState::stopped);
    EXPECT_TRUE(app->isConfigured());
    // The local profile keeps the queue it had.
    EXPECT_EQ(storedProfile(u"local-files"_s)->lastPlayQueue.tracks.size(), 2);
}

// A failed save must leave the application as it was: the message is returned, while the profile,
// the service, the two queued tracks and the engine's track stay.
TEST_F(SourcesTest, AKeyringThatRefusesThePasswordSwitchesNothing)
{
    startPlayingLocally();
    secrets->failSaves = true;
    EXPECT_EQ(QCoro::waitFor(app->configureNavidrome(navidrome, u"s3cret"_s)),
              u"Could not save the password in the system keyring."_s);
    EXPECT_EQ(profileKey(), u"local-files"_s);
    EXPECT_EQ(settings().mediaSource, ActiveMediaSource::local);
    EXPECT_NE(qobject_cast<LocalService *>(app->mediaService().get()), nullptr);
    EXPECT_EQ(queueIDs().size(), 2);
    EXPECT_TRUE(app->playbackEngine().currentTrack());
}

// The same refusal during a Plex sign-in, where the failure shows in the sign-in's status instead
// of a returned message.
TEST_F(SourcesTest, AKeyringThatRefusesThePlexTokenSignsNobodyIn)
{
    account.pollsUntilAuthorized = 1;
    startPlayingLocally();
    secrets->failSaves = true;
    app->beginPlexLogin();
    ASSERT_TRUE(waitUntil([&] {
        // Polls run on the manual clock, so the condition moves it by one interval each time it is
        // checked; waiting alone would never bring the next poll.
        clock.advance(PlexAuthService::kPollIntervalMs);
        return app->authService().status().state == PlexAuthStatus::State::failed;
    }));
    // Work still under way gets the chance to end before the checks that something did not happen;
    // a late request would otherwise go unnoticed.
    waitUntilIdle();
    QCoreApplication::processEvents();
    EXPECT_EQ(app->authService().status().message, u"Could not save the token in the system keyring."_s);
    EXPECT_EQ(app->authService().authToken(), std::nullopt);
    EXPECT_EQ(profileKey(), u"local-files"_s);
    // Beginning the sign-in sets the source to Plex but leaves the profile key alone. Without a
    // token that source is not configured, although the local profile is still the active one.
    EXPECT_FALSE(app->isConfigured());
    // Asking for the account's servers would show that the unsaved token was used all the same.
    EXPECT_TRUE(account.requestsTo(u"/api/v2/resources"_s).isEmpty());
}

TEST_F(SourcesTest, OpeningFilesWhileAnotherSourceIsActiveSwitchesWithoutStoppingFirst)
{
    ASSERT_EQ(app, nullptr);
    start();
    ASSERT_EQ(QCoro::waitFor(app->configureNavidrome(navidrome, u"s3cret"_s)), std::nullopt);
    // Puts a server in the list so that the switch to local files has something to clear; an empty
    // list would pass the check below without it.
    app->libraryStore().setAvailableServers({MediaServer{u"n"_s, u"Home"_s, std::nullopt, QUrl()}});

    // An empty list changes nothing.
    app->appendLocalTracks({});
    app->playLocalTracks({});
    EXPECT_EQ(settings().mediaSource, ActiveMediaSource::navidrome);

    const MediaTrack opened = localTrack(u"opened"_s);
    app->playLocalTracks({opened});
    EXPECT_EQ(profileKey(), u"local-files"_s);
    EXPECT_EQ(settings().server, ServerSettings());
    EXPECT_TRUE(app->libraryStore().availableServers().isEmpty());
    EXPECT_EQ(queueIDs(), QStringList{opened.id});
    // The opened file is written both as queue and as file path, in the local profile that the
    // switch has just made active.
    EXPECT_EQ(settings().localQueue.filePaths, QStringList{opened.id});
    // Navidrome's profile still holds its own (empty) queue.
    EXPECT_TRUE(storedProfile(u"navidrome-home"_s)->lastPlayQueue.tracks.isEmpty());
}

// Runs the same sign-out from two sources. Both have a Navidrome configuration in their settings,
// but it is kept only where Navidrome is the active source.
TEST_F(SourcesTest, SignOutResetsTheSourceAndKeepsOnlyANavidromeConfiguration)
{
    struct Case {
        const char *name;
        bool navidromeSource;
    };
    for (const Case &c : {Case{"navidrome", true}, Case{"local", false}}) {
        SCOPED_TRACE(c.name);
        // The application goes before the stores it works on are emptied, so the second case
        // begins with nothing left of the first but what is stored below.
        app.reset();
        defaults.values.clear();
        secrets->items.clear();
        storeSecret(QString::fromLatin1(KeychainStore::kPlexTokenAccount), u"account-token-1"_s);
        start();
        if (c.navidromeSource) {
            ASSERT_EQ(QCoro::waitFor(app->configureNavidrome(navidrome, u"s3cret"_s)), std::nullopt);
            app->playLocalTracks({}); // stays on Navidrome
        } else {
            app->configureLocalFiles();
            // Plants a Navidrome configuration under the local source, which the sign-out is
            // expected to drop.
            app->settingsStore().update([&](AppSettings &s) { s.navidromeConfig = navidrome; });
        }
        const QString profile = *profileKey();
        // The selected server and library, the playlist and the failure request are filled in so
        // that the checks after the sign-out can see them being reset.
        app->settingsStore().update([](AppSettings &s) {
            s.server.selectedServerID = u"srv"_s;
            s.server.selectedLibraryID = u"lib"_s;
        });
        app->libraryStore().setPlaylists({MediaPlaylist{u"p"_s, u"Mix"_s, 3}});
        app->libraryStore().setShouldPresentInitialLoadFailure(true);

        app->signOut();
        // The sign-out resets the contents of the active profile but does not move to another one.
        EXPECT_EQ(profileKey(), profile);
        EXPECT_EQ(settings().mediaSource, ActiveMediaSource::unspecified);
        EXPECT_EQ(settings().server, ServerSettings());
        EXPECT_EQ(settings().navidromeConfig, c.navidromeSource ? navidrome : NavidromeServerConfig());
        EXPECT_EQ(secret(u"navidrome.home"_s), std::nullopt);
        EXPECT_EQ(secret(QString::fromLatin1(KeychainStore::kPlexTokenAccount)), std::nullopt);
        EXPECT_EQ(app->authService().authToken(), std::nullopt);
        // With no source chosen the application still holds a service, and it is the Plex one.
        EXPECT_NE(qobject_cast<PlexService *>(app->mediaService().get()), nullptr);
        EXPECT_TRUE(app->queueManager().playbackQueue().isEmpty());
        EXPECT_TRUE(app->libraryStore().playlists().isEmpty());
        EXPECT_FALSE(app->libraryStore().shouldPresentInitialLoadFailure());
        EXPECT_FALSE(app->isConfigured());
        EXPECT_EQ(app->statusLine(), u"Configure connection"_s);
    }
}

// Two sign-ins run one after the other: the first is overtaken by a choice of local files, the
// second is left to finish, which shows that the first one's end really was held back.
TEST_F(SourcesTest, APlexSignInThatWentStaleWritesNothingWhenItEnds)
{
    account.pollsUntilAuthorized = 1;
    start();
    app->configureLocalFiles();
    app->beginPlexLogin();
    EXPECT_EQ(settings().mediaSource, ActiveMediaSource::plex);
    // The sign-in must have reached the browser stage before it is overtaken; otherwise there
    // would be no poll left to go stale.
    ASSERT_TRUE(
        waitUntil([&] { return app->authService().status().state == PlexAuthStatus::State::waitingForBrowserLogin; }));
    // Not configured yet: the text asks for a connection, the icon shows the sign-in.
    EXPECT_EQ(app->statusLine(), u"Configure connection"_s);
    EXPECT_EQ(app->statusIconName(), u"arrow.triangle.2.circlepath"_s);

    // The user picks local files again before confirming in the browser.
    app->configureLocalFiles();
    // Three intervals give the abandoned sign-in more than the one poll set above, so an approval
    // would have had time to take effect.
    clock.advance(PlexAuthService::kPollIntervalMs * 3);
    waitUntilIdle();
    QCoreApplication::processEvents();
    EXPECT_EQ(profileKey(), u"local-files"_s);
    EXPECT_EQ(settings().mediaSource, ActiveMediaSource::local);
    EXPECT_EQ(app->authService().authToken(), std::nullopt);
    EXPECT_TRUE(account.requestsTo(u"/api/v2/resources"_s).isEmpty());

    // A sign-in that runs to its end switches to the account's profile and loads its library.
    app->beginPlexLogin();
    ASSERT_TRUE(waitUntil([&] {
        clock.advance(PlexAuthService::kPollIntervalMs);
        // Both conditions are needed: the profile key shows the switch, the request for the
        // servers shows that the library load has begun.
        return profileKey() == u"plex-listener"_s && !account.requestsTo(u"/api/v2/resources"_s).isEmpty();
    }));
    EXPECT_EQ(settings().mediaSource, ActiveMediaSource::plex);
    EXPECT_TRUE(app->isConfigured());
}

// Signed in to Plex with the server of the fake home selected and its library loaded.
class PlexSourcesTest : public SourcesTest {
protected:
    // The account owns one server. It holds songs 1 to 3 on one album, and playlist 21 lists the
    // three in that order.
    PlexSourcesTest()
    {
        account.resources = QJsonArray{home.resource()};
        account.user = QJsonObject{{"id", 7}, {"username", "alice"}, {"title", "Alice"}};
        for (int key = 1; key <= 3; ++key)
            home.media.addTrack(FakePlexMediaServer::track(QString::number(key), u"Song %1"_s.arg(key), u"900"_s,
                                                           u"Album"_s, u"Artist"_s, key));
        home.media.playlistTracks.insert(u"21"_s, {u"1"_s, u"2"_s, u"3"_s});
    }
    // Starts over from a stored sign-in whose profile selects the fake server.
    void startSignedIn()
    {
        // Tests with several cases call this once for each, so it destroys the previous
        // application before emptying the stores it used.
        app.reset();
        defaults.values.clear();
        secrets->items.clear();
        storeSecret(QString::fromLatin1(KeychainStore::kPlexTokenAccount), u"account-token-1"_s);
        storeSecret(QString::fromLatin1(KeychainStore::kPlexUsernameAccount), u"alice"_s);
        AppSettings stored;
        stored.mediaSource = ActiveMediaSource::plex;
        // With the server already chosen in the profile, the start loads its library without a
        // selection by the test.
        stored.server.selectedServerID = home.media.machineIdentifier;
        storeProfile(u"plex-alice"_s, stored);
        start();
        // A lowered loading flag alone would also fit a load that has not begun yet, so a selected
        // server is required as well.
        ASSERT_TRUE(waitUntil(
            [&] { return !app->libraryStore().isLoadingLibrary() && app->libraryStore().selectedPlexServer(); }));
    }
    QList<RecordedRequest> timelineReports() const { return home.media.requestsTo(u"/:/timeline"_s); }

    FakePlexHome home{u"srv-a"_s, u"Attic"_s};
    FakeSubsonicServer subsonic{u"alice"_s, u"s3cret"_s};
};

// The server's answer to a play request arrives after the source it was meant for has been left.
// It must neither fill the queue nor show as an error.
TEST_F(PlexSourcesTest, APlayRequestOvertakenByASignOutOrASwitchPlaysNothing)
{
    struct Case {
        const char *name;
        std::function<void(AppState &)> overtake;
    };
    const QList<Case> cases{
        {"sign-out", [](AppState &state) { state.signOut(); }},
        {"local files", [](AppState &state) { state.configureLocalFiles(); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        startSignedIn();
        // Holding the answer fixes the order of events: the request is out, the source changes,
        // then the answer comes.
        home.media.holdRequestsTo(u"/playQueues"_s);
        app->playPlaylist(MediaPlaylist{u"21"_s, u"Road"_s, 3});
        // The request must have reached the server before the source changes, or the case would
        // test a request that was never sent.
        ASSERT_TRUE(waitUntil([&] { return !home.media.requestsTo(u"/playQueues"_s).isEmpty(); }));

        c.overtake(*app);
        // The hold is lifted first and the waiting answer is released after it, so later requests
        // are answered as usual.
        home.media.holdRequestsTo(u"/playQueues"_s, false);
        home.media.releaseHeld();
        // The request's own end lowers the loading flag.
        ASSERT_TRUE(waitUntil([&] { return !app->libraryStore().isLoadingLibrary(); }));
        waitUntilIdle();
        EXPECT_TRUE(app->queueManager().playbackQueue().isEmpty()) << "the old backend's queue is not installed";
        EXPECT_FALSE(app->playbackEngine().currentTrack());
        EXPECT_FALSE(app->libraryStore().libraryLoadError());
        // The saved queue is checked too, since a queue installed by mistake and then removed
        // could still have left its tracks in the settings.
        EXPECT_TRUE(settings().lastPlayQueue.tracks.isEmpty());
    }
}

// Both servers number their play queues alike: the old queue's id means another queue, or
// none, on the server chosen now.
TEST_F(PlexSourcesTest, ChoosingAnotherServerKeepsTheQueuePlayingAsAQueueOfThisDevice)
{
    FakePlexHome basement{u"srv-b"_s, u"Basement"_s};
    // Replaces the account's list before the start, so both servers are known when the library
    // loads.
    account.resources = QJsonArray{home.resource(), basement.resource()};
    // Lists the paths of the play queue requests a server received; an empty list means that it
    // was told nothing about the queue.
    const auto queueRequests = [](const FakePlexMediaServer &server) {
        QStringList paths;
        for (const RecordedRequest &request : server.requests())
            if (request.path().startsWith(u"/playQueues"_s))
                paths.append(request.path());
        return paths;
    };
    startSignedIn();
    QueueManager &queue = app->queueManager();
    app->playPlaylist(MediaPlaylist{u"21"_s, u"Road"_s, 3});
    ASSERT_TRUE(waitUntil([&] { return queue.playQueueID() && app->playbackEngine().currentTrack(); }));
    // Taken before the switch: the id must go, while the tracks and the playing one must stay.
    const std::optional<qint64> id = queue.playQueueID();
    const QStringList tracks = queueIDs();
    const QString playing = app->playbackEngine().currentTrack()->id;

    // The server already chosen, chosen again, is no switch.
    app->libraryStore().selectServer(u"srv-a"_s);
    EXPECT_EQ(queue.playQueueID(), id);

    app->libraryStore().selectServer(u"srv-b"_s);
    // The id is gone as soon as the server is chosen, before the new library has loaded, so an
    // edit made in between cannot use it.
    EXPECT_EQ(queue.playQueueID(), std::nullopt);
    ASSERT_TRUE(waitUntil([&] {
        return !app->libraryStore().isLoadingLibrary() && app->libraryStore().selectedServerName() == u"Basement"_s;
    }));
    EXPECT_EQ(queueIDs(), tracks);
    EXPECT_EQ(app->playbackEngine().currentTrack()->id, playing) << "the sound goes on";

    // Clearing both records leaves out the requests that set up the queue; what follows counts the
    // edits alone.
    home.media.clearRequests();
    basement.media.clearRequests();
    // Without an id the two edits change just the queue held here: it loses one track and is
    // shuffled, and neither server receives a /playQueues request.
    app->removePlayQueueTrack(tracks.last());
    app->toggleShuffle();
    waitUntilIdle();
    EXPECT_EQ(queue.playbackQueue().size(), tracks.size() - 1);
    EXPECT_TRUE(queue.isShuffleEnabled());
    EXPECT_EQ(queueRequests(basement.media), QStringList());
    EXPECT_EQ(queueRequests(home.media), QStringList());
    EXPECT_FALSE(app->libraryStore().libraryLoadError());
}

// Each case leaves Plex while a track is being reported. Plex must get exactly one closing report,
// and the server chosen next must not be told about the track.
TEST_F(PlexSourcesTest, SwitchingAwayFromPlexEndsTheTimelineOfTheTrackItPlayed)
{
    const NavidromeServerConfig config{u"Home"_s, subsonic.baseURL().toString(), std::nullopt, u"alice"_s};
    struct Case {
        const char *name;
        std::function<void(AppState &)> switchSource;
    };
    const QList<Case> cases{
        {"navidrome",
         [&](AppState &state) {
             ASSERT_EQ(QCoro::waitFor(state.configureNavidrome(config, u"s3cret"_s)), std::nullopt);
         }},
        {"local files", [](AppState &state) { state.configureLocalFiles(); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        startSignedIn();
        MediaTrack track;
        track.id = u"1"_s;
        track.ratingKey = u"1"_s;
        track.title = u"Song 1"_s;
        track.durationMilliseconds = 180000;
        track.streamURL = QUrl(home.media.baseURL().toString() + u"/library/parts/1/file.flac"_s);
        home.media.clearRequests();
        // The tracker is fed directly, without the player, so that exactly one playing report is
        // out before the switch.
        app->timelineTracker().beginTracking(track);
        app->timelineTracker().playbackStateDidChange(PlaybackState::playing);
        ASSERT_TRUE(waitUntil([&] { return timelineReports().size() == 1; }));
        // With the records emptied, the first timeline report found after the switch has to be the
        // stopped one.
        home.media.clearRequests();
        subsonic.clearRequests();

        c.switchSource(*app);
        // The tracker lets go of the track within the switch itself; only the report's way to the
        // server has to be waited for.
        EXPECT_FALSE(app->timelineTracker().trackedTrack());
        EXPECT_FALSE(app->timelineTracker().isReportingPeriodically());
        EXPECT_TRUE(waitUntil([&] { return !timelineReports().isEmpty(); }, 2000))
            << "Plex hears that the track stopped";
        EXPECT_EQ(timelineReports().value(0).query(u"state"_s), u"stopped"_s);
        // Two whole periods pass on the manual clock. A timer still armed would add further
        // reports to the one counted below.
        clock.advance(TimelineTracker::periodicReportIntervalMs * 2);
        waitUntilIdle();
        QCoreApplication::processEvents();
        EXPECT_EQ(timelineReports().size(), 1);
        EXPECT_FALSE(subsonic.endpointsCalled().contains(u"scrobble"_s))
            << "the new server hears nothing of the old track";
    }
}

// The queue emptied under the playing track: its server hears that it stopped, and no more of it
// (Navidrome was told every 10 s that it was playing still).
TEST_F(PlexSourcesTest, EmptyingTheQueueEndsTheTimelineOfTheTrackItPlayed)
{
    const NavidromeServerConfig config{u"Home"_s, subsonic.baseURL().toString(), std::nullopt, u"alice"_s};
    startSignedIn();
    ASSERT_EQ(QCoro::waitFor(app->configureNavidrome(config, u"s3cret"_s)), std::nullopt);
    MediaTrack song;
    song.id = u"s1"_s;
    song.title = u"Song"_s;
    song.durationMilliseconds = 180000;
    song.streamURL = QUrl(subsonic.baseURL().toString() + u"/rest/stream?id=s1"_s);
    app->queueManager().playTracks({song});
    ASSERT_TRUE(waitUntil([&] { return platform->player && app->playbackEngine().currentTrack(); }));
    // The fake item does not become ready by itself. The status is set by hand, and periodic
    // reporting is awaited after it.
    static_cast<FakePlayerItem *>(platform->player->currentItem().get())->setStatus(PlayerItemStatus::readyToPlay);
    ASSERT_TRUE(waitUntil([&] { return app->timelineTracker().isReportingPeriodically(); }));
    // The first notice must have arrived before the record is cleared, or it could be taken for
    // the one sent at the stop.
    ASSERT_TRUE(waitUntil([&] { return subsonic.endpointsCalled().contains(u"scrobble"_s); }));

    subsonic.clearRequests();
    // Removing the single track empties the queue, which has to stop the player and end the
    // tracking as well.
    app->queueManager().removePlayQueueTrack(u"s1"_s);
    waitUntilIdle();
    EXPECT_TRUE(app->queueManager().playbackQueue().isEmpty());
    EXPECT_EQ(app->playbackEngine().playbackState(), PlaybackState::stopped);
    EXPECT_FALSE(app->timelineTracker().trackedTrack());
    EXPECT_FALSE(app->timelineTracker().isReportingPeriodically());
    // Subsonic hears the stop as one more now-playing notice: it has no other. With nothing
    // tracked and no periodic report armed, nothing more goes out.
    EXPECT_TRUE(waitUntil([&] { return subsonic.endpointsCalled().contains(u"scrobble"_s); }));
}

// Files added while a server track plays switch the source to local files, yet that track
// plays on: its own server hears it play on, end and count as heard.
TEST_F(PlexSourcesTest, AServerTrackPlayingOnAfterFilesAreAddedStillReportsToItsServer)
{
    const NavidromeServerConfig config{u"Home"_s, subsonic.baseURL().toString(), std::nullopt, u"alice"_s};
    struct Case {
        const char *name;
        std::function<void()> play;
        // What the track's server heard, in order: its reports by state and "heard <key>" marks.
        std::function<QStringList()> heard;
        // The key by which the server knows the track, followed by the entries its list shows for
        // a playing and for a stopped report.
        QString trackKey;
        QString playing;
        QString stopped;
        // How the file is added: to be played next, or at the end of the queue.
        void (AppState::*add)(const QList<MediaTrack> &);
    };
    // The two ways of adding files are spread over the cases: Plex has the file inserted next,
    // Navidrome has it appended.
    const QList<Case> cases{
        {"plex",
         [&] {
             app->playPlaylist(MediaPlaylist{u"21"_s, u"Road"_s, 3});
         },
         [&] {
             QStringList seen;
             // Both kinds of request go into one list, for example "playing", "heard 1",
             // "stopped", so that a missing or doubled one shows up.
             for (const RecordedRequest &request : home.media.requests()) {
                 if (request.path() == u"/:/timeline"_s)
                     seen.append(request.query(u"state"_s).value_or(QString()));
                 else if (request.path() == u"/:/scrobble"_s)
                     seen.append(u"heard "_s + request.query(u"key"_s).value_or(QString()));
             }
             return seen;
         },
         u"1"_s, u"playing"_s, u"stopped"_s, &AppState::insertLocalTracksNext},
        // Subsonic has no stopped notice: every report is a now-playing scrobble.
        {"navidrome",
         [&] {
             ASSERT_EQ(QCoro::waitFor(app->configureNavidrome(config, u"s3cret"_s)), std::nullopt);
             MediaTrack song;
             song.id = u"s1"_s;
             song.title = u"Song"_s;
             song.durationMilliseconds = 180000;
             song.streamURL = QUrl(subsonic.baseURL().toString() + u"/rest/stream?id=s1"_s);
             app->queueManager().playTracks({song});
         },
         [&] {
             QStringList seen;
             for (const FakeSubsonicServer::Request &request : subsonic.requests()) {
                 // A scrobble with submission=true records a finished play and becomes "heard s1";
                 // the others are now-playing notices.
                 if (request.endpoint == u"scrobble"_s)
                     seen.append(request.value(u"submission"_s) == u"true"_s ? u"heard "_s + request.value(u"id"_s)
                                                                             : u"now playing"_s);
             }
             return seen;
         },
         u"s1"_s, u"now playing"_s, u"now playing"_s, &AppState::appendLocalTracks},
    };
    // Works on a copy, so lists can be compared by content where the order of arrival is open.
    const auto sorted = [](QStringList list) {
        list.sort();
        return list;
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        startSignedIn();
        c.play();
        ASSERT_TRUE(waitUntil([&] { return platform->player && app->playbackEngine().currentTrack(); }));
        const MediaTrack track = *app->playbackEngine().currentTrack();
        // The later "heard" entry is built from this key, so the case stops here if the player
        // holds another track than expected.
        ASSERT_EQ(track.reportingKey(), c.trackKey);
        static_cast<FakePlayerItem *>(platform->player->currentItem().get())->setStatus(PlayerItemStatus::readyToPlay);
        // Waits for the armed timer and for the first report, so that clearing the records does
        // not leave an early report to arrive afterwards.
        ASSERT_TRUE(
            waitUntil([&] { return app->timelineTracker().isReportingPeriodically() && !c.heard().isEmpty(); }));
        home.media.clearRequests();
        subsonic.clearRequests();

        (app.get()->*c.add)({localTrack(u"dropped"_s)});
        // From here on the active source and the playing track belong to different services, which
        // is the state this test is about.
        ASSERT_EQ(settings().mediaSource, ActiveMediaSource::local);
        ASSERT_EQ(app->playbackEngine().currentTrack()->id, track.id) << "the server track plays on";
        // One period brings one more report, and the whole list is compared, so an extra stopped
        // or heard entry would fail too.
        clock.advance(TimelineTracker::periodicReportIntervalMs);
        EXPECT_TRUE(waitUntil([&] { return c.heard() == QStringList{c.playing}; }, 2000))
            << c.heard().join(u", "_s).toStdString();

        // It plays to its end and the dropped file follows; the mark and the stopped report go
        // out side by side, in the network's order.
        platform->player->tick(179);
        static_cast<FakePlayerItem *>(platform->player->currentItem().get())->playToEnd();
        // Three entries are due: the periodic playing report from above, the heard mark and the
        // stopped report.
        EXPECT_TRUE(waitUntil([&] { return c.heard().size() >= 3; }, 2000));
        EXPECT_EQ(sorted(c.heard()), sorted({c.playing, u"heard "_s + c.trackKey, c.stopped}))
            << c.heard().join(u", "_s).toStdString();
        // Passing false builds the track without writing the file again; its id is the path, which
        // is enough to recognise the dropped file.
        EXPECT_EQ(app->queueManager().currentTrack()->id, localTrack(u"dropped"_s, false).id);
        EXPECT_FALSE(app->timelineTracker().trackedTrack());
        // Nothing more goes to the server: the local file is not reported.
        clock.advance(TimelineTracker::periodicReportIntervalMs * 2);
        waitUntilIdle();
        QCoreApplication::processEvents();
        EXPECT_EQ(c.heard().size(), 3) << c.heard().join(u", "_s).toStdString();
    }
}

// Going back leaves the sign-in running, unlike a choice of local files, which makes it stale.
TEST_F(SourcesTest, APlexSignInLeftWithBackStillCompletesWhenApprovedInTheBrowser)
{
    account.pollsUntilAuthorized = 2;
    start();
    app->beginPlexLogin();
    ASSERT_TRUE(
        waitUntil([&] { return app->authService().status().state == PlexAuthStatus::State::waitingForBrowserLogin; }));
    // "Back" on the welcome card writes only the source.
    app->settingsStore().update([](AppSettings &s) { s.mediaSource = ActiveMediaSource::unspecified; });
    // With the source unset the application is not configured, so the wait below can end only
    // through the sign-in.
    EXPECT_FALSE(app->isConfigured());

    ASSERT_TRUE(waitUntil([&] {
        clock.advance(PlexAuthService::kPollIntervalMs);
        return app->isConfigured();
    }));
    // The finished sign-in sets the source to Plex again by itself and makes the account's profile
    // the active one.
    EXPECT_EQ(settings().mediaSource, ActiveMediaSource::plex);
    EXPECT_EQ(profileKey(), u"plex-listener"_s);
}

} // namespace
