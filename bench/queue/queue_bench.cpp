/*
 * Times installing, advancing through and reordering a queue of 10,000 tracks. The queue manager
 * and playback engine run on a fake media platform, a manual clock and in-memory settings. Each
 * benchmark builds its own Rig and prepares its queue before the timed loop.
 */
#include "app/QueueManager.h"
#include "core/SettingsStore.h"
#include "core/StoreContext.h"
#include "fakes/FakeMediaPlatform.h"
#include "fakes/InMemoryKeyValueStore.h"
#include "playback/PlaybackEngine.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>
#include <random>

using namespace lunavo;
using namespace lunavo::testing;

namespace {

// Tracks shaped like a real library's: every field filled, tokenised stream and artwork URLs.
QList<MediaTrack> libraryTracks(int count)
{
    QList<MediaTrack> tracks;
    tracks.reserve(count);
    for (int i = 0; i < count; ++i) {
        MediaTrack track;
        track.id = QString::number(100000 + i);
        track.ratingKey = track.id;
        // Integer division groups the tracks, 12 to an album and 120 to an artist. Track i = 125
        // gets album key 5010, artist key 901 and, further down, track number 6.
        track.albumRatingKey = QString::number(5000 + i / 12);
        track.artistRatingKey = QString::number(900 + i / 120);
        track.durationMilliseconds = 180000 + i;
        track.title = QStringLiteral("Track number %1 of the long list").arg(i);
        track.trackArtist = QStringLiteral("Artist %1").arg(i / 120);
        track.albumArtist = track.trackArtist;
        track.albumName = QStringLiteral("Album %1").arg(i / 12);
        track.artworkURL
            = QUrl(QStringLiteral("http://192.168.1.20:32400/library/metadata/%1/thumb/1700000000?X-Plex-Token=abcdef")
                       .arg(*track.albumRatingKey));
        track.trackNumber = i % 12 + 1;
        track.discNumber = 1;
        track.streamURL
            = QUrl(QStringLiteral("http://192.168.1.20:32400/library/parts/%1/1700000000/file.flac?X-Plex-Token=abcdef")
                       .arg(i));
        tracks.append(track);
    }
    return tracks;
}

// Stands in for a running event loop, but delivers posted events only: timers and sockets are not
// served. The fixed number of rounds keeps it bounded.
void drain()
{
    for (int i = 0; i < 20; ++i)
        QCoreApplication::sendPostedEvents();
}

// The queue on the engine with the fake player layer, shuffling with a seeded generator.
struct Rig {
    // Members are built in this order and destroyed in reverse. The clock and the stores must come
    // before what refers to them, and the queue must go before the engine it points to.
    ManualClock clock;
    InMemoryKeyValueStore defaults;
    std::shared_ptr<SettingsStore> settings = std::make_shared<SettingsStore>(defaults);
    StoreContext context{nullptr, settings};
    std::shared_ptr<FakeMediaPlatform> platform = std::make_shared<FakeMediaPlatform>(clock);
    PlaybackEngine engine{context, platform, clock};
    std::mt19937_64 generator{42};
    // The distribution includes both ends, hence bound - 1: a bound of 10 draws 0 to 9. The bound
    // must be at least 1, since 0 would wrap round to the largest quint64. The lambda holds this,
    // so a Rig must stay where it was built.
    QueueManager queue{makeStoreQueueHost(context, &engine, nullptr), clock, [this](quint64 bound) {
                           return std::uniform_int_distribution<quint64>(0, bound - 1)(generator);
                       }};
};

void BM_InstallAndShuffle10000(benchmark::State &state)
{
    Rig rig;
    const QList<MediaTrack> tracks = libraryTracks(10000);
    // Restoring a two-track queue sets the shuffle flag before timing starts, so the loop pays
    // only for the full installs.
    rig.queue.restorePersistedQueue(tracks.mid(0, 2), std::nullopt, true); // shuffle on
    const QString kept = tracks.at(5000).id;
    for (auto _ : state) {
        rig.queue.replacePlaybackQueue(tracks, kept);
        benchmark::DoNotOptimize(rig.queue.playbackQueue().constData());
    }
    state.SetItemsProcessed(state.iterations() * tracks.size());
}
BENCHMARK(BM_InstallAndShuffle10000)->Unit(benchmark::kMillisecond);

// One advance: the index moves, the engine prepares and starts the next track, the one after
// it is prebuffered.
void BM_AdvanceThrough1000(benchmark::State &state)
{
    Rig rig;
    // Without artwork: the engine would fetch each track's artwork from the network.
    QList<MediaTrack> tracks = libraryTracks(10000);
    for (MediaTrack &track : tracks)
        track.artworkURL.reset();
    rig.queue.replacePlaybackQueue(tracks, std::nullopt);
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i) {
            rig.queue.advanceToNextTrack();
            // Events posted by this advance are delivered before the next one and count towards
            // its time.
            drain();
        }
        state.PauseTiming();
        // Each iteration uses up 1000 tracks, so without a new install the 10,000 would run out in
        // the tenth. The install, the emptying of the fake's records and the events they post all
        // stay outside the timing.
        rig.queue.replacePlaybackQueue(rig.queue.orderedPlaybackQueue(), std::nullopt);
        rig.platform->items.clear();
        rig.platform->playabilityLoads.clear();
        drain();
        state.ResumeTiming();
    }
    // An inverted rate is time divided by count, in seconds: 1000 advances in 0.05 s give 0.00005,
    // which the console prints as 50us.
    state.counters["per_advance_us"] = benchmark::Counter(double(state.iterations()) * 1000,
                                                          benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_AdvanceThrough1000)->Unit(benchmark::kMillisecond);

// One move of an upcoming track in a local queue: the lists are rebuilt and republished.
void BM_Move100In10000(benchmark::State &state)
{
    Rig rig;
    const QList<MediaTrack> tracks = libraryTracks(10000);
    rig.queue.replacePlaybackQueue(tracks, tracks.at(100).id);
    // The fixed seed repeats the same draws in each run. Both ends of the range count, so
    // positions start just after the current track at index 100 and stop at the last index. The
    // two draws of a move may coincide.
    std::mt19937 positions(7);
    std::uniform_int_distribution<int> upcoming(101, 9999);
    for (auto _ : state) {
        for (int i = 0; i < 100; ++i) {
            const QList<MediaTrack> &queue = rig.queue.playbackQueue();
            rig.queue.movePlayQueueTrack(queue.at(upcoming(positions)).id, queue.at(upcoming(positions)).id);
        }
    }
    state.counters["per_move_us"] = benchmark::Counter(double(state.iterations()) * 100,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Move100In10000)->Unit(benchmark::kMillisecond);

} // namespace
