#include "app/AppState.h"
#include "fakes/FakeMediaPlatform.h"
#include "fakes/InMemorySecretStore.h"
#include "platform/AudioDevices.h"
#include "platform/QSettingsKeyValueStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <ctime>

using namespace lunavo;
using namespace lunavo::testing;

namespace {

constexpr int kQueueLength = 50'000;

class NoOutputDevices final : public AudioDeviceList {
public:
    std::optional<QList<AudioOutputDevice>> loadOutputDevices() override { return QList<AudioOutputDevice>(); }
};

// CPU time of the calling (main) thread: what the event loop loses, whatever else the machine
// runs; the settings file itself is written on the store's own thread.
qint64 threadCpuNs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return qint64(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

void drain()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::sendPostedEvents();
}

// A music folder of 50,000 small files and a settings file whose local-files profile holds
// them as the saved queue, shaped like tracks the importer makes.
struct SavedLibrary {
    SavedLibrary()
    {
        QDir(folder.path()).mkpath(QStringLiteral("Music"));
        AppSettings settings;
        settings.mediaSource = ActiveMediaSource::local;
        for (int i = 0; i < kQueueLength; ++i) {
            const int album = i / 12;
            const QString path = folder.filePath(QStringLiteral("Music/Artist %1 - Album %2 - %3 Song number %4.flac")
                                                     .arg(album % 300).arg(album).arg(i % 12 + 1).arg(i));
            QFile file(path);
            file.open(QIODevice::WriteOnly);
            MediaTrack track;
            track.id = path;
            track.title = QStringLiteral("Song number %1").arg(i);
            track.trackArtist = QStringLiteral("Artist %1").arg(album % 300);
            track.albumArtist = track.trackArtist;
            track.albumName = QStringLiteral("Album %1").arg(album);
            track.durationMilliseconds = 180'000 + i;
            track.trackNumber = i % 12 + 1;
            track.discNumber = 1;
            track.artworkURL = QUrl::fromLocalFile(QDir::tempPath() + QStringLiteral("/LunavoLocalArtwork/%1.jpg").arg(i));
            track.streamURL = QUrl::fromLocalFile(path);
            settings.lastPlayQueue.tracks.append(PersistedPlayQueueTrack::fromMediaTrack(track));
        }
        settings.lastPlayQueue.currentTrackID = settings.lastPlayQueue.tracks.at(kQueueLength / 2).id;
        QSettingsKeyValueStore defaults(settingsFile());
        defaults.setString(QString::fromLatin1(SettingsStore::kActiveProfileKey), QStringLiteral("local-files"));
        defaults.setData(QString::fromLatin1(SettingsStore::kProfilePrefix) + QStringLiteral("local-files"), settings.encode());
        defaults.flush();
    }
    QString settingsFile() const { return folder.filePath(QStringLiteral("Lunavo.conf")); }

    QTemporaryDir folder;
};

SavedLibrary &savedLibrary()
{
    static SavedLibrary library;
    return library;
}

struct Launch {
    explicit Launch(KeyValueStore &defaults) : platform(std::make_shared<FakeMediaPlatform>(clock))
    {
        AppState::Environment environment(defaults, std::make_shared<InMemorySecretStore>());
        environment.clock = &clock;
        environment.mediaPlatform = platform;
        environment.audioDevices = std::make_shared<NoOutputDevices>();
        app = std::make_unique<AppState>(std::move(environment));
    }
    // Runs the preview's preparation until the engine holds the restored track.
    void awaitPreview()
    {
        // Sleeps (instead of spinning) while the worker thread reads the saved queue.
        while (app->queueManager().playbackQueue().isEmpty())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        while (!app->playbackEngine().currentTrack()) {
            platform->completePlayability();
            drain();
        }
    }

    ManualClock clock;
    std::shared_ptr<FakeMediaPlatform> platform;
    std::unique_ptr<AppState> app;
};

// Launch with the local source: the saved queue decoded, every file looked for (on a worker
// thread), the queue installed and the paused preview of its current track prepared. The
// argument says whether reading the settings file itself is part of the measure.
void BM_StartUpWithSavedQueue(benchmark::State &state)
{
    SavedLibrary &library = savedLibrary();
    const bool includeFileRead = state.range(0) != 0;
    for (auto _ : state) {
        QSettingsKeyValueStore defaults(library.settingsFile());
        if (!includeFileRead)
            defaults.string(QString::fromLatin1(SettingsStore::kActiveProfileKey));
        const qint64 start = threadCpuNs();
        Launch launch(defaults);
        launch.awaitPreview();
        state.SetIterationTime(double(threadCpuNs() - start) / 1e9);
        if (launch.app->queueManager().playbackQueue().size() != kQueueLength)
            state.SkipWithError("queue not restored");
        state.PauseTiming();
        launch.app.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_StartUpWithSavedQueue)->ArgName("withFileRead")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(8);

// One change of a 50,000-track queue through the queue manager, which saves it into the
// profile: main-thread time only (the file itself is written by the store's writer thread).
void BM_SaveAfterQueueChange(benchmark::State &state)
{
    SavedLibrary &library = savedLibrary();
    QSettingsKeyValueStore defaults(library.settingsFile());
    Launch launch(defaults);
    launch.awaitPreview();
    QueueManager &queue = launch.app->queueManager();
    const MediaTrack extra = queue.playbackQueue().first();
    for (auto _ : state) {
        const qint64 start = threadCpuNs();
        queue.appendLocalTracks({extra});
        state.SetIterationTime(double(threadCpuNs() - start) / 1e9);
        QList<MediaTrack> tracks = queue.playbackQueue();
        tracks.removeLast();
        queue.replacePlaybackQueue(tracks, queue.currentTrack()->id);
        defaults.flush();
    }
}
BENCHMARK(BM_SaveAfterQueueChange)->Unit(benchmark::kMillisecond)->UseManualTime();

// One drop in the queue list: an upcoming track of the 50,000 moved through the application
// state, which saves the queue. Main-thread time of the command and of the events it posts.
void BM_MoveAndSave(benchmark::State &state)
{
    SavedLibrary &library = savedLibrary();
    QSettingsKeyValueStore defaults(library.settingsFile());
    Launch launch(defaults);
    launch.awaitPreview();
    QueueManager &queue = launch.app->queueManager();
    const int current = queue.currentQueueIndex();
    int step = 0;
    qint64 worst = 0;
    for (auto _ : state) {
        const QList<MediaTrack> &order = queue.playbackQueue();
        const QString moved = order.at(current + 1 + (step * 7919) % (kQueueLength - current - 2)).id;
        const QString before = order.at(current + 1 + (step * 104729 + 13) % (kQueueLength - current - 2)).id;
        ++step;
        const qint64 start = threadCpuNs();
        launch.app->movePlayQueueTrack(moved, before);
        drain();
        const qint64 spent = threadCpuNs() - start;
        worst = std::max(worst, spent);
        state.SetIterationTime(double(spent) / 1e9);
    }
    defaults.flush();
    state.counters["worst_ms"] = double(worst) / 1e6;
}
BENCHMARK(BM_MoveAndSave)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(300);

} // namespace

