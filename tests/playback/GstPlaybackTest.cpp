#include "EngineTestSupport.h"
#include "NoSoundOutput.h"
#include "fakes/FakeLoudnessService.h"
#include "fakes/FakeNowPlayingCenter.h"
#include "fakes/LoopbackAudioServer.h"
#include "fakes/TestAudio.h"
#include "fakes/WaitUntil.h"
#include "listening/ContinuousSignal.h"
#include "listening/SampleMatch.h"
#include "platform/GstMediaPlatform.h"
#include "platform/GstStartup.h"

#include <QAbstractEventDispatcher>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <QFileInfo>
#include <QProcess>
#include <cmath>
#include <cstring>
#include <tuple>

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

    // GStreamer starts on a thread of its own and, in the suite's fresh home, first builds its
    // plugin registry: that is the program's start, not what these tests time.
    void SetUp() override
    {
        ASSERT_TRUE(waitUntil([] { return isGstreamerReady(); }, 120000)) << "GStreamer did not start";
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
    std::shared_ptr<GstMediaPlatform> platform
        = std::make_shared<GstMediaPlatform>(Clock::system(), QString::fromLatin1(kSink));
    RecordingDelegate delegate;
    std::vector<QCoro::Task<>> tasks;
};

TEST_F(GstPlaybackTest, EveryCodecLoadsAheadAndKnowsItsLength)
{
    const QStringList names{"tone.wav",  "tone.mp3",     "tone.flac",    "tone.ogg",
                            "tone.opus", "tone.aac.m4a", "tone.alac.m4a"};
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
    EXPECT_TRUE(std::any_of(server.requests.begin(), server.requests.end(), [](const auto &request) {
        return request.range.startsWith("bytes=") && request.range != "bytes=0-";
    })) << "the seek asked for a later byte range";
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
    // without ranges cannot seek: the seek is refused at once and the completion says so, once.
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
    writer.start("sh",
                 {"-c",
                  QStringLiteral("exec 3>'%3'; head -c %1 '%2' >&3; exec sleep 30").arg(44 + 48000).arg(wav, fifo)});
    ASSERT_TRUE(writer.waitForStarted());

    auto player = platform->makePlayer(platform->makeItem(QUrl::fromLocalFile(fifo)), 1.0f);
    player->play();
    EXPECT_TRUE(waitUntil([&] { return player->timeControlStatus() == TimeControlStatus::playing; }));
    EXPECT_TRUE(waitUntil([&] {
        return player->timeControlStatus() == TimeControlStatus::waitingToPlayAtSpecifiedRate;
    })) << "the watchdog notices the frozen position";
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
        waitUntilIdle();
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
    ASSERT_TRUE(waitUntil(
        [&] { return engine.player()->timeControlStatus() == TimeControlStatus::waitingToPlayAtSpecifiedRate; }, 15000))
        << "the stalled stream makes the player wait";
    waitUntilIdle();
    const double stalledAt = engine.playbackPosition();
    EXPECT_GT(stalledAt, 1.0);

    server.stallAfterBytes = -1;
    const auto *stalledItem = engine.player()->currentItem().get();
    advance(8000);
    EXPECT_EQ(engine.playbackState(), PlaybackState::buffering);
    EXPECT_EQ(LogCapture::matching("Retrying playback for Title stall after buffering stalled (attempt 1/3)").size(),
              1);
    EXPECT_NE(engine.player()->currentItem().get(), stalledItem);
    ASSERT_TRUE(waitUntil([&] { return engine.playbackState() == PlaybackState::playing; }));
    ASSERT_TRUE(waitUntil([&] { return engine.logicalPlaybackAnchor().has_value(); }));
    EXPECT_NEAR(engine.logicalPlaybackAnchor()->playerPositionSeconds, stalledAt, 0.3) << "resumed where it stalled";
}

// Tracks that cannot be played at all: none hangs at 0:00. Each stops within seconds, names
// the track, is reported to the queue once (the queue then goes on), shows as paused to the
// desktop, and is neither rebuilt nor, as the next track, loaded ahead again and again.
TEST_F(GstPlaybackTest, UnplayableTracksStopWithinSecondsAndAreNotTriedAgain)
{
    const QString noise = audio.makeCorrupt("noise.mp3");
    // The stream header of a FLAC file cut short: its first frames follow a broken STREAMINFO.
    const QByteArray flac = TestAudio::read(audio.make("whole.flac", 1.0, 8000));
    ASSERT_GT(flac.size(), 100);
    const QString cutHeader = QFileInfo(noise).absolutePath() + "/cut-header.flac";
    {
        QFile file(cutHeader);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(flac.left(20) + flac.mid(60));
    }
    const QString deleted = audio.make("deleted.wav", 1.0, 8000);
    server.addFile("/broken.flac", flac, "audio/flac");
    server.answerWith("/broken.flac", 500);
    struct Case {
        const char *name;
        QUrl url;
    };
    const Case cases[] = {
        {"random bytes", QUrl::fromLocalFile(noise)},
        {"cut FLAC header", QUrl::fromLocalFile(cutHeader)},
        {"deleted after it was queued", QUrl::fromLocalFile(deleted)},
        {"HTTP 404", server.url("/missing.flac?X-Plex-Token=secret-token")},
        {"HTTP 500", server.url("/broken.flac?X-Plex-Token=secret-token")},
    };
    ASSERT_TRUE(QFile::remove(deleted));
    ManualClock clock; // the engine's timers: a rebuild could only come from them
    auto center = std::make_shared<FakeNowPlayingCenter>();
    PlaybackEngine engine(context, platform, clock, center);
    RecordingDelegate queue;
    engine.setDelegate(&queue);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture::clear();
        queue.failed = 0;
        const MediaTrack track = trackAt(c.name, c.url, 1000);
        playTrack(engine, track);
        ASSERT_TRUE(waitUntil([&] { return queue.failed > 0; }, 5000)) << "the failure shows within seconds";
        waitUntilIdle();
        EXPECT_EQ(queue.failed, 1);
        EXPECT_EQ(queue.finished, 0);
        EXPECT_EQ(engine.playbackState(), PlaybackState::paused);
        EXPECT_EQ(center->state, NowPlayingPlaybackState::paused) << "the desktop is not told Playing";
        EXPECT_EQ(engine.playbackErrorMessage(), PlaybackEngine::couldNotPlayMessage(track.title));
        EXPECT_FALSE(engine.hasBufferingRetryTimer());
        clock.advance(60000);
        waitUntilIdle();
        EXPECT_TRUE(LogCapture::matching("Retrying playback").isEmpty());
        EXPECT_EQ(engine.playbackState(), PlaybackState::paused);

        // As the next track: one load ahead, then neither retries nor a fresh load when the
        // queue names it again.
        const MediaTrack next = trackAt(QStringLiteral("%1 next").arg(c.name), c.url, 1000);
        engine.prebufferNextTrack(next);
        ASSERT_TRUE(waitUntil([&] { return !LogCapture::matching("Prebuffer next track failed").isEmpty(); }, 5000));
        clock.advance(NextTrackPrebuffer::retryDelayMs * NextTrackPrebuffer::maximumAttempts);
        engine.prebufferNextTrack(next);
        waitUntil([] { return false; }, 300);
        EXPECT_EQ(LogCapture::matching("Prebuffer next track failed").size(), 1);
        EXPECT_FALSE(engine.prebufferedTrackID());
        for (const QString &line : LogCapture::lines()) {
            EXPECT_FALSE(line.contains("secret-token")) << line.toStdString();
            EXPECT_FALSE(line.contains("127.0.0.1")) << line.toStdString();
        }
        engine.stopPlayback();
    }
}

// The server goes away mid-track and comes back: stall recovery runs its rebuilds, gives up,
// says the server cannot be reached, and the track resumes where it stopped once it answers.
TEST_F(GstStallTest, ServerThatVanishesIsWaitedForAndTheTrackResumesAtItsPosition)
{
    server.addFile("/away.wav", TestAudio::read(audio.make("away.wav", 10.0, 8000)), "audio/wav");
    server.bytesPerSecond = 40000; // a little faster than it plays: the download goes on
    RecordingDelegate queue;
    engine.setDelegate(&queue);
    playTrack(engine, trackAt("away", server.url("/away.wav"), 10000));
    ASSERT_TRUE(waitUntil([&] { return engine.playbackState() == PlaybackState::playing; }));
    ASSERT_TRUE(waitUntil([&] { return engine.playbackPosition() >= 2; }, 15000));
    server.vanish();
    ASSERT_TRUE(waitUntil(
        [&] {
            waitUntilIdle();
            const auto item = engine.player()->currentItem();
            return item->status() == PlayerItemStatus::failed
                || engine.player()->timeControlStatus() == TimeControlStatus::waitingToPlayAtSpecifiedRate;
        },
        15000))
        << "the player notices";
    waitUntilIdle();
    const double stoppedAt = engine.playbackPosition();
    for (int rebuild = 1; rebuild <= 3; ++rebuild) {
        advance(StallWatchdog::rebuildDelayMs);
        EXPECT_EQ(engine.bufferingRetryCount(), rebuild);
        // Nothing answers: the fresh item fails on the connection, it is not a track that cannot play.
        ASSERT_TRUE(waitUntil([&] { return engine.player()->currentItem()->status() == PlayerItemStatus::failed; }));
        waitUntilIdle();
        EXPECT_EQ(engine.player()->currentItem()->failure(), PlayerItemFailure::connection);
        EXPECT_EQ(queue.failed, 0);
    }
    advance(StallWatchdog::rebuildDelayMs);
    EXPECT_EQ(queue.lostConnections, 1);
    EXPECT_EQ(engine.playbackState(), PlaybackState::paused);
    EXPECT_EQ(engine.playbackErrorMessage(), "Could not connect to the server.");

    ASSERT_TRUE(server.comeBack());
    engine.retryLostConnection();
    ASSERT_TRUE(waitUntil(
        [&] {
            waitUntilIdle();
            return queue.restoredConnections == 1 && engine.playbackState() == PlaybackState::playing;
        },
        15000));
    ASSERT_TRUE(waitUntil([&] { return engine.logicalPlaybackAnchor().has_value(); }));
    EXPECT_NEAR(engine.logicalPlaybackAnchor()->mediaPositionSeconds, stoppedAt, 0.01);
    EXPECT_NEAR(engine.player()->currentTimeSeconds(), stoppedAt, 0.5) << "resumed where it stopped";
    EXPECT_EQ(engine.playbackErrorMessage(), QString());
}

// A sink that cannot reach its sound server fails the item as having no output; the engine
// pauses with the message instead of rebuilding an item that cannot sound either.
TEST_F(GstStallTest, SinkWithoutItsSoundServerPausesPlaybackWithAMessage)
{
    const QByteArray previous = qgetenv("PULSE_SERVER");
    qputenv("PULSE_SERVER", "unix:/nonexistent/lunavo/native");
    auto pulse = std::make_shared<GstMediaPlatform>(clock, QStringLiteral("pulsesink"));
    {
        PlaybackEngine unheard(context, pulse, clock);
        playTrack(unheard, trackAt("a", QUrl::fromLocalFile(audio.make("a.wav", 1.0, 8000)), 1000));
        ASSERT_TRUE(waitUntil([&] { return unheard.playbackState() == PlaybackState::paused; }));
        const auto item = unheard.player()->currentItem();
        EXPECT_EQ(item->status(), PlayerItemStatus::failed);
        EXPECT_EQ(item->failure(), PlayerItemFailure::noSoundOutput);
        EXPECT_EQ(unheard.playbackErrorMessage(), "No sound output is available.");
        EXPECT_FALSE(unheard.hasBufferingRetryTimer());
        EXPECT_FALSE(unheard.isPlaybackRequested());
        clock.advance(StallWatchdog::rebuildDelayMs);
        waitUntilIdle();
        EXPECT_EQ(unheard.player()->currentItem(), item) << "nothing is rebuilt";
        EXPECT_TRUE(LogCapture::matching("Retrying playback").isEmpty());
    }
    if (previous.isNull())
        qunsetenv("PULSE_SERVER");
    else
        qputenv("PULSE_SERVER", previous);
}

// Where no output opens, GStreamer's automatic choice settles for a sink that plays into
// nothing, and says nothing: the item notices, fails as having no output and goes no further.
TEST_F(GstPlaybackTest, DesktopOutputThatSettlesForNothingFailsTheItem)
{
    NoSoundOutput noOutput;
    GstMediaPlatform desktop(Clock::system()); // the output the program plays through
    auto player = desktop.makePlayer(desktop.makeItem(QUrl::fromLocalFile(audio.make("unheard.wav", 1.0, 8000))), 1.0f);
    const auto item = player->currentItem();
    int ends = 0;
    QObject::connect(item.get(), &PlayerItem::didPlayToEndTime, [&] { ++ends; });
    player->play();
    ASSERT_TRUE(waitUntil([&] { return item->status() == PlayerItemStatus::failed; }));
    EXPECT_EQ(item->failure(), PlayerItemFailure::noSoundOutput);
    EXPECT_EQ(item->errorMessage(), "No sound output is available.");
    waitUntil([] { return false; }, 1500); // the length of the track
    EXPECT_EQ(ends, 0) << "a track nobody hears does not play to its end";
    EXPECT_EQ(player->timeControlStatus(), TimeControlStatus::paused);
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
    ASSERT_TRUE(waitUntil(
        [&] { return engine.playbackState() == PlaybackState::playing && engine.resolvedPlaybackDuration(); }));
    EXPECT_NEAR(engine.playbackDuration(), 2.0, 0.1);
    EXPECT_EQ(server.requestCount("/b.wav"), requestsForB) << "no second connection for the prebuffered track";
}

// The system clock, except that the length lookup's time-out never falls due. On a loaded
// machine the pipeline may take longer than the time-out to report a length; the lookup then
// rightly opens the stream again, which is not what a test of the ordinary path wants to see.
class NoDurationTimeoutClock : public Clock {
public:
    qint64 monotonicMs() const override { return Clock::system().monotonicMs(); }
    QDateTime now() const override { return Clock::system().now(); }
    TimerId schedule(qint64 delayMs, std::function<void()> callback) override
    {
        if (delayMs == DurationResolver::timeoutMs)
            return kHeldBack;
        return Clock::system().schedule(delayMs, std::move(callback));
    }
    void cancel(TimerId id) override
    {
        if (id != kHeldBack)
            Clock::system().cancel(id);
    }

private:
    static constexpr TimerId kHeldBack = ~TimerId(0);
};

TEST_F(GstPlaybackTest, EveryTrackOpensItsStreamOnceWhetherStartedDirectlyOrPrebuffered)
{
    NoDurationTimeoutClock clock;
    // A second connection per track doubles the server's work, and where it transcodes, the
    // transcoding. The length comes from the backend, else from the playing pipeline.
    // Ogg is the exception the pipeline makes itself: its demuxer asks for the last pages
    // to learn the length, but it never reads the stream from the start a second time.
    const QStringList names{"tone.wav", "tone.mp3", "tone.flac", "tone.ogg"};
    for (const QString &name : names) {
        const QByteArray bytes = TestAudio::read(audio.make(name, 2.0, 8000));
        ASSERT_FALSE(bytes.isEmpty()) << name.toStdString();
        const bool ogg = name.endsWith(".ogg");
        for (const bool prebuffered : {false, true}) {
            for (const bool withLength : {true, false}) {
                const QString path = QStringLiteral("/%1-%2-%3").arg(prebuffered).arg(withLength).arg(name);
                SCOPED_TRACE(path.toStdString());
                server.addFile(path, bytes, "application/octet-stream");
                const MediaTrack track
                    = trackAt(path, server.url(path), withLength ? std::optional<qint64>(2000) : std::nullopt);
                PlaybackEngine engine(context, platform, clock);
                if (prebuffered) {
                    engine.prebufferNextTrack(track);
                    ASSERT_TRUE(waitUntil([&] { return engine.prebufferedTrackID() == track.id; }));
                }
                playTrack(engine, track);
                ASSERT_TRUE(waitUntil([&] { return engine.playbackState() == PlaybackState::playing; }));
                if (withLength || !ogg) {
                    ASSERT_TRUE(waitUntil([&] { return engine.resolvedPlaybackDuration().has_value(); }));
                    EXPECT_NEAR(engine.playbackDuration(), 2.0, 0.25);
                }
                waitUntil([&] { return engine.playbackPosition() >= 1.5; }, 3000);
                const auto fromTheStart
                    = std::count_if(server.requests.begin(), server.requests.end(), [&](const auto &request) {
                          return request.path == path && (request.range.isEmpty() || request.range == "bytes=0-");
                      });
                EXPECT_EQ(fromTheStart, 1);
                if (!ogg) {
                    EXPECT_EQ(server.requestCount(path), 1);
                }
                engine.stopPlayback();
            }
        }
    }
}

// The longest gap between the beats of a 10 ms main-thread timer while `during` runs and
// the loop turns for `ms` more.
qint64 longestMainThreadGap(const std::function<void()> &during, int ms)
{
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    qint64 longest = 0;
    QTimer beat;
    QObject::connect(&beat, &QTimer::timeout, [&] {
        longest = std::max(longest, clock.elapsed() - last);
        last = clock.elapsed();
    });
    beat.start(10);
    during();
    waitUntil([] { return false; }, ms);
    return std::max(longest, clock.elapsed() - last);
}

TEST_F(GstPlaybackTest, SlowServerNeverHoldsTheMainThreadWhenLookupsAndItemsAreDropped)
{
    // The server runs on the main thread: anything there that waits for the stream waits
    // for ever. It sends a trickle, so every source is in the middle of a read.
    server.addFile("/slow.mp3", TestAudio::read(audio.make("slow.mp3", 4.0, 8000)), "audio/mpeg");
    server.bytesPerSecond = 400;
    std::vector<CancelToken> lookups;
    std::vector<std::unique_ptr<Player>> players;
    for (int i = 0; i < 3; ++i) {
        players.push_back(platform->makePlayer(platform->makeItem(server.url("/slow.mp3")), 1.0f));
        players.back()->play();
    }
    const qint64 gap = longestMainThreadGap(
        [&] {
            for (int i = 0; i < 3; ++i) {
                lookups.emplace_back();
                platform->loadDuration(platform->makeItem(server.url("/slow.mp3")), true, lookups.back(),
                                       [](MediaPlatform::DurationResult) {
                                           ADD_FAILURE() << "a cancelled lookup answered";
                                       });
            }
            waitUntil([] { return false; }, 300);
            for (CancelToken &lookup : lookups)
                lookup.cancel();
            players.clear();
        },
        700);
    // A held main thread waits seconds (until a source gives up); a busy machine, far less.
    EXPECT_LT(gap, 500) << "the main-thread timer was held up";
}

// Output of the sink written as raw 16-bit samples to `file`: what a listener would hear.
QString recordingSink(const QString &file)
{
    return QStringLiteral(
               "audioconvert ! audio/x-raw,format=S16LE ! filesink sync=true buffer-mode=unbuffered location=%1")
        .arg(file);
}

// Largest sample value among the first `frames` stereo frames of a recording.
int peakOfFirstFrames(const QString &file, int frames)
{
    const QByteArray bytes = TestAudio::read(file).left(frames * 4);
    int peak = 0;
    for (qsizetype i = 0; i + 1 < bytes.size(); i += 2)
        peak = std::max(peak, std::abs(int(qint16(quint8(bytes[i]) | (quint8(bytes[i + 1]) << 8)))));
    return peak;
}

TEST_F(GstPlaybackTest, VolumeHoldsFromTheFirstSampleForEveryWayAnItemStarts)
{
    const QByteArray wav = TestAudio::read(audio.make("level.wav", 1.0));
    server.addFile("/level.wav", wav, "audio/wav");
    QTemporaryDir recordings;
    // What the first frames sound like at full volume.
    int fullScale = 0;
    {
        const QString file = recordings.filePath("full");
        GstMediaPlatform recording(Clock::system(), recordingSink(file));
        auto player = recording.makePlayer(recording.makeItem(server.url("/level.wav")), 1.0f);
        player->play();
        ASSERT_TRUE(waitUntil([&] { return player->currentTimeSeconds() > 0.3; }));
        fullScale = peakOfFirstFrames(file, 2048);
    }
    ASSERT_GT(fullScale, 10000);
    enum class Start { prebuffered, direct, rebuilt };
    const std::pair<const char *, Start> cases[]
        = {{"prebuffered", Start::prebuffered}, {"direct", Start::direct}, {"rebuilt", Start::rebuilt}};
    for (const auto &[name, start] : cases) {
        SCOPED_TRACE(name);
        const QString file = recordings.filePath(name);
        auto recording = std::make_shared<GstMediaPlatform>(Clock::system(), recordingSink(file));
        const MediaTrack track = trackAt(name, server.url("/level.wav"), 1000);
        PlaybackEngine engine(context, recording, Clock::system());
        engine.setPlaybackVolume(0.1);
        std::unique_ptr<Player> player;
        if (start == Start::rebuilt) {
            // The engine rebuilds by giving its player a fresh item: the player's volume holds.
            player = platform->makePlayer(platform->makeItem(server.url("/level.wav")), 0.1f);
            player->play();
            ASSERT_TRUE(waitUntil([&] { return player->timeControlStatus() == TimeControlStatus::playing; }));
            player->replaceCurrentItem(recording->makeItem(server.url("/level.wav")));
            player->play();
            ASSERT_TRUE(waitUntil([&] { return player->currentTimeSeconds() > 0.3; }));
        } else {
            if (start == Start::prebuffered) {
                engine.prebufferNextTrack(track);
                ASSERT_TRUE(waitUntil([&] { return engine.prebufferedTrackID() == track.id; }));
            }
            playTrack(engine, track);
            ASSERT_TRUE(waitUntil([&] { return engine.playbackState() == PlaybackState::playing; }));
            ASSERT_TRUE(waitUntil([&] { return engine.player()->currentTimeSeconds() > 0.3; }));
        }
        const int peak = peakOfFirstFrames(file, 2048);
        EXPECT_GT(peak, 0) << "nothing was recorded";
        EXPECT_NEAR(peak, fullScale / 10, fullScale / 50) << "the first 2048 frames are at the volume asked for";
        engine.stopPlayback();
        player.reset();
    }
}

// The queue as the application runs it: each finished track moves on to the next, after
// `advanceDelayMs` (the queue's own work); after the last one it pauses at the end.
class AdvancingQueue : public RecordingDelegate {
public:
    AdvancingQueue(QList<MediaTrack> tracks, int advanceDelayMs)
        : m_tracks(std::move(tracks)), m_delayMs(advanceDelayMs)
    {
    }
    void playbackEngineDidFinishTrack(PlaybackEngine *engine) override
    {
        RecordingDelegate::playbackEngineDidFinishTrack(engine);
        QTimer::singleShot(m_tracks.isEmpty() ? 0 : m_delayMs, this, [this, engine] {
            if (m_tracks.isEmpty()) {
                engine->pauseAtEndOfQueue();
                return;
            }
            engine->setCurrentTrack(m_tracks.takeFirst());
            tasks.push_back(engine->playCurrentTrack());
        });
    }
    std::vector<QCoro::Task<>> tasks;

private:
    QList<MediaTrack> m_tracks;
    int m_delayMs;
};

// A next track shorter than the hand-over's lead, or than the time the queue takes to move
// on, ends while it is still the item started ahead of its turn. It is heard once, and its
// end still moves the queue on, once.
TEST_F(GstPlaybackTest, ShortNextTrackIsHeardOnce)
{
    QTemporaryDir recordings;
    const QString first = audio.make("first.wav", 1.0);
    struct Case {
        double seconds;
        int advanceDelayMs;
    };
    const Case cases[] = {{0.03, 0}, {0.2, 300}, {0.3, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(
            QStringLiteral("%1 s, queue moves on after %2 ms").arg(c.seconds).arg(c.advanceDelayMs).toStdString());
        // Every item's output appends to one file, and nothing rewinds it: all that was heard.
        QFile recordingFile(recordings.filePath(QString::number(c.seconds)));
        ASSERT_TRUE(recordingFile.open(QIODevice::WriteOnly | QIODevice::Append));
        auto recording = std::make_shared<GstMediaPlatform>(
            Clock::system(),
            QStringLiteral("audioconvert ! audio/x-raw,format=S16LE,channels=2,rate=44100 ! fdsink sync=true fd=%1")
                .arg(recordingFile.handle()));
        const MediaTrack a = trackAt("a", QUrl::fromLocalFile(first), 1000);
        const MediaTrack b
            = trackAt("b", QUrl::fromLocalFile(audio.make(QStringLiteral("short-%1.wav").arg(c.seconds), c.seconds)),
                      qint64(c.seconds * 1000));
        {
            PlaybackEngine engine(context, recording, Clock::system());
            AdvancingQueue queue({b}, c.advanceDelayMs);
            engine.setDelegate(&queue);
            playTrack(engine, a);
            engine.prebufferNextTrack(b);
            ASSERT_TRUE(waitUntil([&] { return engine.prebufferedTrackID() == std::optional<QString>("b"); }));
            ASSERT_TRUE(waitUntil([&] { return queue.finished >= 2; }, 5000));
            waitUntil([] { return false; }, 800); // a second playing of b would be recorded here
            EXPECT_EQ(queue.finished, 2);
            EXPECT_EQ(engine.playbackState(), PlaybackState::paused);
            engine.stopPlayback();
        }
        waitUntil([] { return false; }, 100); // the pipelines let go of the file off the main thread
        const double heard = double(QFileInfo(recordingFile.fileName()).size()) / 4 / 44100;
        EXPECT_NEAR(heard, 1.0 + c.seconds, 0.01) << "seconds recorded";
    }
}

// A track replaced while it plays fades out instead of playing on under the next one: what it
// still sends keeps its own volume, not the next track's, and ends in silence. Here the next
// track never sounds (its server sends nothing), so all that is recorded after the change is
// the tail.
TEST_F(GstPlaybackTest, ReplacedTrackSoundsOutAtItsOwnVolume)
{
    QTemporaryDir recordings;
    QFile recordingFile(recordings.filePath("tail"));
    ASSERT_TRUE(recordingFile.open(QIODevice::WriteOnly | QIODevice::Append));
    auto recording = std::make_shared<
        GstMediaPlatform>(Clock::system(),
                          QStringLiteral(
                              "audioconvert ! audio/x-raw,format=S16LE,channels=2,rate=44100 ! fdsink sync=true fd=%1")
                              .arg(recordingFile.handle()));
    auto loudness = std::make_shared<LoudnessService>();
    loudness->gains.insert(QStringLiteral("quiet"), -20.0f); // factor 0.1
    loudness->gains.insert(QStringLiteral("loud"), 0.0f); // factor 1
    context.setMediaService(loudness);
    server.addFile("/loud.wav", TestAudio::read(audio.make("loud.wav", 3.0)), "audio/wav");
    server.stallAfterBytes = 0;
    {
        PlaybackEngine engine(context, recording, Clock::system());
        engine.setLoudnessLevelingEnabled(true);
        playTrack(engine, trackAt("quiet", QUrl::fromLocalFile(audio.make("quiet.wav", 3.0)), 3000));
        ASSERT_TRUE(waitUntil([&] { return engine.player() && engine.player()->currentTimeSeconds() > 0.5; }));
        const qint64 before = QFileInfo(recordingFile.fileName()).size();
        playTrack(engine, trackAt("loud", server.url("/loud.wav"), 3000));
        waitUntil([] { return false; }, 800);
        const QByteArray heard = TestAudio::read(recordingFile.fileName());
        const auto peak = [](const QByteArray &bytes) {
            int value = 0;
            for (qsizetype i = 0; i + 1 < bytes.size(); i += 2)
                value = std::max(value, std::abs(int(qint16(quint8(bytes[i]) | (quint8(bytes[i + 1]) << 8)))));
            return value;
        };
        const int quiet = peak(heard.left(before));
        const QByteArray tail = heard.mid(before);
        ASSERT_GT(quiet, 1000);
        ASSERT_GE(tail.size(), 8);
        EXPECT_LT(tail.size(), 44100 * 4 / 4) << "the replaced track went on sounding";
        EXPECT_LT(peak(tail), quiet * 3 / 2) << "its tail sounded at the next track's volume";
        EXPECT_LT(peak(tail.right(8)), quiet / 20) << "it stopped without fading out";
        engine.stopPlayback();
    }
    waitUntil([] { return false; }, 100); // the pipelines let go of the file off the main thread
}

// Play after the queue paused at its end plays the last track again; when it ends again the
// queue hears of it and pauses at the end again, instead of the engine showing it playing on
// in silence.
TEST_F(GstPlaybackTest, LastTrackPlayedAgainEndsPausedAgain)
{
    PlaybackEngine engine(context, platform, Clock::system());
    AdvancingQueue queue({}, 0);
    engine.setDelegate(&queue);
    playTrack(engine, trackAt("again", QUrl::fromLocalFile(audio.make("again.wav", 0.5)), 500));
    ASSERT_TRUE(
        waitUntil([&] { return queue.finished == 1 && engine.playbackState() == PlaybackState::paused; }, 5000));
    engine.togglePlayback();
    ASSERT_TRUE(waitUntil([&] { return engine.player()->currentTimeSeconds() < 0.4; }, 5000)) << "it starts over";
    EXPECT_TRUE(
        waitUntil([&] { return queue.finished == 2 && engine.playbackState() == PlaybackState::paused; }, 5000));
    EXPECT_EQ(engine.playbackPosition(), engine.playbackDuration());
    waitUntil([] { return false; }, 300); // a repeated end would arrive here
    EXPECT_EQ(queue.finished, 2);
}

TEST_F(GstPlaybackTest, StreamWithoutRangesIsNotOfferedForSeekingAndPlaysOn)
{
    server.addFile("/noranges.wav", TestAudio::read(audio.make("noranges.wav", 4.0, 8000)), "audio/wav");
    server.supportsRanges = false;
    PlaybackEngine engine(context, platform, Clock::system());
    playTrack(engine, trackAt("noranges", server.url("/noranges.wav"), 4000));
    ASSERT_TRUE(waitUntil([&] { return engine.playbackState() == PlaybackState::playing; }));
    ASSERT_TRUE(waitUntil([&] { return engine.player()->currentTimeSeconds() > 0.5; }));
    EXPECT_TRUE(engine.resolvedPlaybackDuration());
    EXPECT_FALSE(engine.canSeek()) << "the answer offered no byte ranges";
    engine.seekToProgress(0.75);
    EXPECT_FALSE(engine.pendingSeekProgress()) << "refused at once, the slider stays with the position";
    waitUntil([] { return false; }, 500);
    EXPECT_EQ(engine.player()->currentItem()->status(), PlayerItemStatus::readyToPlay);
    EXPECT_EQ(engine.playbackState(), PlaybackState::playing);
    EXPECT_FALSE(engine.canSeek());
    EXPECT_FALSE(engine.logicalPlaybackAnchor());
    const double position = engine.player()->currentTimeSeconds();
    EXPECT_GT(position, 0.9);
    EXPECT_LT(position, 2.5) << "it plays on from where it was";
    EXPECT_EQ(server.requestCount("/noranges.wav"), 1);
}

// A continuous stereo signal (a sine on the left, two tones on the right) as 16-bit frames:
// cut anywhere, the pieces played one after the other must give it back whole.
struct Signal {
    static constexpr int kRate = 44100;
    static qint16 left(qint64 frame)
    {
        return qint16(std::lround(12000 * std::sin(2 * M_PI * 441.3 * double(frame) / kRate)));
    }
    static qint16 right(qint64 frame)
    {
        const double t = double(frame) / kRate;
        return qint16(std::lround(8000 * std::sin(2 * M_PI * 97.1 * t) + 5000 * std::sin(2 * M_PI * 1234.5 * t)));
    }
    // Frames [from, to) as a 16-bit stereo WAV.
    static QByteArray wav(qint64 from, qint64 to)
    {
        QByteArray data;
        for (qint64 frame = from; frame < to; ++frame)
            for (const qint16 value : {left(frame), right(frame)})
                data.append(char(value & 0xff)).append(char((value >> 8) & 0xff));
        const auto le32 = [](quint32 v) {
            const char bytes[] = {char(v & 0xff), char((v >> 8) & 0xff), char((v >> 16) & 0xff), char(v >> 24)};
            return QByteArray(bytes, 4);
        };
        const auto le16 = [](quint16 v) {
            const char bytes[] = {char(v & 0xff), char(v >> 8)};
            return QByteArray(bytes, 2);
        };
        return QByteArray("RIFF") + le32(36 + data.size()) + "WAVEfmt " + le32(16) + le16(1) + le16(2) + le32(kRate)
            + le32(kRate * 4) + le16(4) + le16(16) + "data" + le32(data.size()) + data;
    }
};

// A recording sink in 32-bit float at the signal's rate: no dither, no rounding.
QString floatRecordingSink(int fd)
{
    return QStringLiteral("audioconvert ! audio/x-raw,format=F32LE,channels=2,rate=44100 ! fdsink sync=true fd=%1")
        .arg(fd);
}

QList<float> floatsOf(const QString &file)
{
    const QByteArray bytes = TestAudio::read(file);
    QList<float> values(bytes.size() / 4);
    std::memcpy(values.data(), bytes.constData(), values.size() * 4);
    return values;
}

// The largest change between two neighbouring frames of one channel.
double largestStep(const QList<float> &samples, qsizetype fromFrame = 0)
{
    double step = 0;
    for (qsizetype i = fromFrame * 2 + 2; i < samples.size(); ++i)
        step = std::max(step, double(std::abs(samples[i] - samples[i - 2])));
    return step;
}

// Plays `items` one after the other the way the engine does: each next one loaded ahead and
// named as the next item, made current when the one before has ended. Returns once the last ended.
bool playInTurn(GstMediaPlatform &platform, const QStringList &paths)
{
    std::vector<std::shared_ptr<PlayerItem>> items;
    int loaded = 0;
    for (const QString &path : paths) {
        items.push_back(platform.makeItem(QUrl::fromLocalFile(path)));
        platform.loadPlayability(items.back(), 1.0f, CancelToken(),
                                 [&](std::optional<QString> error) { loaded += error ? 1000 : 1; });
    }
    if (!waitUntil([&] { return loaded >= int(items.size()); }) || loaded != int(items.size()))
        return false;
    auto player = platform.makePlayer(items.front(), 1.0f);
    std::size_t current = 0;
    std::function<void()> follow = [&] {
        QObject::connect(
            items[current].get(), &PlayerItem::didPlayToEndTime, player.get(),
            [&] {
                if (++current == items.size())
                    return;
                player->replaceCurrentItem(items[current]);
                player->setNextItem(current + 1 < items.size() ? items[current + 1] : nullptr);
                follow();
            },
            Qt::SingleShotConnection);
    };
    follow();
    player->setNextItem(items.size() > 1 ? items[1] : nullptr);
    player->play();
    const bool ended = waitUntil([&] { return current == items.size(); }, 10000);
    player->pause();
    return ended;
}

// The next item's first sample follows the current one's last in the one output stream: the
// recording is the signal itself, every frame once, in order, cut where the files were cut
// (only the very start fades in from silence). A track of 0.05 s is heard whole too.
TEST_F(GstPlaybackTest, NextItemJoinsTheCurrentOneAtTheExactSample)
{
    struct Case {
        const char *name;
        const char *extension;
        QList<qint64> cuts; // frames of the signal where one file ends and the next begins
    };
    const Case cases[] = {
        {"WAV at odd frames", "wav", {13331, 27457, 44101}},
        {"FLAC at odd frames", "flac", {13331, 27457, 44101}},
        {"a track of 0.05 s after a longer one", "wav", {20001, 22206, 35003}},
    };
    const qsizetype fadeFrames = Signal::kRate / 100;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        QStringList paths;
        qint64 from = 0;
        for (const qint64 to : c.cuts) {
            const QString wav = dir.filePath(QStringLiteral("%1.wav").arg(to));
            QFile file(wav);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(Signal::wav(from, to));
            file.close();
            QString path = wav;
            if (QLatin1String(c.extension) != QLatin1String("wav")) {
                path = dir.filePath(QStringLiteral("%1.%2").arg(to).arg(c.extension));
                ASSERT_EQ(runCommand("sox", {wav, path}), QString());
            }
            paths.append(path);
            from = to;
        }
        QFile recording(dir.filePath("recording"));
        ASSERT_TRUE(recording.open(QIODevice::WriteOnly | QIODevice::Append));
        {
            GstMediaPlatform recorder(Clock::system(), floatRecordingSink(recording.handle()));
            ASSERT_TRUE(playInTurn(recorder, paths));
        }
        waitUntil([] { return false; }, 200); // the output lets go of the file off the main thread
        const QList<float> heard = floatsOf(recording.fileName());
        ASSERT_EQ(heard.size() / 2, c.cuts.last()) << "frames recorded: none lost, none doubled";
        qsizetype wrong = 0;
        qsizetype firstWrong = -1;
        for (qsizetype frame = fadeFrames; frame < c.cuts.last(); ++frame) {
            const bool same = std::abs(heard[frame * 2] - Signal::left(frame) / 32768.0f) < 1e-6f
                && std::abs(heard[frame * 2 + 1] - Signal::right(frame) / 32768.0f) < 1e-6f;
            if (!same && wrong++ == 0)
                firstWrong = frame;
        }
        EXPECT_EQ(wrong, 0) << "first wrong frame " << firstWrong;
    }
}

// A change of rate and channels between tracks joins without silence: the stream keeps one
// format, converting the item that differs.
TEST_F(GstPlaybackTest, NextItemOfAnotherRateAndChannelCountJoinsWithoutSilence)
{
    QTemporaryDir dir;
    const QString first = dir.filePath("first.wav");
    const QString source = dir.filePath("second-source.wav");
    for (const auto &[path, from, to] : {std::tuple{first, 0, 13331}, std::tuple{source, 13331, 30001}}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(Signal::wav(from, to));
    }
    const QString second = dir.filePath("second.wav");
    ASSERT_EQ(runCommand("sox", {source, "-r", "48000", "-c", "1", second}), QString());
    QFile recording(dir.filePath("recording"));
    ASSERT_TRUE(recording.open(QIODevice::WriteOnly | QIODevice::Append));
    {
        GstMediaPlatform recorder(Clock::system(), floatRecordingSink(recording.handle()));
        ASSERT_TRUE(playInTurn(recorder, {first, second}));
    }
    waitUntil([] { return false; }, 200);
    const QList<float> heard = floatsOf(recording.fileName());
    EXPECT_NEAR(double(heard.size() / 2), 30001.0, 64.0) << "frames recorded";
    // Around the join the sound goes on: no run of silent frames.
    qsizetype silentRun = 0;
    qsizetype longest = 0;
    for (qsizetype frame = 13331 - 2000; frame < std::min<qsizetype>(heard.size() / 2, 13331 + 2000); ++frame) {
        const bool silent = std::abs(heard[frame * 2]) < 1e-4f && std::abs(heard[frame * 2 + 1]) < 1e-4f;
        silentRun = silent ? silentRun + 1 : 0;
        longest = std::max(longest, silentRun);
    }
    EXPECT_LE(longest, 2) << "silent frames in a row at the join";
}

// Pause, play, a seek and a change of track fade the sound out and in: nowhere does the
// recording step further than the signal itself does (a cut would step by up to its whole
// height), and the track replaced never sounds under the new one.
TEST_F(GstPlaybackTest, UserActionsFadeInsteadOfCutting)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("signal.wav");
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(Signal::wav(0, 3 * Signal::kRate));
    }
    QFile recording(dir.filePath("recording"));
    ASSERT_TRUE(recording.open(QIODevice::WriteOnly | QIODevice::Append));
    QTemporaryDir reference;
    double ownStep = 0;
    {
        QFile whole(reference.filePath("whole"));
        ASSERT_TRUE(whole.open(QIODevice::WriteOnly | QIODevice::Append));
        GstMediaPlatform recorder(Clock::system(), floatRecordingSink(whole.handle()));
        ASSERT_TRUE(playInTurn(recorder, {path}));
        waitUntil([] { return false; }, 200);
        ownStep = largestStep(floatsOf(whole.fileName()), Signal::kRate / 100);
    }
    ASSERT_GT(ownStep, 0.01);
    {
        GstMediaPlatform recorder(Clock::system(), floatRecordingSink(recording.handle()));
        auto player = recorder.makePlayer(recorder.makeItem(QUrl::fromLocalFile(path)), 1.0f);
        const auto playFor = [&](double seconds) {
            const double until = player->currentTimeSeconds() + seconds;
            return waitUntil([&] { return player->currentTimeSeconds() >= until; });
        };
        player->play();
        ASSERT_TRUE(playFor(0.3));
        player->pause();
        ASSERT_TRUE(waitUntil([&] { return player->timeControlStatus() == TimeControlStatus::paused; }));
        waitUntil([] { return false; }, 200);
        player->play();
        ASSERT_TRUE(playFor(0.2));
        bool sought = false;
        player->seek(2.0, [&](bool finished) { sought = finished; });
        ASSERT_TRUE(waitUntil([&] { return sought; }));
        ASSERT_TRUE(playFor(0.2));
        player->replaceCurrentItem(recorder.makeItem(QUrl::fromLocalFile(path)));
        ASSERT_TRUE(waitUntil([&] { return player->currentTimeSeconds() > 0.2; }));
        player->pause();
        waitUntil([] { return false; }, 200);
    }
    waitUntil([] { return false; }, 200);
    const QList<float> heard = floatsOf(recording.fileName());
    ASSERT_GT(heard.size(), Signal::kRate);
    EXPECT_LE(largestStep(heard), ownStep * 1.5) << "the largest step against the signal's own";
}

// Streams keep sounding once the output went quiet: a stream started after the queue played
// to its end and paused, and a stream loaded ahead that Next moves to, both play on (the
// output takes their samples again) instead of waiting for ever.
TEST_F(GstPlaybackTest, StreamsSoundAfterTheQueueEndedPausedAndAfterNextToOneLoadedAhead)
{
    const QByteArray wav = TestAudio::read(audio.make("stream.wav", 1.0, 8000));
    for (const char *path : {"/first.wav", "/second.wav", "/third.wav"})
        server.addFile(path, wav, "audio/wav");
    auto player = platform->makePlayer(platform->makeItem(server.url("/first.wav")), 1.0f);
    bool ended = false;
    QObject::connect(player->currentItem().get(), &PlayerItem::didPlayToEndTime, player.get(), [&] { ended = true; });
    player->play();
    ASSERT_TRUE(waitUntil([&] { return ended && player->timeControlStatus() == TimeControlStatus::paused; }, 10000));
    waitUntil([] { return false; }, 300); // the output has sounded all it had and gone quiet

    const auto soundedPast = [&](const std::shared_ptr<PlayerItem> &item, double seconds) {
        return waitUntil(
            [&] {
                return player->currentItem() == item && player->timeControlStatus() == TimeControlStatus::playing
                    && player->currentTimeSeconds() >= seconds;
            },
            5000);
    };
    const auto second = platform->makeItem(server.url("/second.wav"));
    player->replaceCurrentItem(second);
    player->play();
    ASSERT_TRUE(soundedPast(second, 0.2)) << "the stream after the end of the queue sounds";

    const auto third = platform->makeItem(server.url("/third.wav"));
    player->setNextItem(third);
    ASSERT_TRUE(waitUntil([&] { return third->status() == PlayerItemStatus::readyToPlay; }));
    player->replaceCurrentItem(third);
    player->play();
    EXPECT_TRUE(soundedPast(third, 0.5)) << "the stream loaded ahead sounds after Next";
    EXPECT_LE(player->currentTimeSeconds(), 1.0);
    player->pause();
}

// An MP3 from ffmpeg's encoder is as long as its music, as one from lame is: its delay and
// padding are no part of the length the item and the length lookup give, and a seek to half
// that length lands in the middle of the music. Before, ffmpeg's file of 4.000 s was 4.049 s
// long to both, and the seek landed 24 ms late.
TEST_F(GstPlaybackTest, AnMp3IsAsLongAsItsMusicWhicheverEncoderMadeIt)
{
    using namespace listening;
    constexpr int kRate = 44100;
    const Audio signal = continuousSignal(kRate, 4.0);
    constexpr double kOneMillisecond = 0.001;
    for (const char *format : {"mp3-ffmpeg", "mp3"}) {
        SCOPED_TRACE(format);
        QTemporaryDir dir;
        const QString wav = dir.filePath("signal.wav");
        ASSERT_TRUE(writeWav(wav, signal, {0, signal.frames()}));
        const QString mp3 = encode(wav, QString::fromLatin1(format));
        ASSERT_FALSE(mp3.isEmpty()) << "could not encode (scripts/packages.txt lists lame and ffmpeg)";
        const QUrl url = QUrl::fromLocalFile(mp3);

        auto item = platform->makeItem(url);
        std::optional<std::optional<QString>> playable;
        platform->loadPlayability(item, 1.0f, CancelToken(), [&](std::optional<QString> error) { playable = error; });
        ASSERT_TRUE(waitUntil([&] { return playable.has_value(); }));
        ASSERT_EQ(*playable, std::nullopt);
        EXPECT_NEAR(item->durationSeconds(), 4.0, kOneMillisecond) << "the item's length";

        // A fresh item has no pipeline yet: the lookup goes through the discoverer.
        std::optional<MediaPlatform::DurationResult> looked;
        platform->loadDuration(platform->makeItem(url), true, CancelToken(),
                               [&](MediaPlatform::DurationResult result) { looked = result; });
        ASSERT_TRUE(waitUntil([&] { return looked.has_value(); }));
        ASSERT_FALSE(looked->error);
        EXPECT_NEAR(looked->seconds, 4.0, kOneMillisecond) << "the looked-up length";

        // Half the looked-up length, asked for before anything sounds: the first sound heard is
        // the middle of the signal.
        QFile recording(dir.filePath("recording"));
        ASSERT_TRUE(recording.open(QIODevice::WriteOnly));
        {
            GstMediaPlatform recorder(Clock::system(), floatRecordingSink(recording.handle()));
            auto played = recorder.makeItem(url);
            std::optional<std::optional<QString>> ready;
            recorder.loadPlayability(played, 1.0f, CancelToken(), [&](std::optional<QString> error) { ready = error; });
            ASSERT_TRUE(waitUntil([&] { return ready.has_value(); }));
            auto player = recorder.makePlayer(played, 1.0f);
            bool sought = false;
            player->seek(0.5 * looked->seconds, [&](bool finished) { sought = finished; });
            ASSERT_TRUE(waitUntil([&] { return sought; }));
            player->play();
            ASSERT_TRUE(waitUntil([&] { return player->currentTimeSeconds() >= 2.8; }));
            player->pause();
            waitUntil([] { return false; }, 200);
        }
        waitUntil([] { return false; }, 200); // the output lets go of the file off the main thread
        const QList<float> floats = floatsOf(recording.fileName());
        Audio heard{kRate, std::vector<float>(floats.begin(), floats.end())};
        std::int64_t firstSound = 0;
        while (firstSound < heard.frames() && std::abs(heard.at(firstSound, 0)) < 1e-3f
               && std::abs(heard.at(firstSound, 1)) < 1e-3f)
            ++firstSound;
        const TrackHeard later = locate(heard, signal, {kRate * 22 / 10, kRate * 25 / 10}, firstSound);
        ASSERT_TRUE(later.found) << "the music after the seek is not heard";
        const double landed = double(kRate * 22 / 10 - (later.start - firstSound)) / kRate;
        EXPECT_NEAR(landed, 2.0, kOneMillisecond) << "where the seek landed in the music";
    }
}

} // namespace
} // namespace lunavo::testing
