/*
 * Measures what track changes and pauses cost the playback engine: time until the next track
 * plays, memory left behind, and timers armed while paused. Three of the benchmarks drive a Rig,
 * which joins the engine to real GStreamer and a loopback server and spins a local event loop
 * until playback is reported. The last one puts the engine on a fake platform and a manual clock,
 * so many switches can be made without waiting for sound. Apart from the switch time, results are
 * counters holding the difference between a reading taken after a warm-up or settling phase and
 * one taken at the end.
 */
#include "core/SettingsStore.h"
#include "core/StoreContext.h"
#include "fakes/FakeMediaPlatform.h"
#include "fakes/InMemoryKeyValueStore.h"
#include "fakes/LoopbackAudioServer.h"
#include "fakes/TestAudio.h"
#include "fakes/WaitUntil.h"
#include "platform/GstMediaPlatform.h"
#include "playback/PlaybackEngine.h"
#include "../support/LiveAllocations.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <benchmark/benchmark.h>
#include <unistd.h>

using namespace lunavo;
using namespace lunavo::testing;

namespace {

// Counts the timers armed on the system clock.
class CountingClock final : public Clock {
public:
    qint64 monotonicMs() const override { return Clock::system().monotonicMs(); }
    QDateTime now() const override { return Clock::system().now(); }
    TimerId schedule(qint64 delayMs, std::function<void()> callback) override
    {
        ++scheduled;
        return Clock::system().schedule(delayMs, std::move(callback));
    }
    void cancel(TimerId id) override { Clock::system().cancel(id); }
    // Goes up on every schedule and is not lowered by cancel, so a timer cancelled and armed again
    // counts twice. Readers compare two values instead of resetting it.
    int scheduled = 0;
};

// The engine on real GStreamer (synchronised fakesink) playing from a loopback server.
struct Rig {
    Rig()
    {
        server.addFile(QStringLiteral("/t.wav"), TestAudio::read(audio.make(QStringLiteral("t.wav"), 2.0, 8000)),
                       "audio/wav");
    }
    MediaTrack track(int n) const
    {
        MediaTrack track;
        track.id = QString::number(n);
        track.title = QStringLiteral("Track %1").arg(n);
        track.durationMilliseconds = 2000;
        // The query gives each track a URL of its own, while the path stays the one registered in
        // the constructor.
        track.streamURL = server.url(QStringLiteral("/t.wav?n=%1").arg(n));
        return track;
    }
    // Starts `track` and returns once the engine shows it playing; the time it took.
    qint64 switchTo(const MediaTrack &next)
    {
        QElapsedTimer elapsed;
        elapsed.start();
        engine.setCurrentTrack(next);
        auto task = engine.playCurrentTrack();
        QEventLoop loop;
        // With the loop as context object, the connection ends when the loop is destroyed, so the
        // lambda can't run later with a dangling reference to it.
        QObject::connect(&engine, &PlaybackEngine::playbackStateChanged, &loop, [&] {
            if (engine.playbackState() == PlaybackState::playing)
                loop.quit();
        });
        // Bounds the wait: if playing is never reported, the loop ends after 10 s and that time is
        // returned like any other.
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        // The state may already be playing before the connection was made; waiting then for a
        // change signal could last until the timeout.
        if (engine.playbackState() != PlaybackState::playing)
            loop.exec();
        return elapsed.nsecsElapsed();
    }
    void prebuffer(const MediaTrack &next)
    {
        engine.prebufferNextTrack(next);
        // Waiting here keeps the load out of the time that switchTo measures afterwards.
        waitUntil([&] { return engine.prebufferedTrackID() == next.id; });
    }

    // Declaration order matters from here on: the settings use defaults, the context uses
    // settings, and the engine uses the context, platform and clock. Destruction runs in reverse,
    // so the engine goes before everything it was given.
    TestAudio audio;
    LoopbackAudioServer server;
    InMemoryKeyValueStore defaults;
    std::shared_ptr<SettingsStore> settings = std::make_shared<SettingsStore>(defaults);
    StoreContext context{nullptr, settings};
    CountingClock clock;
    // With sync=true the sink keeps to the pipeline clock, so a track plays at its real pace
    // instead of being consumed as fast as it decodes.
    std::shared_ptr<GstMediaPlatform> platform
        = std::make_shared<GstMediaPlatform>(clock, QStringLiteral("fakesink sync=true"));
    PlaybackEngine engine{context, platform, clock};
};

// The second field of statm is the resident size in pages, so 25,600 pages of 4,096 bytes give 100
// MB. An unreadable file or a missing field gives 0.
double residentMegabytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return double(fields.value(1).toLongLong()) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// From playCurrentTrack() to the playing state for the next track; range(0) = prebuffered.
void BM_SwitchToPlaying(benchmark::State &state)
{
    Rig rig;
    const bool prebuffered = state.range(0) != 0;
    int n = 0;
    // Starts track 0 outside the measure, so the first measured switch, to track 1, already
    // replaces a track.
    rig.switchTo(rig.track(n));
    for (auto _ : state) {
        const MediaTrack next = rig.track(++n);
        if (prebuffered)
            rig.prebuffer(next);
        state.SetIterationTime(double(rig.switchTo(next)) / 1e9);
    }
    state.SetLabel(prebuffered ? "prebuffered" : "streamed directly");
}

// Resident memory growth over 200 track switches (every other one prebuffered).
void BM_TrackSwitchMemory(benchmark::State &state)
{
    Rig rig;
    for (auto _ : state) {
        int n = 0;
        for (; n < 20; ++n) // warm up the libraries' own caches
            rig.switchTo(rig.track(n));
        const double before = residentMegabytes();
        for (int i = 0; i < 200; ++i, ++n) {
            // Odd rounds prebuffer, so 100 of the 200 switches take each path.
            if (i % 2)
                rig.prebuffer(rig.track(n));
            rig.switchTo(rig.track(n));
        }
        rig.engine.stopPlayback();
        QCoreApplication::sendPostedEvents();
        state.counters["rss_growth_MB"] = residentMegabytes() - before;
    }
}

// Timers armed while the engine stays paused for 3 s after a track played.
void BM_PausedWakeups(benchmark::State &state)
{
    Rig rig;
    for (auto _ : state) {
        rig.switchTo(rig.track(1));
        rig.engine.togglePlayback();
        // The condition is never true, so this runs for its whole time limit.
        waitUntil([] { return false; }, 200); // let the pause settle
        const int before = rig.clock.scheduled;
        QEventLoop loop;
        // This timer belongs to Qt and does not pass through rig.clock, so the wait itself adds
        // nothing to the count.
        QTimer::singleShot(3000, &loop, &QEventLoop::quit);
        loop.exec();
        state.counters["timers_armed_while_paused"] = rig.clock.scheduled - before;
    }
}

// 1,000 track switches on the player layer's stand-in, each leaving a duration lookup and a
// prebuffer load unanswered: the switch abandons them, and what it abandons must end
// rather than wait for ever.
void BM_AbandonedWorkOverTrackSwitches(benchmark::State &state)
{
    InMemoryKeyValueStore defaults;
    auto settings = std::make_shared<SettingsStore>(defaults);
    StoreContext context{nullptr, settings};
    ManualClock clock;
    auto platform = std::make_shared<FakeMediaPlatform>(clock);
    PlaybackEngine engine{context, platform, clock};
    const auto track = [](int n) {
        MediaTrack track;
        track.id = QString::number(n);
        track.title = QStringLiteral("Track %1").arg(n);
        // Odd tracks come with a duration and even ones without: track 51 has 200,000 ms, track 50
        // has none.
        track.durationMilliseconds = n % 2 ? std::optional<qint64>(200000) : std::nullopt;
        track.streamURL = QUrl(QStringLiteral("http://127.0.0.1:1/t/%1").arg(n));
        return track;
    };
    const auto switchTo = [&](int n) {
        engine.setCurrentTrack(track(n));
        auto task = engine.playCurrentTrack();
        // The track prebuffered here is the one the next call makes current.
        engine.prebufferNextTrack(track(n + 1));
        clock.advance(100);
        QCoreApplication::sendPostedEvents();
        // The stand-in keeps what it was asked; the player layer would have dropped it.
        platform->items.clear();
        // Left in place, these lists would grow with the switches and show up as growth in both
        // counters.
        platform->durationLoads.clear();
        platform->playabilityLoads.clear();
    };
    for (auto _ : state) {
        int n = 0;
        for (; n < 50; ++n)
            switchTo(n);
        // The baseline follows 50 warm-up switches, so the growth covers tracks 50 to 1049.
        const auto blocks = lunavo::bench::liveAllocations();
        const double before = residentMegabytes();
        for (int i = 0; i < 1000; ++i, ++n)
            switchTo(n);
        engine.stopPlayback();
        QCoreApplication::sendPostedEvents();
        state.counters["live_blocks_growth"] = double(lunavo::bench::liveAllocations() - blocks);
        state.counters["rss_growth_MB"] = residentMegabytes() - before;
    }
}

} // namespace

BENCHMARK(BM_SwitchToPlaying)->Arg(1)->Arg(0)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);
// One iteration is enough, since the counter is assigned rather than summed and a further pass
// would overwrite it.
BENCHMARK(BM_TrackSwitchMemory)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PausedWakeups)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AbandonedWorkOverTrackSwitches)->Iterations(1)->Unit(benchmark::kMillisecond);
