/*
 * Measures what a profile with a long saved queue costs to encode, decode, hand over for saving
 * and write out. The same generated profile feeds all four benchmarks and is built before their
 * loops. The two that save use a settings file in a temporary directory and differ in where they
 * flush: after the loop, or in each iteration.
 */
#include "core/AppSettings.h"
#include "core/SettingsStore.h"
#include "platform/QSettingsKeyValueStore.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

using namespace lunavo;

namespace {

// A profile whose saved queue holds `count` tracks shaped like Plex queue items.
AppSettings profileWithQueue(int count)
{
    AppSettings settings;
    settings.mediaSource = ActiveMediaSource::plex;
    settings.server.selectedServerID = QStringLiteral("4f1c2d9e8a7b6c5d");
    settings.server.selectedLibraryID = QStringLiteral("3");
    for (int i = 0; i < count; ++i) {
        MediaTrack track;
        track.id = QString::number(100000 + i);
        track.playQueueItemID = QString::number(500000 + i);
        track.ratingKey = QString::number(20000 + i);
        // Twelve tracks share an album and 120 an artist, so i = 125 gives album key 3010 and
        // artist key 401. The artwork URL repeats within an album, while the stream URL differs
        // for each track.
        track.albumRatingKey = QString::number(3000 + i / 12);
        track.artistRatingKey = QString::number(400 + i / 120);
        track.durationMilliseconds = 180000 + i;
        track.title = QStringLiteral("Track number %1").arg(i);
        track.trackArtist = QStringLiteral("Some Artist %1").arg(i / 120);
        track.albumArtist = QStringLiteral("Some Artist %1").arg(i / 120);
        track.albumName = QStringLiteral("An Album Title %1").arg(i / 12);
        track.artworkURL = QUrl(
            QStringLiteral(
                "https://192-168-1-20.abc.plex.direct:32400/library/metadata/%1/thumb/1700000000?X-Plex-Token=secret")
                .arg(3000 + i / 12));
        track.trackNumber = i % 12 + 1;
        track.discNumber = 1;
        track.streamURL = QUrl(
            QStringLiteral(
                "https://192-168-1-20.abc.plex.direct:32400/library/parts/%1/1700000000/file.flac?X-Plex-Token=secret")
                .arg(90000 + i));
        // The queue stores the persisted form of a track, so the conversion is done here and not
        // in the timed encoding.
        settings.lastPlayQueue.tracks.append(PersistedPlayQueueTrack::fromMediaTrack(track));
    }
    // This is the id of the first generated track; with a count of 0 it would match none.
    settings.lastPlayQueue.currentTrackID = QStringLiteral("100000");
    return settings;
}

void BM_EncodeProfile(benchmark::State &state)
{
    const AppSettings settings = profileWithQueue(int(state.range(0)));
    for (auto _ : state) {
        QByteArray data = settings.encode();
        benchmark::DoNotOptimize(data);
    }
    // The label needs one more encoding, made after the loop and so not timed. The division drops
    // the remainder, giving whole KiB.
    state.SetLabel(std::to_string(settings.encode().size() / 1024) + " KiB");
}

void BM_DecodeProfile(benchmark::State &state)
{
    // Encoding happens once, before the loop, so that only decoding is timed.
    const QByteArray data = profileWithQueue(int(state.range(0))).encode();
    for (auto _ : state) {
        auto decoded = AppSettings::decode(data);
        benchmark::DoNotOptimize(decoded);
    }
}

// What one change of the settings costs the main thread with such a queue: encoding and
// handing the file's new content to the writer thread, which writes it meanwhile (coalescing
// the saves that arrive while it writes).
void BM_SaveMainThread(benchmark::State &state)
{
    // Declared first so that it is destroyed last: the directory is removed only after the store
    // and its backend are gone.
    QTemporaryDir dir;
    QSettingsKeyValueStore defaults(dir.filePath(QStringLiteral("Lunavo.conf")));
    SettingsStore store(defaults);
    store.switchProfile(QStringLiteral("plex-bench"));
    AppSettings settings = profileWithQueue(int(state.range(0)));
    for (auto _ : state) {
        // Flipping one flag makes each save differ from the one before, while the queue itself
        // stays the same.
        settings.lastPlayQueue.isShuffleEnabled = !settings.lastPlayQueue.isShuffleEnabled;
        store.setSettings(settings);
    }
    // Saves still outstanding are flushed after the loop, which keeps that cost out of this
    // figure.
    store.flush();
}

// One change all the way to the disk: what the last save costs when the application quits.
void BM_SaveAndFlush(benchmark::State &state)
{
    QTemporaryDir dir;
    QSettingsKeyValueStore defaults(dir.filePath(QStringLiteral("Lunavo.conf")));
    SettingsStore store(defaults);
    store.switchProfile(QStringLiteral("plex-bench"));
    AppSettings settings = profileWithQueue(int(state.range(0)));
    for (auto _ : state) {
        settings.lastPlayQueue.isShuffleEnabled = !settings.lastPlayQueue.isShuffleEnabled;
        store.setSettings(settings);
        // Flushing in each iteration leaves no later save for this one to be merged with, so every
        // change pays for its own write.
        store.flush();
    }
}

} // namespace

BENCHMARK(BM_EncodeProfile)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeProfile)->Arg(10000)->Unit(benchmark::kMillisecond);
// Real time is used for both saving benchmarks, because the CPU time measured by default leaves
// out the writer thread and waiting for the disk.
BENCHMARK(BM_SaveMainThread)->Arg(10000)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_SaveAndFlush)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();
