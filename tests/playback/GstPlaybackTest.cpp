#include "EngineTestSupport.h"
#include "fakes/LoopbackAudioServer.h"
#include "fakes/TestAudio.h"
#include "fakes/WaitUntil.h"
#include "platform/GstMediaPlatform.h"

#include <QAbstractEventDispatcher>
#include <QFileInfo>
#include <QProcess>
#include <cmath>

// The engine and the player layer on real GStreamer: tiny generated files played into a
// synchronised fakesink, from file URLs and from a loopback HTTP server.
namespace lunavo::testing {
namespace {

constexpr auto kSink = "fakesink sync=true";

MediaTrack trackAt(const QString &id, const QUrl &url, std::optional<qint64> durationMs = std::nullopt)
{
    MediaTrack track = makeTrack(id, durationMs, url.toString());
    track.streamURL = url;
    return track;
}

class GstPlaybackTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Bus watches and the discoverer deliver through the GLib main context.
        ASSERT_STREQ(QAbstractEventDispatcher::instance()->metaObject()->className(), "QEventDispatcherGlib");
    }

    void playTrack(PlaybackEngine &engine, const MediaTrack &track)
    {
        engine.setCurrentTrack(track);
        tasks.push_back(engine.playCurrentTrack());
    }

    LogCapture log;
    TestAudio audio;
    LoopbackAudioServer server;
    InMemoryKeyValueStore defaults;
    std::shared_ptr<SettingsStore> settings = std::make_shared<SettingsStore>(defaults);
    StoreContext context{nullptr, settings};
    std::shared_ptr<GstMediaPlatform> platform = std::make_shared<GstMediaPlatform>(Clock::system(), QString::fromLatin1(kSink));
    RecordingDelegate delegate;
    std::vector<QCoro::Task<>> tasks;
};

TEST_F(GstPlaybackTest, EveryCodecLoadsAheadAndKnowsItsLength)
{
    const QStringList names{"tone.wav", "tone.mp3", "tone.flac", "tone.ogg", "tone.opus", "tone.aac.m4a", "tone.alac.m4a"};
    for (const QString &name : names) {
        SCOPED_TRACE(name.toStdString());
        const QString path = audio.make(name, 1.0);
        ASSERT_FALSE(path.isEmpty()) << "could not generate the file";
        auto item = platform->makeItem(QUrl::fromLocalFile(path));
        std::optional<std::optional<QString>> playable;
        platform->loadPlayability(item, 1.0f, CancelToken(), [&](std::optional<QString> error) { playable = error; });
        ASSERT_TRUE(waitUntil([&] { return playable.has_value(); }));
        EXPECT_EQ(*playable, std::nullopt);
        EXPECT_EQ(item->status(), PlayerItemStatus::readyToPlay);

        std::optional<MediaPlatform::DurationResult> duration;
        // A fresh item has no pipeline yet: this one goes through the discoverer.
        platform->loadDuration(platform->makeItem(QUrl::fromLocalFile(path)), true, CancelToken(),
                               [&](MediaPlatform::DurationResult result) { duration = result; });
        ASSERT_TRUE(waitUntil([&] { return duration.has_value(); }));
        EXPECT_FALSE(duration->error);
        EXPECT_NEAR(duration->seconds, 1.0, 0.1);
    }
}

TEST_F(GstPlaybackTest, TrackPlaysToItsEndOnceFromFileAndHttp)
{
    const QString path = audio.make("end.wav", 1.0);
    server.addFile("/end.wav", TestAudio::read(path), "audio/wav");
    struct Case {
        const char *name;
        QUrl url;
        bool ranges;
    };
    const Case cases[] = {
        {"file", QUrl::fromLocalFile(path), true},
        {"http with ranges", server.url("/end.wav?X-Plex-Token=secret-token"), true},
        {"http without ranges", server.url("/end.wav?X-Plex-Token=secret-token"), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        server.supportsRanges = c.ranges;
        PlaybackEngine engine(context, platform, Clock::system());
        RecordingDelegate ends;
        engine.setDelegate(&ends);
        playTrack(engine, trackAt("end", c.url));
        ASSERT_TRUE(waitUntil([&] { return engine.playbackState() == PlaybackState::playing; }));
        ASSERT_TRUE(waitUntil([&] { return ends.finished > 0; }, 5000));
        waitUntil([] { return false; }, 300); // a repeated end would arrive here
        EXPECT_EQ(ends.finished, 1);
        ASSERT_TRUE(engine.resolvedPlaybackDuration());
        EXPECT_NEAR(engine.playbackDuration(), 1.0, 0.1);
    }
    for (const QString &line : LogCapture::lines())
        EXPECT_FALSE(line.contains("secret-token")) << line.toStdString();
}

TEST_F(GstPlaybackTest, SeekOverHttpWithRanges)
{
    server.addFile("/seek.wav", TestAudio::read(audio.make("seek.wav", 4.0, 8000)), "audio/wav");
    PlaybackEngine engine(context, platform, Clock::system());
    playTrack(engine, trackAt("seek", server.url("/seek.wav"), 4000));
    ASSERT_TRUE(waitUntil([&] { return engine.playbackState() == PlaybackState::playing && engine.canSeek(); }));
    engine.seekToProgress(0.5);
    EXPECT_EQ(engine.pendingSeekProgress(), 0.5);
    ASSERT_TRUE(waitUntil([&] { return !engine.pendingSeekProgress(); }));
    ASSERT_TRUE(engine.logicalPlaybackAnchor());
    EXPECT_NEAR(engine.player()->currentTimeSeconds(), 2.0, 0.3);
    EXPECT_TRUE(std::any_of(server.requests.begin(), server.requests.end(),
                            [](const auto &request) { return request.range.startsWith("bytes=") && request.range != "bytes=0-"; }))
        << "the seek asked for a later byte range";
}

TEST_F(GstPlaybackTest, LayerSeeksCompleteOnceWhetherQueuedOrRefused)
{
    server.addFile("/plain.wav", TestAudio::read(audio.make("plain.wav", 3.0, 8000)), "audio/wav");
    struct Case {
        const char *name;
        bool ranges;
        bool finished;
        double position;
    };
    // Asked before the item has loaded: held until it has, then carried out. A server
    // without ranges cannot seek (GStreamer then fails the item): the completion says so, once.
    const Case cases[] = {{"queued before loading", true, true, 2.0}, {"refused without ranges", false, false, 0.0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        server.supportsRanges = c.ranges;
        auto player = platform->makePlayer(platform->makeItem(server.url("/plain.wav")), 1.0f);
        if (!c.ranges) {
            ASSERT_TRUE(waitUntil([&] { return player->currentItem()->status() == PlayerItemStatus::readyToPlay; }));
        }
        QList<bool> completions;
        player->seek(2.0, [&](bool finished) { completions.append(finished); });
        ASSERT_TRUE(waitUntil([&] { return !completions.isEmpty(); }));
        waitUntil([] { return false; }, 200);
        EXPECT_EQ(completions, QList<bool>{c.finished});
        EXPECT_NEAR(player->currentTimeSeconds(), c.position, 0.05);
    }
}

TEST_F(GstPlaybackTest, SourceWithoutBufferingMessagesThatStopsDeliveringMakesThePlayerWait)
{
    // A named pipe fed with 1.5 s of audio and then held open: the file source posts no
    // buffering messages, so only the frozen position tells that the stream stalled.
    const QString wav = audio.make("pipe.wav", 5.0, 8000);
    const QString fifo = QFileInfo(wav).absolutePath() + "/stalling.wav";
    ASSERT_EQ(runCommand("mkfifo", {fifo}), QString());
    ASSERT_TRUE(QFileInfo::exists(fifo));
    QProcess writer;
    // The shell becomes the sleep that holds the pipe open, so killing it closes the pipe.
    writer.start("sh", {"-c", QStringLiteral("exec 3>'%3'; head -c %1 '%2' >&3; exec sleep 30").arg(44 + 48000).arg(wav, fifo)});
    ASSERT_TRUE(writer.waitForStarted());

    auto player = platform->makePlayer(platform->makeItem(QUrl::fromLocalFile(fifo)), 1.0f);
    player->play();
    EXPECT_TRUE(waitUntil([&] { return player->timeControlStatus() == TimeControlStatus::playing; }));
    EXPECT_TRUE(waitUntil([&] { return player->timeControlStatus() == TimeControlStatus::waitingToPlayAtSpecifiedRate; }))
        << "the watchdog notices the frozen position";
    EXPECT_GT(player->currentTimeSeconds(), 0.0);
    writer.kill();
    writer.waitForFinished();
    player.reset();
}

// Engine timers on a manual clock; the player itself runs in real time.
class GstStallTest : public GstPlaybackTest {
protected:
    void advance(qint64 ms)
    {
        clock.advance(ms);
        drain();
    }
    ManualClock clock;
    PlaybackEngine engine{context, platform, clock};
};

TEST_F(GstStallTest, StalledStreamShowsBufferingAndARebuildResumesAtThePosition)
{
    // 10 s of 8 kHz stereo 16-bit: 32000 bytes a second, sent a little faster than it plays so
    // that the player starts while the download goes on. The first answer stops after 7 s of
    // audio; the player then finds that nothing more arrives and waits.
    server.addFile("/stall.wav", TestAudio::read(audio.make("stall.wav", 10.0, 8000)), "audio/wav");
    server.bytesPerSecond = 40000;
    server.stallAfterBytes = 7 * 32000;
    playTrack(engine, trackAt("stall", server.url("/stall.wav"), 10000));
    ASSERT_TRUE(waitUntil([&] { return engine.playbackState() == PlaybackState::playing; }));
    ASSERT_TRUE(waitUntil([&] { return engine.playbackPosition() > 0; }, 15000));
    ASSERT_TRUE(waitUntil([&] { return engine.player()->timeControlStatus() == TimeControlStatus::waitingToPlayAtSpecifiedRate; }, 15000))
        << "the stalled stream makes the player wait";
    drain();
    const double stalledAt = engine.playbackPosition();
    EXPECT_GT(stalledAt, 1.0);

    server.stallAfterBytes = -1;
    const auto *stalledItem = engine.player()->currentItem().get();
    advance(8000);
    EXPECT_EQ(engine.playbackState(), PlaybackState::buffering);
    EXPECT_EQ(LogCapture::matching("Retrying playback for Title stall after buffering stalled (attempt 1/3)").size(), 1);
    EXPECT_NE(engine.player()->currentItem().get(), stalledItem);
    ASSERT_TRUE(waitUntil([&] { return engine.playbackState() == PlaybackState::playing; }));
    ASSERT_TRUE(waitUntil([&] { return engine.logicalPlaybackAnchor().has_value(); }));
    EXPECT_NEAR(engine.logicalPlaybackAnchor()->playerPositionSeconds, stalledAt, 0.3) << "resumed where it stalled";
}

TEST_F(GstStallTest, UnplayableStreamsEndInBufferingAfterThreeRebuilds)
{
    const QString corrupt = audio.makeCorrupt("corrupt.mp3");
    server.addFile("/corrupt.mp3", TestAudio::read(corrupt), "audio/mpeg");
    struct Case {
        const char *name;
        QUrl url;
    };
    const Case cases[] = {
        {"404", server.url("/missing.mp3?X-Plex-Token=secret-token")},
        {"corrupt file", QUrl::fromLocalFile(corrupt)},
        {"corrupt stream", server.url("/corrupt.mp3?X-Plex-Token=secret-token")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture::clear();
        playTrack(engine, trackAt(c.name, c.url, 3000));
        for (int rebuild = 0; rebuild <= 3; ++rebuild) {
            ASSERT_TRUE(waitUntil([&] { return engine.player()->currentItem()->status() == PlayerItemStatus::failed; }));
            drain();
            EXPECT_EQ(engine.playbackState(), PlaybackState::buffering);
            advance(8000);
        }
        EXPECT_EQ(engine.bufferingRetryCount(), 3);
        EXPECT_EQ(LogCapture::matching("Retrying playback").size(), 3);
        EXPECT_EQ(engine.playbackState(), PlaybackState::buffering);
        EXPECT_FALSE(engine.player()->currentItem()->errorMessage().isEmpty());

        // A failed prebuffer names the player's message, never the URL.
        engine.prebufferNextTrack(trackAt("next", c.url));
        ASSERT_TRUE(waitUntil([&] { return !LogCapture::matching("Prebuffer next track failed").isEmpty(); }));
        for (const QString &line : LogCapture::lines()) {
            EXPECT_FALSE(line.contains("secret-token")) << line.toStdString();
            EXPECT_FALSE(line.contains("127.0.0.1")) << line.toStdString();
        }
        engine.stopPlayback();
    }
}

TEST_F(GstPlaybackTest, PrebufferedNextItemStartsWithoutASecondConnection)
{
    const QByteArray wav = TestAudio::read(audio.make("next.wav", 2.0, 8000));
    server.addFile("/a.wav", wav, "audio/wav");
    server.addFile("/b.wav", wav, "audio/wav");
    PlaybackEngine engine(context, platform, Clock::system());
    playTrack(engine, trackAt("a", server.url("/a.wav")));
    ASSERT_TRUE(waitUntil([&] { return engine.playbackState() == PlaybackState::playing; }));
    engine.prebufferNextTrack(trackAt("b", server.url("/b.wav")));
    ASSERT_TRUE(waitUntil([&] { return engine.prebufferedTrackID() == std::optional<QString>("b"); }));
    const int requestsForB = server.requestCount("/b.wav");

    playTrack(engine, trackAt("b", server.url("/b.wav")));
    EXPECT_EQ(LogCapture::matching("Using prebuffered item for Title b").size(), 1);
    ASSERT_TRUE(waitUntil([&] { return engine.playbackState() == PlaybackState::playing && engine.resolvedPlaybackDuration(); }));
    EXPECT_NEAR(engine.playbackDuration(), 2.0, 0.1);
    EXPECT_EQ(server.requestCount("/b.wav"), requestsForB) << "no second connection for the prebuffered track";
}

} // namespace
} // namespace lunavo::testing
