/*
 * Checks what AppState derives from its parts: the status line and icon, put together from the
 * library store, the playback engine and the Plex sign-in, and what the engine's reports do to the
 * queue and its saved copy. The tests store profiles and secrets first and call start()
 * afterwards, so the app comes up with them in place. From then on they set state straight on the
 * app's stores and engine, or steer the fake account service, clock and platform, and read the
 * result back through AppState.
 */
#include "AppStateFixture.h"
#include "core/Errors.h"

using namespace lunavo;
using namespace lunavo::testing;
using namespace Qt::StringLiterals;

namespace {

class StatusTest : public AppStateFixture {
protected:
    // Runs before each test body, so a local-files profile is in place when the test calls
    // start(). That alone is enough for isConfigured() to hold. A test that needs other settings
    // stores the profile again, as the queue test does, but before start().
    StatusTest()
    {
        AppSettings stored;
        stored.mediaSource = ActiveMediaSource::local;
        storeProfile(u"local-files"_s, stored);
    }
    MediaTrack song() const
    {
        MediaTrack track;
        track.id = u"t1"_s;
        track.title = u"Title"_s;
        track.trackArtist = u"Artist"_s;
        track.albumName = u"Album"_s;
        track.streamURL = QUrl(u"http://127.0.0.1:1/t1"_s);
        return track;
    }
};

TEST_F(StatusTest, LineAndIconForEachState)
{
    struct Case {
        const char *name;
        bool loading;
        std::optional<QString> loadingMessage;
        bool error;
        std::optional<PlaybackState> trackState; // none: nothing loaded
        QString line;
        QString icon;
    };
    const QString sync = u"arrow.triangle.2.circlepath"_s;
    const QString failure = PlexAPIError::message(PlexAPIError::Case::noReachableServer);
    // The rows fix the precedence. A playing or buffering track keeps its own line, even over an
    // error or a load; with a paused track or none, the error comes first. The icon is decided
    // separately: buffering while loading shows the track's line with the sync icon.
    const Case cases[] = {
        {"idle, nothing loaded", false, {}, false, {}, u"Local Files / Files"_s, u"pause.fill"_s},
        {"loading", true, {}, false, {}, u"Loading library..."_s, sync},
        {"loading with a message", true, u"Switching server"_s, false, {}, u"Switching server"_s, sync},
        {"error", false, {}, true, {}, failure, sync},
        {"paused track with an error", false, {}, true, PlaybackState::paused, failure, sync},
        {"playing track with an error", false, {}, true, PlaybackState::playing, u"Artist - Title"_s, u"play.fill"_s},
        {"buffering while loading", true, {}, false, PlaybackState::buffering, u"Artist - Title"_s, sync},
        {"paused track", false, {}, false, PlaybackState::paused, u"Artist - Title"_s, u"pause.fill"_s},
        {"stopped track", false, {}, false, PlaybackState::stopped, u"Artist - Title"_s, u"stop.fill"_s},
    };
    start();
    ASSERT_TRUE(app->isConfigured());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LibraryStore &library = app->libraryStore();
        // One app serves every row, so all three library fields are written on each pass. A
        // message or error left from the row before would change the line.
        library.setIsLoadingLibrary(c.loading);
        library.setCurrentLoadingMessage(c.loadingMessage);
        library.setLibraryLoadError(
            c.error ? std::optional(LibraryLoadError(PlexAPIError(PlexAPIError::Case::noReachableServer)))
                    : std::nullopt);
        if (c.trackState) {
            app->playbackEngine().updateNowPlaying(song());
            app->playbackEngine().setPlaybackState(*c.trackState);
        } else {
            // The state is set along with dropping the track, so a row without a track does not
            // depend on what an earlier row left in the engine.
            app->playbackEngine().resetForNewTrack();
            app->playbackEngine().setPlaybackState(PlaybackState::paused);
        }
        EXPECT_EQ(app->statusLine(), c.line);
        EXPECT_EQ(app->statusIconName(), c.icon);
    }

    // The menu-bar format picks the two fields.
    app->settingsStore().update([](AppSettings &s) {
        // The order of the fields is the order in the line: album, then track name, gives "Album -
        // Title" for the track the last row left loaded.
        s.display.menuBarFormat = MenuBarFormat{MenuBarField::albumName, MenuBarField::trackName};
    });
    EXPECT_EQ(app->statusLine(), u"Album - Title"_s);
}

TEST_F(StatusTest, SignInStatesShowWhileASourceIsConfigured)
{
    storeSecret(QString::fromLatin1(KeychainStore::kPlexTokenAccount), u"account-token-1"_s);
    account.pollsUntilAuthorized = -1;
    // The held pin request stops the sign-in at its first step, long enough to read
    // "Connecting..." before the answer moves it on to waiting.
    account.holdRequestsTo(u"/api/v2/pins"_s);
    start();
    int changes = 0;
    // Connected after start(), so the count leaves out changes made while the app came up.
    QObject::connect(app.get(), &AppState::statusChanged, [&] { ++changes; });

    app->beginPlexLogin();
    ASSERT_TRUE(app->isConfigured()); // the stored token counts until the sign-in replaces it
    EXPECT_EQ(app->statusLine(), u"Connecting..."_s);
    EXPECT_GT(changes, 0);
    account.holdRequestsTo(u"/api/v2/pins"_s, false);
    account.releaseHeld();
    ASSERT_TRUE(waitUntil([&] { return app->statusLine() == u"Waiting for login..."_s; }));
    EXPECT_EQ(app->statusIconName(), u"arrow.triangle.2.circlepath"_s);
    ASSERT_TRUE(waitUntil([&] {
        // Each check moves the fake clock on by one poll interval, so the sign-in reaches its time
        // limit without the test waiting it out.
        clock.advance(PlexAuthService::kPollIntervalMs);
        return app->authService().status().state == PlexAuthStatus::State::failed;
    }));
    EXPECT_EQ(app->statusLine(), u"Timed out waiting for Plex login."_s);
}

TEST_F(StatusTest, EngineReportsReachTheQueueAndTheTimeline)
{
    const MediaTrack one = localTrack(u"one"_s), two = localTrack(u"two"_s);
    AppSettings stored;
    stored.mediaSource = ActiveMediaSource::local;
    stored.lastPlayQueue = savedQueue({one, two}, one.id);
    storeProfile(u"local-files"_s, stored);
    start();
    ASSERT_TRUE(previewPrepared());

    // A remote seek before the duration is known is ignored.
    app->playbackEngineDidRequestSeekTo(&app->playbackEngine(), 30);
    // The player may not have been created this early, so having none passes as well as having one
    // without seeks.
    EXPECT_TRUE(!platform->player || platform->player->seeks.isEmpty());

    // Play after a restore resumes the prepared track through the engine.
    app->togglePlayback();
    waitUntilIdle();
    ASSERT_NE(platform->player, nullptr);
    EXPECT_EQ(platform->player->playCalls, 1);

    // A track end moves on to the next track and saves the queue with it.
    app->settingsStore().update([](AppSettings &s) { s.lastPlayQueue = LastPlayQueueSettings(); });
    app->playbackEngineDidFinishTrack(&app->playbackEngine());
    EXPECT_EQ(app->queueManager().currentTrack()->id, two.id);
    EXPECT_EQ(settings().lastPlayQueue, savedQueue({one, two}, two.id));
}

} // namespace
