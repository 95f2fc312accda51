/*
 * Times how long the panel's QML takes to produce a frame: the home tab, opening a long queue, and
 * scrolling that queue. Each benchmark builds a Panel, which fills fake stores and publishes them,
 * then opens one block of the panel in a window and grabs it. The grab returns a finished image,
 * so a stopwatch around it covers the whole frame. The measured seconds are handed to the
 * benchmark library by SetIterationTime, which goes together with UseManualTime at registration.
 * main creates the QGuiApplication first, because windows and rendering need one.
 */
#include "views/ArtworkImageProvider.h"
#include "views/ArtworkThumbnailCache.h"
#include "views/PanelViews.h"
#include "views/SymbolImages.h"

#include "views/FakePanelViewStores.h"
#include "support/Await.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>
#include <benchmark/benchmark.h>

// The plugin is linked statically; this reference keeps the linker from dropping it, and without
// it the import of Lunavo.Views in the harness would not resolve.
Q_IMPORT_QML_PLUGIN(Lunavo_ViewsPlugin)

using namespace lunavo;
using namespace lunavo::testing;
using namespace Qt::StringLiterals;

namespace {

// A home tab of 12 albums per carousel (artwork already in the memory tier), 12 playlists
// and 12 stations, and a queue, over fake stores, rendered by the offscreen renderer.
struct Panel {
    QTemporaryDir files;
    FakePanelViewStores stores;
    ManualClock clock;
    QQmlEngine engine;
    // Declared last, so it is destroyed first, while the stores whose address it was given still
    // exist.
    std::unique_ptr<PanelViews> views;

    explicit Panel(int queueLength)
    {
        engine.addImageProvider(u"symbol"_s, new SymbolImageProvider);
        installArtworkImageProviders(engine, ArtworkThumbnailCache::shared());
        for (int index = 1; index <= 12; ++index) {
            stores.home.recentlyPlayedAlbums.append(
                MediaAlbum{u"rp%1"_s.arg(index), u"Played Album %1"_s.arg(index), u"Artist"_s, warmArtwork(index)});
            // The offset of 12 gives the second carousel its own artwork: the files run from
            // a1.png to a24.png, and no album shares a thumbnail with another.
            stores.home.recentlyAddedAlbums.append(
                MediaAlbum{u"ra%1"_s.arg(index), u"Added Album %1"_s.arg(index), u"Artist"_s, warmArtwork(index + 12)});
            stores.home.playlists.append(MediaPlaylist{u"p%1"_s.arg(index), u"Playlist %1"_s.arg(index), 20});
            stores.home.stations.append(MediaStation{u"s%1"_s.arg(index), u"Station %1"_s.arg(index), u"/k"_s});
        }
        for (int index = 0; index < queueLength; ++index) {
            MediaTrack track;
            track.id = u"t%1"_s.arg(index);
            track.title = u"Track %1"_s.arg(index);
            track.trackArtist = u"Artist"_s;
            track.albumName = u"Album"_s;
            track.durationMilliseconds = 200'000 + index;
            stores.queue.append(track);
        }
        // A queue length of 0, as the home benchmark uses, leaves the queue empty and no current
        // track.
        if (!stores.queue.isEmpty())
            stores.current = stores.queue.first();
        views = std::make_unique<PanelViews>(&stores, LocalImportSource(), clock);
        stores.publish();
    }

    QUrl warmArtwork(int index)
    {
        const QString path = files.filePath(u"a%1.png"_s.arg(index));
        QImage image(600, 600, QImage::Format_RGB32);
        image.fill(QColor::fromHsv(index * 13 % 360, 120, 200));
        image.save(path);
        const QUrl url = QUrl::fromLocalFile(path);
        // The wait ends once the thumbnail has been loaded, so decoding and scaling the 600 by 600
        // image fall outside the timed frames.
        awaitTask(ArtworkThumbnailCache::shared().loadThumbnail(url));
        return url;
    }

    // The block inside a flickable of the panel's size, as the panel's scroll area holds it.
    std::unique_ptr<QQuickWindow> open(const QString &block, QQuickItem **flickable = nullptr)
    {
        QQmlComponent harness(&engine);
        // The text is compiled from memory. The URL passed with it is the base for resolving
        // relative names, so the harness behaves as if it lay beside the module's own QML files.
        harness.setData("import QtQuick\nimport Lunavo.Views\n"
                        "Flickable { id: f; required property PanelViews views; required property string block;"
                        " width: 460; height: 560; contentWidth: 436; contentHeight: content.height;"
                        " PanelContent { id: content; views: f.views; block: f.block; width: 436 } }\n",
                        QUrl(u"qrc:/qt/qml/Lunavo/Views/qml/BenchHarness.qml"_s));
        // Both properties are declared required, so they have to be given at creation; set
        // afterwards, they would come too late and no object would be made.
        auto *root = qobject_cast<QQuickItem *>(
            harness.createWithInitialProperties({{u"views"_s, QVariant::fromValue(views.get())}, {u"block"_s, block}}));
        if (!root)
            qFatal("%s", qPrintable(harness.errorString()));
        auto window = std::make_unique<QQuickWindow>();
        window->resize(460, 560);
        // The visual parent puts the item in the window's scene, and the QObject parent below
        // makes the window its owner. A pointer handed out through `flickable` is therefore valid
        // only as long as the returned window.
        root->setParentItem(window->contentItem());
        root->setParent(window.get());
        if (flickable)
            *flickable = root;
        return window;
    }
};

void BM_HomeTabFirstFrame(benchmark::State &state)
{
    Panel panel(0);
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        auto view = panel.open(u"home"_s);
        view->show();
        const QImage frame = view->grabWindow();
        // The time is taken before the view is destroyed at the end of the loop body, so tearing
        // the window down is not counted.
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        benchmark::DoNotOptimize(frame.constBits());
        panel.views->resetViewState();
    }
}
BENCHMARK(BM_HomeTabFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond);

// A queue tab of 2,000 tracks: opening it, then one frame per scroll step of 120 points.
void BM_QueueTabOpen2000(benchmark::State &state)
{
    Panel panel(2000);
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        auto view = panel.open(u"queue"_s);
        view->show();
        const QImage frame = view->grabWindow();
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        benchmark::DoNotOptimize(frame.constBits());
    }
}
BENCHMARK(BM_QueueTabOpen2000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_QueueScrollFrame2000(benchmark::State &state)
{
    Panel panel(2000);
    QQuickItem *flickable = nullptr;
    auto view = panel.open(u"queue"_s, &flickable);
    view->show();
    // This first grab pays for building the initial frame, so the loop times scroll steps alone.
    view->grabWindow();
    // The largest contentY that still fills the 560 high viewport. For a content height of 1,000
    // the range is 440: y goes 120, 240, 360, and as 480 would pass the end it returns to 0.
    const qreal range = flickable->property("contentHeight").toReal() - 560;
    qreal y = 0;
    for (auto _ : state) {
        y = y + 120 > range ? 0 : y + 120;
        QElapsedTimer timer;
        timer.start();
        flickable->setProperty("contentY", y);
        const QImage frame = view->grabWindow();
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        benchmark::DoNotOptimize(frame.constBits());
    }
}
BENCHMARK(BM_QueueScrollFrame2000)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
