#include "EngineTestSupport.h"
#include "PrivateCacheHome.h"
#include "fakes/FakeNowPlayingCenter.h"
#include "fakes/LoopbackAudioServer.h"
#include "fakes/TestAudio.h"
#include "fakes/WaitUntil.h"
#include "playback/StallWatchdog.h"

#include <QDir>
#include <QFileInfo>
#include <cmath>

namespace lunavo::testing {
namespace {

class NowPlayingTest : public EngineFixture {
protected:
    NowPlayingTest() : EngineFixture(std::make_shared<FakeNowPlayingCenter>()) {}
    void play(const MediaTrack &track, bool makeReady = true)
    {
        EngineFixture::play(track);
        if (makeReady)
            ready();
    }
    // Gives the artwork task of the shown track the time to settle.
    static void settle(int ms = 50)
    {
        waitUntil([] { return false; }, ms);
        waitUntilIdle();
    }

    FakeNowPlayingCenter *center = static_cast<FakeNowPlayingCenter *>(nowPlayingCenter.get());
    TestAudio files;
    PrivateCacheHome cache;
};

TEST_F(NowPlayingTest, InformationFollowsTrackAndState)
{
    engine.stopPlayback();
    EXPECT_FALSE(center->info) << "placeholder metadata shows nothing";
    EXPECT_EQ(center->state, NowPlayingPlaybackState::stopped);

    MediaTrack track = makeTrack("a", std::nullopt);
    track.albumArtist = QStringLiteral("Album Artist");
    play(track, false);
    ASSERT_TRUE(center->info);
    EXPECT_EQ(center->info->title, "Title a");
    EXPECT_EQ(center->info->album, "Album");
    EXPECT_EQ(center->info->artist, "Album Artist");
    EXPECT_FALSE(center->info->durationSeconds) << "no duration while none is known";
    EXPECT_EQ(engine.playbackState(), PlaybackState::buffering);
    engine.togglePlayback();
    engine.togglePlayback(); // refreshes while buffering
    EXPECT_EQ(center->state, NowPlayingPlaybackState::playing) << "buffering shows as playing";
    EXPECT_EQ(center->info->playbackRate, 0.0);

    MediaTrack bare = makeTrack("b", 200000);
    play(bare);
    EXPECT_FALSE(center->info->artist);
    EXPECT_EQ(center->info->durationSeconds, 200);
    EXPECT_EQ(center->info->playbackRate, 1.0);
    EXPECT_EQ(center->info->trackID, "b");

    engine.resetForNewTrack();
    EXPECT_FALSE(center->info);
    EXPECT_EQ(center->state, NowPlayingPlaybackState::stopped);
}

TEST_F(NowPlayingTest, VolumeIsTheUsersFromTheStart)
{
    EXPECT_EQ(center->volume, 1.0) << "published before any track";
    engine.setPlaybackVolume(0.4);
    EXPECT_EQ(center->volume, 0.4);
    // Leveling changes what the player gets, not the volume the user set.
    settings->update([](AppSettings &s) { s.playback.loudnessLevelingEnabled = true; });
    play(makeTrack("a", 200000));
    EXPECT_EQ(center->volume, 0.4);
}

TEST_F(NowPlayingTest, MissingSoundOutputShowsAsPaused)
{
    play(makeTrack("a"));
    ASSERT_EQ(center->state, NowPlayingPlaybackState::playing);
    currentItem().failureKind = PlayerItemFailure::noSoundOutput;
    currentItem().setStatus(PlayerItemStatus::failed);
    waitUntilIdle();
    EXPECT_EQ(center->state, NowPlayingPlaybackState::paused);
    EXPECT_EQ(center->info->playbackRate, 0.0);
}

TEST_F(NowPlayingTest, RemoteCommandsReachTheDelegate)
{
    struct Case {
        PlaybackState state;
        RemoteCommand command;
        QString request; // empty: none
    };
    const Case cases[] = {
        {PlaybackState::playing, RemoteCommand::play, {}},
        {PlaybackState::buffering, RemoteCommand::play, {}},
        {PlaybackState::paused, RemoteCommand::play, "toggle"},
        {PlaybackState::stopped, RemoteCommand::play, "toggle"},
        {PlaybackState::paused, RemoteCommand::pause, {}},
        {PlaybackState::stopped, RemoteCommand::pause, {}},
        {PlaybackState::buffering, RemoteCommand::pause, "toggle"},
        {PlaybackState::playing, RemoteCommand::togglePlayPause, "toggle"},
        {PlaybackState::stopped, RemoteCommand::togglePlayPause, "toggle"},
        {PlaybackState::playing, RemoteCommand::nextTrack, "next"},
        {PlaybackState::playing, RemoteCommand::previousTrack, "previous"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.command) * 10 + int(c.state));
        delegate.requests.clear();
        engine.setPlaybackState(c.state);
        center->send(c.command);
        EXPECT_TRUE(delegate.requests.isEmpty()) << "handled later, never inside the command";
        waitUntilIdle();
        EXPECT_EQ(delegate.requests, c.request.isEmpty() ? QStringList() : QStringList{c.request});
    }
    center->send(RemoteCommand::changePlaybackPosition, 42.5);
    waitUntilIdle();
    EXPECT_EQ(delegate.requests.last(), "seek 42.5");
}

TEST_F(NowPlayingTest, ArtworkIsPublishedAsAPrivateFileOfTheShownTrack)
{
    const QString png = files.makeCorrupt("cover.png");
    {
        QFile file(png);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(64, 'x'));
    }
    const QString notImage = files.makeCorrupt("error.html");
    struct Case {
        const char *name;
        QString path;
        bool artwork;
        int failureLines;
    };
    const Case cases[] = {
        {"image", png, true, 0},
        {"not an image", notImage, false, 0},
        {"missing file", png + ".missing", false, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture::clear();
        MediaTrack track = makeTrack(c.name);
        track.artworkURL = QUrl::fromLocalFile(c.path);
        play(track);
        settle();
        EXPECT_EQ(center->info->artworkFile.has_value(), c.artwork);
        EXPECT_EQ(LogCapture::matching(QStringLiteral("Now playing artwork load failed for Title %1: ").arg(c.name))
                      .size(),
                  c.failureLines);
        if (c.artwork) {
            const QFileInfo file(center->info->artworkFile->toLocalFile());
            EXPECT_TRUE(file.exists());
            EXPECT_EQ(QFileInfo(file.absolutePath()).permissions() & (QFile::ReadGroup | QFile::ReadOther), 0)
                << "a private folder";
        }
    }

    // The next track's artwork replaces the file of the earlier one: the cache does not grow.
    // Files the engine did not write stay.
    MediaTrack first = makeTrack("first");
    first.artworkURL = QUrl::fromLocalFile(png);
    play(first);
    ASSERT_TRUE(center->info->artworkFile);
    const QString firstFile = center->info->artworkFile->toLocalFile();
    const QString folder = QFileInfo(firstFile).absolutePath();
    const QStringList strangers{"notes.txt", "cover.png", QString(64, 'A') + ".png"};
    for (const QString &name : strangers) {
        QFile stranger(folder + '/' + name);
        ASSERT_TRUE(stranger.open(QIODevice::WriteOnly));
    }
    MediaTrack second = makeTrack("second");
    second.artworkURL = QUrl::fromLocalFile(png);
    play(second);
    ASSERT_TRUE(center->info->artworkFile);
    const QFileInfo secondFile(center->info->artworkFile->toLocalFile());
    EXPECT_TRUE(secondFile.exists());
    EXPECT_FALSE(QFileInfo::exists(firstFile));
    QStringList expected = strangers + QStringList{secondFile.fileName()};
    expected.sort();
    EXPECT_EQ(secondFile.dir().entryList(QDir::Files, QDir::Name), expected);
}

TEST_F(NowPlayingTest, LateArtworkOfAnEarlierTrackIsDropped)
{
    // The server answers the headers and then holds the image back: the load is still under
    // way when the next track is shown.
    LoopbackAudioServer server;
    server.addFile("/slow.png", QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(64, 'x'), "image/png");
    server.stallAfterBytes = 0;
    MediaTrack first = makeTrack("a");
    first.artworkURL = server.url(QStringLiteral("/slow.png?X-Plex-Token=secret"));
    play(first);
    ASSERT_TRUE(waitUntil([&] { return server.requestCount("/slow.png") == 1; }));
    MediaTrack second = makeTrack("b"); // no artwork
    play(second);
    settle();
    EXPECT_FALSE(center->info->artworkFile);
    EXPECT_FALSE(engine.nowPlayingArtwork());
    EXPECT_TRUE(LogCapture::matching("Now playing artwork load failed").isEmpty());
}

// The desktop moves the position on by itself: it hears of a jump only as a seek, and only
// of a jump that happened.
TEST_F(NowPlayingTest, OnlyAFinishedSeekIsAnnounced)
{
    struct Case {
        const char *name;
        bool finished;
        std::vector<double> seeked;
    };
    const Case cases[] = {
        {"finished: the player is at the target", true, {100}},
        {"interrupted: the player stayed where it was", false, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        play(makeTrack(c.name, 200000));
        tick(10);
        center->seeked.clear();
        engine.seekToProgress(0.5);
        player().completeSeek(c.finished);
        waitUntilIdle();
        EXPECT_EQ(center->seeked, c.seeked);
    }
}

// While buffering the desktop shows playing at rate 0; the position it moved on before the
// stall showed, or by itself, is set right when buffering ends.
TEST_F(NowPlayingTest, EndOfBufferingAnnouncesTheRealPosition)
{
    enum class End { sound, pause, stop };
    struct Case {
        const char *name;
        End end;
        std::vector<double> seeked;
    };
    const Case cases[] = {
        {"sound again", End::sound, {12}},
        {"paused while buffering", End::pause, {10}},
        {"stopped", End::stop, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        play(makeTrack(c.name, 200000));
        tick(10);
        advance(StallWatchdog::progressWindowMs); // the desktop moves on; the player is stuck
        player().setStalled(true);
        waitUntilIdle();
        advance(StallWatchdog::graceMs);
        ASSERT_EQ(engine.playbackState(), PlaybackState::buffering);
        EXPECT_EQ(center->state, NowPlayingPlaybackState::playing);
        EXPECT_EQ(center->info->playbackRate, 0.0);
        center->seeked.clear();
        switch (c.end) {
        case End::sound:
            player().setStalled(false);
            player().tick(12);
            break;
        case End::pause: engine.togglePlayback(); break;
        case End::stop: engine.stopPlayback(); break;
        }
        waitUntilIdle();
        EXPECT_EQ(center->seeked, c.seeked);
        engine.stopPlayback(); // the next case starts on a player of its own
    }
}

// The desktop's volume goes where the panel's slider goes, bounded the same way.
TEST_F(NowPlayingTest, RemoteVolumeIsThePanelsVolume)
{
    struct Case {
        double asked;
        double set;
    };
    const Case cases[] = {{0.3, 0.3}, {1.7, 1.0}, {-0.5, 0.0}, {0.8, 0.8}, {std::nan(""), 0.0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.asked);
        center->send(RemoteCommand::changeVolume, c.asked);
        waitUntilIdle();
        EXPECT_EQ(engine.playbackVolume(), c.set);
        EXPECT_EQ(center->volume, c.set);
    }
    EXPECT_TRUE(delegate.requests.isEmpty());
}

} // namespace
} // namespace lunavo::testing
