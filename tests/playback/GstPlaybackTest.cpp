#include "GstPlaybackFixture.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>

// Loading, playing to the end, seeking and opening streams on real GStreamer, and a main
// thread that stays free while it does.
namespace lunavo::testing {
namespace {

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

} // namespace
} // namespace lunavo::testing
