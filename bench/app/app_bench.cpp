#include "app/AppState.h"
#include "support/LocalQueue.h"
#include "core/Worker.h"
#include "fakes/FakeMediaPlatform.h"
#include "fakes/InMemorySecretStore.h"
#include "platform/AudioDevices.h"
#include "platform/QSettingsKeyValueStore.h"
#include "shell/AppStatePanelViewStores.h"
#include "views/PanelViews.h"
#include "views/PlayQueueListModel.h"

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
        const QDir music(folder.filePath(QStringLiteral("Music")));
        QList<PersistedPlayQueueTrack> saved;
        saved.reserve(kQueueLength);
        for (int i = 0; i < kQueueLength; ++i)
            saved.append(PersistedPlayQueueTrack::fromMediaTrack(bench::makeLocalTrack(music, i)));
        settings.lastPlayQueue.tracks = std::move(saved);
        settings.lastPlayQueue.currentTrackID = settings.lastPlayQueue.tracks.at(kQueueLength / 2).id;
        QSettingsKeyValueStore defaults(settingsFile());
        defaults.setString(QString::fromLatin1(SettingsStore::kActiveProfileKey), QStringLiteral("local-files"));
        defaults.setData(QString::fromLatin1(SettingsStore::kProfilePrefix) + QStringLiteral("local-files"),
                         settings.encode());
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
BENCHMARK(BM_StartUpWithSavedQueue)
    ->ArgName("withFileRead")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(8);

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
// Argument backToBack 0: each drop after the previous save reached the file and the worker let
// go of the old lists, as drops made by hand come (a drag takes longer than a save); 1: drops
// back to back, each while the previous save is still being written. Argument panel 1: the
// panel's views over the application state, as the program runs them (without a screen): the
// drop comes from the queue list's drag model, and the list and the drag model take the change
// at the end of the event-loop turn, inside the measure.
void BM_MoveAndSave(benchmark::State &state)
{
    SavedLibrary &library = savedLibrary();
    const bool backToBack = state.range(0) != 0;
    const bool withPanel = state.range(1) != 0;
    QSettingsKeyValueStore defaults(library.settingsFile());
    Launch launch(defaults);
    launch.awaitPreview();
    std::unique_ptr<AppStatePanelViewStores> stores;
    std::unique_ptr<PanelViews> views;
    if (withPanel) {
        stores = std::make_unique<AppStatePanelViewStores>(*launch.app, launch.clock);
        views = std::make_unique<PanelViews>(stores.get(), LocalImportSource(), launch.clock);
    }
    const auto turn = [&] {
        drain();
        launch.clock.advance(0);
        drain();
    };
    turn();
    QueueManager &queue = launch.app->queueManager();
    const int current = queue.currentQueueIndex();
    int step = 0;
    qint64 worst = 0;
    for (auto _ : state) {
        if (!backToBack) {
            defaults.flush();
            threadPool(Pool::worker).waitForDone();
        }
        const QList<MediaTrack> &order = queue.playbackQueue();
        // The rows' own places come with their ids, as the list sends them.
        const int source = current + 1 + (step * 7919) % (kQueueLength - current - 2);
        const int target = current + 1 + (step * 104729 + 13) % (kQueueLength - current - 2);
        const QString moved = order.at(source).id;
        const QString before = order.at(target).id;
        ++step;
        // With the panel, the drop comes from the drag model as the list's own drag makes it:
        // picked up and carried over the target row before the measure, dropped inside it.
        QueueDragModel *drag = views ? views->queueDrag() : nullptr;
        if (drag && !(drag->startDrag(source - current) && drag->hoverRow(target - current, 0))) {
            state.SkipWithError("the drag did not start");
            break;
        }
        const qint64 start = threadCpuNs();
        if (drag)
            drag->dropOnRow(target - current);
        else
            launch.app->movePlayQueueTrack(moved, before, source, target);
        turn();
        const qint64 spent = threadCpuNs() - start;
        worst = std::max(worst, spent);
        state.SetIterationTime(double(spent) / 1e9);
        if (queue.playbackQueue().at(target > source ? target - 1 : target).id != moved) {
            state.SkipWithError("the track did not move");
            break;
        }
    }
    if (views && views->queueList()->rowCount() != kQueueLength - current)
        state.SkipWithError("the queue list lost rows");
    defaults.flush();
    state.counters["worst_ms"] = double(worst) / 1e6;
}
BENCHMARK(BM_MoveAndSave)
    ->ArgNames({"backToBack", "panel"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(300);

// One step of a drag held over the queue list of 50,000 tracks: the pointer moves onto another
// row (or the other half of one) and the rows' preview places follow, as the list's delegates
// read them. Main-thread time of the step and of reading the places of a screenful of rows.
void BM_QueueDragHover(benchmark::State &state)
{
    SavedLibrary &library = savedLibrary();
    QSettingsKeyValueStore defaults(library.settingsFile());
    Launch launch(defaults);
    launch.awaitPreview();
    AppStatePanelViewStores stores(*launch.app, launch.clock);
    PanelViews views(&stores, LocalImportSource(), launch.clock);
    drain();
    launch.clock.advance(0);
    drain();
    QueueDragModel *drag = views.queueDrag();
    const int rows = views.queueList()->rowCount();
    if (!drag->startDrag(rows / 2)) {
        state.SkipWithError("the drag did not start");
        return;
    }
    int step = 0;
    qint64 worst = 0;
    int positions = 0;
    for (auto _ : state) {
        const int target = 1 + (step * 7919) % (rows - 1);
        ++step;
        const qint64 start = threadCpuNs();
        drag->hoverRow(target, step % 2 ? 10 : 30);
        for (int row = std::max(0, target - 6); row < std::min(rows, target + 6); ++row)
            positions += drag->previewPosition(row);
        const qint64 spent = threadCpuNs() - start;
        worst = std::max(worst, spent);
        state.SetIterationTime(double(spent) / 1e9);
    }
    benchmark::DoNotOptimize(positions);
    drag->abandonDrag();
    state.counters["worst_ms"] = double(worst) / 1e6;
}
BENCHMARK(BM_QueueDragHover)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1000);

// A queue replaced by another of as many tracks (the first figure: 17,506, a large album
// station; the second: 50,000) through the queue manager, which saves it: main-thread time,
// in which the old queue's tracks must not be freed. Each replacement comes after the previous
// save reached the file, so the queue's own lists hold the old tracks last.
void BM_ReplaceQueue(benchmark::State &state)
{
    SavedLibrary &library = savedLibrary();
    const int length = int(state.range(0));
    QSettingsKeyValueStore defaults(library.settingsFile());
    Launch launch(defaults);
    launch.awaitPreview();
    QueueManager &queue = launch.app->queueManager();
    // Put back at the end: the next benchmark restores it from the same file.
    const QList<MediaTrack> saved = queue.playbackQueue();
    const QString savedCurrent = queue.currentTrack()->id;
    int round = 0;
    qint64 worst = 0;
    for (auto _ : state) {
        state.PauseTiming();
        defaults.flush();
        threadPool(Pool::worker).waitForDone();
        // Texts of their own, as a new answer brings them.
        QList<MediaTrack> tracks;
        tracks.reserve(length);
        for (int i = 0; i < length; ++i) {
            MediaTrack track;
            track.id = QStringLiteral("/music/%1/%2.flac").arg(round).arg(i);
            track.title = QStringLiteral("Song number %1").arg(i);
            track.trackArtist = QStringLiteral("Artist %1").arg(i / 12 % 300);
            track.albumArtist = track.trackArtist;
            track.albumName = QStringLiteral("Album %1").arg(i / 12);
            track.durationMilliseconds = 180'000 + i;
            track.streamURL = QUrl::fromLocalFile(track.id);
            tracks.append(std::move(track));
        }
        const QString first = tracks.first().id;
        ++round;
        state.ResumeTiming();
        const qint64 start = threadCpuNs();
        queue.replacePlaybackQueue(std::move(tracks), first);
        drain();
        const qint64 spent = threadCpuNs() - start;
        worst = std::max(worst, spent);
        state.SetIterationTime(double(spent) / 1e9);
    }
    queue.replacePlaybackQueue(saved, savedCurrent);
    defaults.flush();
    state.counters["worst_ms"] = double(worst) / 1e6;
}
BENCHMARK(BM_ReplaceQueue)
    ->ArgName("tracks")
    ->Arg(17'506)
    ->Arg(50'000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(12);

} // namespace
