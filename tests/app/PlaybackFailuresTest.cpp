#include "AppStateFixture.h"
#include "core/Errors.h"
#include "fakes/FakeSubsonicServer.h"
#include "fakes/TestAudio.h"
#include "fakes/WaitUntil.h"
#include "platform/GstMediaPlatform.h"

#include <QFileInfo>

using namespace lunavo;
using namespace lunavo::testing;
using namespace Qt::StringLiterals;

// What the whole program does when a track cannot be played or its server goes away: the
// queue goes on past a track that cannot play, and a server out of reach is shown on the
// banner, whose Retry (or the server answering again) resumes the track where it stalled.
namespace {

class PlaybackFailuresTest : public AppStateFixture {
protected:
    static MediaTrack fileTrack(const QString &path, const QString &title)
    {
        MediaTrack track;
        track.id = path;
        track.title = title;
        track.albumName = u"Album"_s;
        track.durationMilliseconds = 500;
        track.streamURL = QUrl::fromLocalFile(path);
        return track;
    }
    bool wait(const std::function<bool()> &condition, int timeoutMs = 10000)
    {
        return waitUntil(
            [&] {
                waitUntilIdle();
                return condition();
            },
            timeoutMs);
    }
    void advance(qint64 ms)
    {
        clock.advance(ms);
        waitUntilIdle();
    }
    FakePlayerItem *currentItem() const { return static_cast<FakePlayerItem *>(platform->player->currentItem().get()); }
    // The current track's item gets ready, then finds its stream cannot be played.
    void failCurrentTrack()
    {
        waitUntilIdle();
        platform->completePlayability();
        waitUntilIdle();
        currentItem()->setStatus(PlayerItemStatus::readyToPlay);
        waitUntilIdle();
        currentItem()->failureKind = PlayerItemFailure::unplayable;
        currentItem()->setStatus(PlayerItemStatus::failed);
        waitUntilIdle();
    }
};

// Real GStreamer: the track between two good ones is a file of noise.
TEST_F(PlaybackFailuresTest, TheQueueGoesOnPastATrackThatCannotPlay)
{
    TestAudio audio;
    const QString one = audio.make(u"one.wav"_s, 0.5, 8000);
    const QString three = audio.make(u"three.wav"_s, 0.5, 8000);
    const QString noise = audio.makeCorrupt(u"noise.flac"_s);
    ASSERT_FALSE(one.isEmpty());
    ASSERT_FALSE(three.isEmpty());
    gstreamer = std::make_shared<GstMediaPlatform>(Clock::system(), u"fakesink sync=true"_s);
    AppSettings stored;
    stored.mediaSource = ActiveMediaSource::local;
    storeProfile(u"local-files"_s, stored);
    start();

    const QList<MediaTrack> tracks{fileTrack(one, u"One"_s), fileTrack(noise, u"Noise"_s),
                                   fileTrack(three, u"Three"_s)};
    app->playLocalTracks(tracks);
    PlaybackEngine &engine = app->playbackEngine();
    ASSERT_TRUE(wait([&] {
        return engine.currentTrack() && engine.currentTrack()->title == u"Three"_s
            && engine.playbackState() == PlaybackState::playing;
    })) << "the track after the one that cannot play plays";
    EXPECT_EQ(LogCapture::matching(u"Could not play Noise: "_s).size(), 1);
    EXPECT_EQ(engine.playbackErrorMessage(), QString()) << "the notice of Noise ends when Three sounds";
    ASSERT_TRUE(wait([&] { return engine.playbackState() == PlaybackState::paused; }, 5000)) << "the end of the queue";
    EXPECT_EQ(app->queueManager().currentTrack()->title, u"Three"_s);
    EXPECT_EQ(settings().lastPlayQueue.currentTrackID, std::optional<QString>(three));
    EXPECT_TRUE(LogCapture::matching(u"Retrying playback"_s).isEmpty());
}

// Past ten tracks in a row that cannot be played the queue stops going on: a station would
// otherwise refill from its server for ever. A track that got ready and then failed made no
// sound and counts; only a track whose position moved starts the count again.
TEST_F(PlaybackFailuresTest, TheQueueStopsGoingOnAfterTenTracksInARowCannotPlay)
{
    AppSettings stored;
    stored.mediaSource = ActiveMediaSource::local;
    storeProfile(u"local-files"_s, stored);
    start();
    QList<MediaTrack> tracks;
    for (int i = 1; i <= 14; ++i)
        tracks.append(localTrack(QStringLiteral("t%1").arg(i)));
    app->playLocalTracks(tracks);
    PlaybackEngine &engine = app->playbackEngine();
    failCurrentTrack(); // t1
    ASSERT_EQ(engine.currentTrack()->title, u"t2"_s);
    waitUntilIdle();
    platform->completePlayability();
    waitUntilIdle();
    currentItem()->setStatus(PlayerItemStatus::readyToPlay);
    waitUntilIdle();
    platform->player->tick(2);
    waitUntilIdle();
    ASSERT_EQ(engine.playbackState(), PlaybackState::playing);
    for (int i = 2; i <= 11; ++i)
        failCurrentTrack();
    EXPECT_EQ(engine.currentTrack()->title, u"t11"_s) << "t2 to t11 failed in a row: it stops on the tenth";
    EXPECT_EQ(app->queueManager().currentTrack()->title, u"t11"_s);
    EXPECT_EQ(engine.playbackState(), PlaybackState::paused);
    EXPECT_EQ(LogCapture::matching(u"Stopped after 10 tracks in a row could not be played"_s).size(), 1);
}

// The count is of one run of the queue: a queue the user starts after nine failures in a row
// goes on past its own first unplayable track.
TEST_F(PlaybackFailuresTest, AQueueTheUserStartsCountsItsUnplayableTracksAfresh)
{
    AppSettings stored;
    stored.mediaSource = ActiveMediaSource::local;
    storeProfile(u"local-files"_s, stored);
    start();
    PlaybackEngine &engine = app->playbackEngine();
    const auto tracksNamed = [&](const QString &prefix, int count) {
        QList<MediaTrack> tracks;
        for (int i = 1; i <= count; ++i)
            tracks.append(localTrack(prefix + QString::number(i)));
        return tracks;
    };
    struct Case {
        const char *name;
        std::function<void(const QList<MediaTrack> &)> play;
    };
    const QList<Case> cases{
        {"files played", [&](const QList<MediaTrack> &tracks) { app->playLocalTracks(tracks); }},
        {"a play request", [&](const QList<MediaTrack> &tracks) { app->queueManager().playTracks(tracks); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.play(tracksNamed(u"gone-"_s + QString::fromLatin1(c.name), 10));
        for (int i = 1; i <= 9; ++i)
            failCurrentTrack();
        ASSERT_EQ(engine.currentTrack()->title, u"gone-"_s + QString::fromLatin1(c.name) + u"10"_s);
        const QList<MediaTrack> album = tracksNamed(u"album-"_s + QString::fromLatin1(c.name), 3);
        c.play(album);
        failCurrentTrack();
        EXPECT_EQ(engine.currentTrack()->title, album.at(1).title) << "the album goes on past its first track";
        EXPECT_EQ(app->queueManager().currentQueueIndex(), 1);
    }
    EXPECT_TRUE(LogCapture::matching(u"Stopped after"_s).isEmpty());
}

class ServerLossTest : public PlaybackFailuresTest {
protected:
    ServerLossTest()
    {
        server.onOk(u"getAlbumList2"_s, {{"albumList2", QJsonObject{}}});
        server.onOk(u"getPlaylists"_s, {{"playlists", QJsonObject{}}});
        server.onOk(u"getGenres"_s, {{"genres", QJsonObject{}}});
        AppSettings stored;
        stored.mediaSource = ActiveMediaSource::navidrome;
        stored.navidromeConfig = {u"Home"_s, server.baseURL().toString(), std::nullopt, u"alice"_s};
        storeProfile(u"navidrome-home"_s, stored);
        storeSecret(u"navidrome.home"_s, u"s3cret"_s);
    }
    void SetUp() override
    {
        start();
        ASSERT_TRUE(wait([&] { return !app->libraryStore().isLoadingLibrary(); }));
        song.id = u"s1"_s;
        song.title = u"Song"_s;
        song.durationMilliseconds = 180000;
        song.streamURL = QUrl(server.baseURL().toString() + u"/rest/stream?id=s1"_s);
    }
    // The song plays, then its server stops answering: stall recovery runs its course.
    void loseTheServer()
    {
        app->queueManager().playTracks({song});
        ASSERT_TRUE(wait([&] { return app->playbackEngine().currentTrack().has_value() && platform->player; }));
        platform->player->setStalled(true);
        advance(4 * StallWatchdog::rebuildDelayMs);
        ASSERT_TRUE(app->playbackEngine().isWaitingForConnection());
    }
    const std::optional<LibraryLoadError> &banner() const { return app->libraryStore().libraryLoadError(); }

    FakeSubsonicServer server{u"alice"_s, u"s3cret"_s};
    MediaTrack song;
};

TEST_F(ServerLossTest, TheBannerShowsAtOnceAndRetryResumesTheTrack)
{
    loseTheServer();
    ASSERT_TRUE(banner());
    EXPECT_EQ(banner()->message, u"Could not connect to the server."_s);
    EXPECT_EQ(banner()->recoveryActions,
              (QList<LibraryLoadError::RecoveryAction>{LibraryLoadError::RecoveryAction::retry,
                                                       LibraryLoadError::RecoveryAction::dismiss}));
    EXPECT_EQ(app->statusLine(), u"Could not connect to the server."_s);
    EXPECT_EQ(app->playbackEngine().playbackState(), PlaybackState::paused);

    // Retry while the server still fails: the library load fails, the track is not tried.
    server.on(u"getAlbumList2"_s, [](const FakeSubsonicServer::Request &) { return FakeSubsonicServer::Reply(503); });
    app->libraryStore().refreshCurrentLibraryContent();
    ASSERT_TRUE(wait([&] { return !app->libraryStore().isLoadingLibrary(); }));
    EXPECT_TRUE(banner());
    EXPECT_TRUE(platform->playabilityLoads.isEmpty());

    // Retry once the server is back: the library reaches it, and the track is tried at once.
    server.onOk(u"getAlbumList2"_s, {{"albumList2", QJsonObject{}}});
    app->libraryStore().refreshCurrentLibraryContent();
    ASSERT_TRUE(wait([&] { return !platform->playabilityLoads.isEmpty(); }));
    platform->player->setStalled(false);
    platform->completePlayability();
    waitUntilIdle();
    EXPECT_FALSE(app->playbackEngine().isWaitingForConnection());
    EXPECT_EQ(platform->player->currentItem()->url(), song.streamURL);
    static_cast<FakePlayerItem *>(platform->player->currentItem().get())->setStatus(PlayerItemStatus::readyToPlay);
    waitUntilIdle();
    EXPECT_EQ(app->playbackEngine().playbackState(), PlaybackState::playing);
    EXPECT_FALSE(banner());
}

TEST_F(ServerLossTest, TheServerAnsweringAgainResumesTheTrackAndTakesTheBannerAway)
{
    for (const bool bannerReplaced : {false, true}) {
        SCOPED_TRACE(bannerReplaced ? "another error shown meanwhile" : "its own banner");
        loseTheServer();
        if (bannerReplaced)
            app->libraryStore().setLibraryLoadError(
                LibraryLoadError(PlexAPIError(PlexAPIError::Case::invalidResponse)));
        advance(ConnectionWatch::intervalMs);
        ASSERT_EQ(platform->playabilityLoads.size(), 1);
        platform->player->setStalled(false);
        platform->completePlayability();
        waitUntilIdle();
        EXPECT_FALSE(app->playbackEngine().isWaitingForConnection());
        EXPECT_EQ(app->playbackEngine().playbackState(), PlaybackState::buffering);
        EXPECT_EQ(banner().has_value(), bannerReplaced) << "only the banner of the lost connection goes";
        app->playbackEngine().stopPlayback();
        app->libraryStore().setLibraryLoadError(std::nullopt);
    }
}

} // namespace
