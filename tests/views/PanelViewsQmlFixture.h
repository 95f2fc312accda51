#pragma once

#include "CapturedWarnings.h"
#include "DeferredDeletes.h"
#include "FakePanelViewStores.h"
#include "FakeSearchService.h"

#include "fakes/WaitUntil.h"
#include "support/Await.h"
#include "views/AppTheme.h"
#include "views/ArtworkImageProvider.h"
#include "views/ArtworkThumbnailCache.h"
#include "views/PanelViews.h"
#include "views/SymbolImages.h"

#include <QDir>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace lunavo::testing {

using namespace Qt::StringLiterals;

inline MediaTrack track(int number, const QString &artist, qint64 durationMs)
{
    MediaTrack t;
    t.id = u"t%1"_s.arg(number);
    t.title = u"Track %1"_s.arg(number);
    t.trackArtist = artist;
    t.albumName = u"Album"_s;
    t.durationMilliseconds = durationMs;
    return t;
}

inline QStringList texts(QQuickItem *item)
{
    QStringList result;
    if (!item->isVisible())
        return result;
    if (item->inherits("QQuickText"))
        result.append(item->property("text").toString());
    for (QQuickItem *child : item->childItems())
        result += texts(child);
    return result;
}

// Every item under `item` (itself included) named `name`, in tree order.
inline QList<QQuickItem *> itemsNamed(QQuickItem *item, const QString &name)
{
    QList<QQuickItem *> found;
    if (item->objectName() == name)
        found.append(item);
    for (QQuickItem *child : item->childItems())
        found += itemsNamed(child, name);
    return found;
}

inline QQuickItem *itemNamed(QQuickItem *item, const QString &name)
{
    if (item->objectName() == name)
        return item;
    for (QQuickItem *child : item->childItems()) {
        if (QQuickItem *found = itemNamed(child, name))
            return found;
    }
    return nullptr;
}

// The items under `item` made from the QML type `type`, in tree order.
inline QList<QQuickItem *> itemsOfType(QQuickItem *item, const char *type)
{
    QList<QQuickItem *> found;
    if (QString::fromLatin1(item->metaObject()->className()).startsWith(QString::fromLatin1(type) + u"_QMLTYPE"_s))
        found.append(item);
    for (QQuickItem *child : item->childItems())
        found += itemsOfType(child, type);
    return found;
}

// Renders the panel's views offscreen over fake stores. With LUNAVO_SCREENSHOT_DIR set, each
// scene is also written there as a PNG for a person to look at.
struct PanelViewsQml : ::testing::Test {
    QTemporaryDir artworkFiles;
    FakePanelViewStores stores;
    ManualClock clock;
    std::unique_ptr<PanelViews> views;
    QQmlEngine engine;
    DeferredDeletesBeforeEngine deferredDeletes;

    void SetUp() override
    {
        engine.addImageProvider(u"symbol"_s, new SymbolImageProvider);
        installArtworkImageProviders(engine, ArtworkThumbnailCache::shared());
        views = std::make_unique<PanelViews>(&stores, LocalImportSource(), clock);
        capturedWarnings().clear();
        qInstallMessageHandler(captureWarnings);
    }
    void TearDown() override { qInstallMessageHandler(nullptr); }

    QUrl artwork(int index)
    {
        const QString path = artworkFiles.filePath(u"cover%1.png"_s.arg(index));
        if (!QFile::exists(path)) {
            QImage image(300, 300, QImage::Format_RGB32);
            image.fill(QColor::fromHsv((index * 37) % 360, 140, 200));
            image.save(path);
        }
        return QUrl::fromLocalFile(path);
    }

    void fillHome()
    {
        for (int index = 1; index <= 12; ++index) {
            stores.home.recentlyPlayedAlbums.append(MediaAlbum{u"rp%1"_s.arg(index), u"Played Album %1"_s.arg(index),
                                                               u"Artist %1"_s.arg(index), artwork(index)});
            stores.home.recentlyAddedAlbums.append(MediaAlbum{u"ra%1"_s.arg(index), u"New Album %1"_s.arg(index),
                                                              u"Band %1"_s.arg(index), artwork(index + 20)});
            stores.home.playlists.append(MediaPlaylist{u"p%1"_s.arg(index), u"Playlist %1"_s.arg(index), index});
            stores.home.stations.append(
                MediaStation{u"s%1"_s.arg(index), u"Station %1 with a longer name"_s.arg(index), u"/k"_s});
        }
        stores.serverName = u"Living Room"_s;
        stores.libraryTitle = u"Music"_s;
    }

    void fillPlayer(PlaybackState state)
    {
        stores.metadata
            = TrackMetadata{u"Song <b>not bold</b>"_s, u"The Artist"_s, std::nullopt, u"The Album"_s, artwork(3), 7, 2};
        stores.state = state;
        stores.duration = 245;
        stores.position = 61;
        stores.progress = 61.0 / 245;
        stores.seekable = state != PlaybackState::buffering;
        stores.canPrevious = stores.canNext = stores.canShuffleQueue = true;
        stores.volume = 0.6;
    }

    void fillQueue()
    {
        for (int index = 1; index <= 10; ++index)
            stores.queue.append(track(index, u"Artist"_s, index == 5 ? 3'723'000 : 185'000 + index * 1000));
        stores.current = stores.queue.at(3);
    }

    // `file` loaded with `properties` in a view of its own, shown unless told otherwise.
    std::unique_ptr<QQuickView> load(const QString &file, const QVariantMap &properties, bool show = true)
    {
        auto view = std::make_unique<QQuickView>(&engine, nullptr);
        view->setInitialProperties(properties);
        view->setSource(QUrl(u"qrc:/qt/qml/Lunavo/Views/qml/"_s + file));
        for (const QQmlError &error : view->errors())
            ADD_FAILURE() << error.toString().toStdString();
        if (show && view->rootObject())
            view->show();
        return view;
    }

    // Loads `file` with `properties`, waits for its artwork and renders it; `inspect` looks at
    // the scene while it is on screen.
    QImage render(const QString &file, const QVariantMap &properties, const QString &name,
                  const std::function<void(QQuickItem *)> &inspect = {})
    {
        stores.publish();
        QQuickView view(&engine, nullptr);
        view.setInitialProperties(properties);
        view.setSource(QUrl(u"qrc:/qt/qml/Lunavo/Views/qml/"_s + file));
        for (const QQmlError &error : view.errors())
            ADD_FAILURE() << error.toString().toStdString();
        QQuickItem *root = view.rootObject();
        if (!root)
            return {};
        view.setColor(AppTheme::shared().windowBase());
        view.show();
        // Waits for every image of the scene, artwork included, to be loaded or to fail.
        std::function<bool(QQuickItem *)> loading = [&](QQuickItem *item) {
            if (item->inherits("QQuickImage") && item->property("status").toInt() == 2)
                return true;
            const auto children = item->childItems();
            return std::any_of(children.begin(), children.end(), loading);
        };
        waitUntil([&] { return !loading(root); }, 5000);
        const QImage image = view.grabWindow();
        if (const QByteArray dir = qgetenv("LUNAVO_SCREENSHOT_DIR"); !dir.isEmpty()) {
            QDir().mkpath(QString::fromLocal8Bit(dir));
            image.save(QString::fromLocal8Bit(dir) + u'/' + name + u".png"_s);
        }
        if (inspect)
            inspect(root);
        return image;
    }

    void expectCleanRender(const QString &file, const QVariantMap &properties, const QString &name,
                           const std::function<void(QQuickItem *)> &inspect = {})
    {
        const QImage image = render(file, properties, name, inspect);
        EXPECT_FALSE(image.isNull()) << name.toStdString();
        EXPECT_TRUE(capturedWarnings().isEmpty())
            << name.toStdString() << ": " << capturedWarnings().join(u"\n"_s).toStdString();
        capturedWarnings().clear();
    }
    QVariantMap model(QObject *object) { return {{u"model"_s, QVariant::fromValue(object)}}; }

    // `qml` (an object after the imports of the views) made with `properties` and shown in
    // `window`, `size` big; empty when it did not load.
    std::unique_ptr<QQuickItem> showInline(const QByteArray &qml, QQuickWindow &window, QSize size,
                                           const QVariantMap &properties = {})
    {
        QQmlComponent harness(&engine);
        harness.setData("import QtQuick\nimport QtQuick.Controls\nimport Lunavo.Views\n" + qml,
                        QUrl(u"qrc:/qt/qml/Lunavo/Views/qml/Harness.qml"_s));
        std::unique_ptr<QQuickItem> root;
        if (!harness.isError())
            root.reset(qobject_cast<QQuickItem *>(harness.createWithInitialProperties(properties)));
        if (!root) {
            ADD_FAILURE() << harness.errorString().toStdString();
            return root;
        }
        window.resize(size);
        root->setParentItem(window.contentItem());
        window.show();
        return root;
    }
    // `scroller` (QML: an item with the id s that holds the queue block as `content`) built
    // over the views and shown in `window`; empty when it did not load.
    std::unique_ptr<QQuickItem> showQueueIn(const QByteArray &scroller, QQuickWindow &window)
    {
        return showInline(scroller, window, QSize(460, 560), {{u"views"_s, QVariant::fromValue(views.get())}});
    }
    // A queue of `count` tracks, the first playing, in a scroll view as the panel holds it;
    // `rows` is its list.
    std::unique_ptr<QQuickItem> showQueueInScrollView(int count, QQuickWindow &window, QQuickItem *&rows)
    {
        for (int index = 1; index <= count; ++index)
            stores.queue.append(track(index, u"Artist"_s, 200'000));
        stores.current = stores.queue.first();
        stores.publish();
        std::unique_ptr<QQuickItem> scrollView
            = showQueueIn("ScrollView { id: s; required property PanelViews views; width: 460; height: 560;"
                          " contentWidth: availableWidth;"
                          " PanelContent { id: content; views: s.views; block: \"queue\"; width: 436 } }\n",
                          window);
        if (!scrollView || !QTest::qWaitForWindowExposed(&window))
            return nullptr;
        rows = scrollView->findChild<QQuickItem *>(u"queueRows"_s);
        return scrollView;
    }
    // The queue list's row at `index` while it is built.
    static QQuickItem *queueRow(QQuickItem *rows, int index)
    {
        QQuickItem *row = nullptr;
        QMetaObject::invokeMethod(rows, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, row), Q_ARG(int, index));
        return row;
    }
    // A point over the title of that row, the widest part of a row, `y` below its top.
    static QPoint titlePoint(QQuickItem *rows, int index, qreal y)
    {
        QQuickItem *row = queueRow(rows, index);
        return row ? row->mapToScene(QPointF(150, y)).toPoint() : QPoint();
    }
    QVariantMap withViews() { return {{u"views"_s, QVariant::fromValue(views.get())}}; }
    // The search tab's model once `query` has been searched on `service`.
    SearchViewModel *searched(const std::shared_ptr<FakeSearchService> &service, const QString &query)
    {
        stores.searchService = service;
        SearchViewModel *search = views->search();
        search->setQuery(query);
        clock.advance(SearchViewModel::debounceMs);
        return search;
    }
};

} // namespace lunavo::testing
