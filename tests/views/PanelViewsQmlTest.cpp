#include "CapturedWarnings.h"
#include "DeferredDeletes.h"
#include "FakePanelViewStores.h"
#include "FakeSettingsViewStores.h"
#include "ManualAnimationClock.h"
#include "FakeSearchService.h"
#include "fakes/FakeUrlOpener.h"

#include "QuickPointer.h"
#include "fakes/WaitUntil.h"
#include "support/Await.h"
#include "views/AppTheme.h"
#include "views/ArtworkImageProvider.h"
#include "views/ArtworkThumbnailCache.h"
#include "views/PanelViews.h"
#include "views/SettingsViews.h"
#include "views/SymbolImages.h"

#include <QAccessible>
#include <QDir>
#include <QDirIterator>
#include <QRegularExpression>
#include <QGuiApplication>
#include <QImage>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>
#include <gtest/gtest.h>
#include <cmath>
#include <numbers>
#include <stdexcept>

Q_IMPORT_QML_PLUGIN(Lunavo_ViewsPlugin)

using namespace lunavo;
using namespace lunavo::testing;
using namespace Qt::StringLiterals;

namespace {

QQuickItem *itemNamed(QQuickItem *item, const QString &name);

LibraryLoadError loadError(const QString &message, QList<LibraryLoadError::RecoveryAction> actions)
{
    LibraryLoadError error{std::runtime_error("load failed")};
    error.message = message;
    error.recoveryActions = std::move(actions);
    return error;
}

MediaTrack track(int number, const QString &artist, qint64 durationMs)
{
    MediaTrack t;
    t.id = u"t%1"_s.arg(number);
    t.title = u"Track %1"_s.arg(number);
    t.trackArtist = artist;
    t.albumName = u"Album"_s;
    t.durationMilliseconds = durationMs;
    return t;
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

TEST_F(PanelViewsQml, OnboardingCardsLoadWithoutWarnings)
{
    stores.source = ActiveMediaSource::unspecified;
    expectCleanRender(u"WelcomeCard.qml"_s, model(views->welcome()), u"welcome"_s);

    stores.source = ActiveMediaSource::plex;
    stores.auth = PlexAuthStatus::waitingForBrowserLogin(QUrl(u"https://app.plex.tv/auth#?code=x"_s), u"K7Q2"_s);
    expectCleanRender(u"WelcomeCard.qml"_s, model(views->welcome()), u"welcome-plex-pin"_s);
    EXPECT_EQ(views->welcome()->pinCode(), u"K7Q2"_s);

    stores.auth = PlexAuthStatus::failed(u"Timed out waiting for Plex login."_s);
    expectCleanRender(u"WelcomeCard.qml"_s, model(views->welcome()), u"welcome-plex-failed"_s);

    stores.auth = PlexAuthStatus::authenticated(u"Ada"_s);
    stores.servers = {MediaServer{u"a"_s, u"Living Room"_s, std::nullopt, QUrl()},
                      MediaServer{u"b"_s, u"Office"_s, std::nullopt, QUrl()}};
    stores.loadError = loadError(u"Select a Plex server in settings to continue."_s, {});
    expectCleanRender(u"ChooseServerCard.qml"_s, model(views->serverChooser()), u"server-chooser"_s);
}

TEST_F(PanelViewsQml, HomeTabAndBannersLoadWithoutWarnings)
{
    fillHome();
    stores.pendingID = u"album-rp2"_s;
    stores.pendingSource = u"recently-played"_s;
    expectCleanRender(u"HomeContent.qml"_s, model(views->home()), u"home"_s);

    fillPlayer(PlaybackState::playing);
    stores.loadError = loadError(u"The server could not be reached."_s,
                                 {LibraryLoadError::RecoveryAction::retry, LibraryLoadError::RecoveryAction::dismiss});
    expectCleanRender(u"PlaybackSection.qml"_s, withViews(), u"banner-error"_s);
    EXPECT_EQ(views->banners()->connectionBanner(), LibraryBannersModel::ConnectionBanner::error);

    stores.home = {};
    stores.loadError.reset();
    stores.loading = true;
    expectCleanRender(u"PlaybackSection.qml"_s, withViews(), u"banner-loading"_s);

    stores.loading = false;
    expectCleanRender(u"HomeContent.qml"_s, model(views->home()), u"home-empty-library"_s);
    EXPECT_TRUE(views->home()->showsEmptyLibraryCard());
}

TEST_F(PanelViewsQml, PlayerAndQueueLoadWithoutWarnings)
{
    fillPlayer(PlaybackState::playing);
    stores.devices = {{u"a"_s, u"Speakers"_s}, {u"b"_s, u"Headphones"_s}};
    expectCleanRender(u"NowPlayingCard.qml"_s, model(views->nowPlaying()), u"now-playing"_s);
    fillPlayer(PlaybackState::buffering);
    expectCleanRender(u"NowPlayingCard.qml"_s, model(views->nowPlaying()), u"now-playing-buffering"_s);

    stores.localMode = true;
    stores.source = ActiveMediaSource::local;
    expectCleanRender(u"QueueContent.qml"_s, withViews(), u"queue-empty-local"_s);

    fillQueue();
    stores.canToggleContinuation = false;
    stores.publish();
    views->queueList()->togglePlayedTracks();
    expectCleanRender(u"QueueContent.qml"_s, withViews(), u"queue-played-and-upcoming"_s);

    LocalFileImportResult imported;
    imported.tracks = {track(20, u"Local"_s, 200'000), track(21, u"Local"_s, 200'000), track(22, u"Local"_s, 200'000)};
    imported.unsupportedCount = 1;
    views->queueImport()->presentImportActions(imported);
    expectCleanRender(u"QueueContent.qml"_s, withViews(), u"queue-import-card"_s);
}

// Every visible button under `item`, as the accessibility tree shows it: role and name.
void expectNamedButtons(QQuickItem *item, QStringList &names)
{
    if (!item->isVisible())
        return;
    if (item->inherits("QQuickAbstractButton")) {
        QAccessibleInterface *button = QAccessible::queryAccessibleInterface(item);
        ASSERT_TRUE(button);
        EXPECT_EQ(button->role(), QAccessible::Button) << button->text(QAccessible::Name).toStdString();
        EXPECT_FALSE(button->text(QAccessible::Name).isEmpty()) << item->metaObject()->className();
        names.append(button->text(QAccessible::Name));
    }
    for (QQuickItem *child : item->childItems())
        expectNamedButtons(child, names);
}

QStringList texts(QQuickItem *item)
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

TEST_F(PanelViewsQml, TheCardSaysWhyPlaybackStoppedUntilItPlaysAgain)
{
    const QString message = u"No sound output is available."_s;
    fillPlayer(PlaybackState::paused);
    stores.errorMessage = message;
    expectCleanRender(u"NowPlayingCard.qml"_s, model(views->nowPlaying()), u"now-playing-no-sound-output"_s,
                      [&](QQuickItem *root) {
                          EXPECT_TRUE(texts(root).contains(message));
                          auto *text = root->findChild<QQuickItem *>(u"playbackMessage"_s);
                          ASSERT_TRUE(text);
                          QAccessibleInterface *shown = QAccessible::queryAccessibleInterface(text);
                          ASSERT_TRUE(shown);
                          EXPECT_EQ(shown->role(), QAccessible::StaticText);
                          EXPECT_EQ(shown->text(QAccessible::Name), message);
                      });
    EXPECT_EQ(views->nowPlaying()->playPauseSymbol(), u"play.fill"_s);

    fillPlayer(PlaybackState::playing);
    stores.errorMessage.clear();
    expectCleanRender(u"NowPlayingCard.qml"_s, model(views->nowPlaying()), u"now-playing"_s,
                      [&](QQuickItem *root) { EXPECT_FALSE(texts(root).contains(message)); });
    EXPECT_TRUE(views->nowPlaying()->playbackMessage().isEmpty());
}

TEST_F(PanelViewsQml, QueueSuggestionsLoadWithoutWarningsAndNameEveryControl)
{
    fillPlayer(PlaybackState::playing);
    fillQueue();
    for (int index = 1; index <= 6; ++index)
        stores.related.append(MediaAlbum{u"r%1"_s.arg(index), u"Related Album %1 with a long title"_s.arg(index),
                                         u"Artist %1"_s.arg(index), artwork(40 + index)});
    stores.recommendations = {
        {MediaStationRecommendationKind::artist, u"a1"_s, u"The Artist"_s, u"Artist Radio"_s, artwork(50),
         MediaStation{u"s1"_s, u"Radio"_s, u"/library/metadata/a1/station/1"_s}},
        {MediaStationRecommendationKind::artist, u"a2"_s, u"Another Artist with a Rather Long Name"_s,
         u"Artist Radio"_s, std::nullopt, MediaStation{u"s2"_s, u"Radio"_s, u"/library/metadata/a2/station/1"_s}},
        {MediaStationRecommendationKind::album, u"b1"_s, u"The Album"_s, u"Album Radio"_s, artwork(52), std::nullopt},
    };
    stores.pendingID = u"recommendation-artist-a1"_s;
    expectCleanRender(u"QueueContent.qml"_s, withViews(), u"queue-with-suggestions"_s, [](QQuickItem *root) {
        const QStringList shown = texts(root);
        EXPECT_TRUE(shown.contains(u"Stations"_s));
        EXPECT_TRUE(shown.contains(u"Related Albums"_s));
        EXPECT_FALSE(shown.contains(u"Related Album 5 with a long title"_s));
        QStringList names;
        expectNamedButtons(root, names);
        for (const QString &name : {u"Play Album Next"_s, u"Add Album to Queue"_s, u"Add Artist Radio to Queue"_s,
                                    u"Add Album Radio to Queue"_s, u"The Artist, Artist Radio"_s,
                                    u"The Album, Album Radio"_s, u"Related Album 1 with a long title, Artist 1"_s})
            EXPECT_TRUE(names.contains(name)) << name.toStdString() << ": " << names.join(u" | "_s).toStdString();
        EXPECT_EQ(names.count(u"Play Album Next"_s), 4);
    });

    // A related album loading from its tile; no station suggestions: the section is gone.
    stores.recommendations.clear();
    stores.related = stores.related.mid(0, 2);
    stores.pendingID = u"album-r2"_s;
    stores.pendingSource = u"related-albums"_s;
    expectCleanRender(u"QueueContent.qml"_s, withViews(), u"queue-with-related-albums"_s, [](QQuickItem *root) {
        const QStringList shown = texts(root);
        EXPECT_FALSE(shown.contains(u"Stations"_s));
        EXPECT_TRUE(shown.contains(u"Related Albums"_s));
    });
}

TEST_F(PanelViewsQml, SearchTabAndAQueueInMidDragLoadWithoutWarnings)
{
    auto service = std::make_shared<FakeSearchService>();
    stores.searchService = service;
    service->answer = [this](const QString &) {
        MediaSearchResults results;
        const QStringList titles{u"Night Drive"_s, u"Nightcall"_s, u"Into the Night"_s};
        for (int n = 0; n < titles.size(); ++n) {
            MediaTrack t
                = FakeSearchService::track(u"t%1"_s.arg(n), n == 1 ? std::nullopt : std::optional(u"Kavinsky"_s),
                                           u"Various Artists"_s, u"OutRun"_s);
            t.title = titles[n];
            t.artworkURL = artwork(n + 4);
            results.tracks.append(t);
        }
        results.albums = {MediaAlbum{u"a1"_s, u"Nightdrive"_s, u"Kavinsky"_s, artwork(9)},
                          MediaAlbum{u"a2"_s, u"Night Moves"_s, u"Bob Seger"_s, std::nullopt}};
        return results;
    };
    SearchViewModel *search = views->search();
    search->setQuery(u"night"_s);
    clock.advance(SearchViewModel::debounceMs);
    ASSERT_TRUE(search->showsResults());
    stores.pendingID = u"track-t1"_s;
    expectCleanRender(u"SearchView.qml"_s, model(search), u"search-results"_s);
    stores.pendingID.reset();

    service->answer = [](const QString &) { return MediaSearchResults(); };
    search->setQuery(u"R&B and C++"_s);
    clock.advance(SearchViewModel::debounceMs);
    EXPECT_EQ(search->stateMessage(), u"No results for \"R&B and C++\"."_s);
    expectCleanRender(u"SearchView.qml"_s, model(search), u"search-no-results"_s);

    service->answer = [](const QString &) -> MediaSearchResults {
        throw LunavoError(u"Select a Plex server in settings to continue."_s);
    };
    search->setQuery(u"anything"_s);
    clock.advance(SearchViewModel::debounceMs);
    ASSERT_TRUE(search->showsError());
    expectCleanRender(u"SearchView.qml"_s, model(search), u"search-error"_s);

    search->setQuery(u"a"_s);
    expectCleanRender(u"SearchView.qml"_s, model(search), u"search-too-short"_s);

    // The last upcoming track held over the first upcoming row's upper half.
    fillQueue();
    stores.publish();
    QueueDragModel *drag = views->queueDrag();
    const int last = views->queueList()->rowCount() - 1;
    ASSERT_TRUE(drag->startDrag(last));
    ASSERT_TRUE(drag->hoverRow(1, 10));
    expectCleanRender(u"QueueContent.qml"_s, withViews(), u"queue-mid-drag"_s);
    EXPECT_TRUE(drag->isDragging());
}

// The artwork images under `item` that show, as they stand now, from memory.
int artworkReadyFromMemory(QQuickItem *item)
{
    int ready = 0;
    if (item->inherits("QQuickImage")
        && item->property("source").toUrl().toString().startsWith(u"image://artwork-memory/"_s)
        && item->property("status").toInt() == 1)
        ++ready;
    for (QQuickItem *child : item->childItems())
        ready += artworkReadyFromMemory(child);
    return ready;
}

TEST_F(PanelViewsQml, ArtworkIsRoundedAndShowsOnTheFirstFrameOnceItsShapeIsInMemory)
{
    fillPlayer(PlaybackState::playing);
    stores.metadata.artworkURL = artwork(60);
    stores.publish();
    const QImage first = render(u"NowPlayingCard.qml"_s, model(views->nowPlaying()), u"now-playing-artwork"_s);
    // The card is inset 12 and its artwork has corners of 8: the corner pixel is the card's
    // fill, a pixel inside is the artwork's colour.
    const QColor cover = QImage(stores.metadata.artworkURL->toLocalFile()).pixelColor(150, 150);
    const QColor corner = first.pixelColor(12, 12), inside = first.pixelColor(12 + 64, 12 + 64);
    EXPECT_NE(corner.rgb(), cover.rgb());
    EXPECT_LE(std::abs(inside.red() - cover.red()) + std::abs(inside.green() - cover.green())
                  + std::abs(inside.blue() - cover.blue()),
              6)
        << inside.name().toStdString();

    // The same artwork in the same shape again: drawn at once, without a placeholder.
    const auto shown = load(u"NowPlayingCard.qml"_s, model(views->nowPlaying()), false);
    ASSERT_TRUE(shown->rootObject());
    EXPECT_EQ(artworkReadyFromMemory(shown->rootObject()), 1); // no event loop has run yet
    EXPECT_TRUE(capturedWarnings().isEmpty()) << capturedWarnings().join(u"\n"_s).toStdString();
}

// The colour drawn at `fraction` of `slider`'s width, on its centre line.
QColor colourAlong(QQuickWindow &window, QQuickItem *slider, qreal fraction)
{
    const QPointF point = slider->mapToScene(QPointF(slider->width() * fraction, slider->height() / 2));
    const QImage image = window.grabWindow();
    const qreal ratio = image.devicePixelRatio();
    return image.pixelColor(int(point.x() * ratio), int(point.y() * ratio));
}

TEST_F(PanelViewsQml, TheSeekAndVolumeSlidersFillWithTheAccent)
{
    fillPlayer(PlaybackState::playing);
    stores.progress = 0.5;
    stores.volume = 0.8;
    stores.publish();
    const auto shown = load(u"NowPlayingCard.qml"_s, model(views->nowPlaying()));
    QQuickView &view = *shown;
    ASSERT_TRUE(view.rootObject());
    views->nowPlaying()->setAudioPanelExpanded(true);
    const QColor accent = AppTheme::shared().accent();
    for (const QString &name : {u"seekSlider"_s, u"volumeSlider"_s}) {
        QQuickItem *slider = nullptr;
        waitUntil(
            [&] {
                return (slider = itemNamed(view.contentItem(), name)) && slider->isVisible() && slider->width() > 0;
            },
            5000);
        ASSERT_TRUE(slider) << name.toStdString();
        const QColor filled = colourAlong(view, slider, 0.1);
        EXPECT_LE(std::abs(filled.red() - accent.red()) + std::abs(filled.green() - accent.green())
                      + std::abs(filled.blue() - accent.blue()),
                  12)
            << name.toStdString() << ": " << filled.name().toStdString();
    }
    EXPECT_TRUE(capturedWarnings().isEmpty()) << capturedWarnings().join(u"\n"_s).toStdString();
}

// Every text item under `item` whose text contains `needle`.
QList<QQuickItem *> textsShowing(QQuickItem *item, const QString &needle)
{
    QList<QQuickItem *> found;
    if (item->inherits("QQuickText") && item->property("text").toString().contains(needle))
        found.append(item);
    for (QQuickItem *child : item->childItems())
        found += textsShowing(child, needle);
    return found;
}

// The window shows `needle` (open menus and popups included) and only as plain text.
void expectShownAsPlainText(QQuickView &view, const QString &needle)
{
    QList<QQuickItem *> shown;
    waitUntil(
        [&] {
            shown = textsShowing(view.contentItem(), needle);
            return !shown.isEmpty();
        },
        5000);
    ASSERT_FALSE(shown.isEmpty()) << needle.toStdString();
    for (QQuickItem *text : shown)
        EXPECT_EQ(text->property("textFormat").toInt(), 0) << "not plain text: " << text->metaObject()->className();
    EXPECT_TRUE(capturedWarnings().isEmpty()) << capturedWarnings().join(u"\n"_s).toStdString();
}

// Every item under `item` (itself included) named `name`, in tree order.
QList<QQuickItem *> itemsNamed(QQuickItem *item, const QString &name)
{
    QList<QQuickItem *> found;
    if (item->objectName() == name)
        found.append(item);
    for (QQuickItem *child : item->childItems())
        found += itemsNamed(child, name);
    return found;
}

QQuickItem *itemNamed(QQuickItem *item, const QString &name)
{
    if (item->objectName() == name)
        return item;
    for (QQuickItem *child : item->childItems()) {
        if (QQuickItem *found = itemNamed(child, name))
            return found;
    }
    return nullptr;
}

TEST_F(PanelViewsQml, OutputDeviceNamesInTheAudioPopoverAreShownAsPlainText)
{
    // A device's name is whatever the sound server (or a paired Bluetooth device) says it is.
    fillPlayer(PlaybackState::playing);
    stores.devices = {{u"a"_s, u"<b>Desk</b> <img src=\"x.png\">Speakers"_s}, {u"b"_s, u"Headphones"_s}};
    stores.publish();
    const auto shown = load(u"NowPlayingCard.qml"_s, model(views->nowPlaying()));
    QQuickView &view = *shown;
    ASSERT_TRUE(view.rootObject());
    views->nowPlaying()->setAudioPanelExpanded(true);
    auto *picker = view.rootObject()->findChild<QQuickItem *>(u"outputPicker"_s);
    ASSERT_TRUE(picker);
    auto *menu = picker->property("popup").value<QObject *>();
    ASSERT_TRUE(menu);
    QMetaObject::invokeMethod(menu, "open");
    expectShownAsPlainText(view, u"Desk"_s);
}

TEST_F(PanelViewsQml, ServerAndLibraryNamesInTheSettingsPickersAreShownAsPlainText)
{
    FakeSettingsViewStores settingsStores;
    FakeUrlOpener opener;
    SettingsViews settingsViews(&settingsStores, opener, QLocale(QLocale::English, QLocale::UnitedStates));
    settingsStores.current.mediaSource = ActiveMediaSource::plex;
    settingsStores.plexToken = true;
    settingsStores.servers = {{u"s1"_s, u"<b>Den</b> <img src=\"x.png\">NAS"_s, std::nullopt, QUrl(u"http://a"_s)},
                              {u"s2"_s, u"Office"_s, std::nullopt, QUrl(u"http://b"_s)}};
    settingsStores.current.server.selectedServerID = u"s2"_s;

    const auto shown = load(u"SettingsPanel.qml"_s, model(settingsViews.settingsPanel()));
    QQuickView &view = *shown;
    ASSERT_TRUE(view.rootObject());
    QQuickItem *serverPicker = itemNamed(view.rootObject(), u"picker-server"_s);
    ASSERT_TRUE(serverPicker);
    QMetaObject::invokeMethod(serverPicker, "clicked");
    expectShownAsPlainText(view, u"Den"_s);
}

TEST_F(PanelViewsQml, APendingSearchRowShrinksAndFadesLikeEveryPendingElement)
{
    auto service = std::make_shared<FakeSearchService>();
    SearchViewModel *search = searched(service, u"night"_s);
    ASSERT_TRUE(search->showsResults());
    stores.pendingID = u"track-night-1"_s;
    stores.publish();

    const auto shown = load(u"SearchView.qml"_s, model(search));
    QQuickView &view = *shown;
    ASSERT_TRUE(view.rootObject());
    QQuickItem *title = itemNamed(view.rootObject(), u"resultTitle-night-1"_s);
    ASSERT_TRUE(title);
    // Over two swings: down towards 96 % and 0.68 opacity (a busy machine may cut a swing a
    // little short), never smaller or fainter than that.
    double smallest = 1;
    double faintest = 1;
    waitUntil(
        [&] {
            smallest = std::min(smallest, title->scale());
            faintest = std::min(faintest, title->opacity());
            return false;
        },
        1500);
    EXPECT_GE(smallest, 0.96 - 1e-9);
    EXPECT_LT(smallest, 0.98);
    EXPECT_GE(faintest, 0.68 - 1e-9);
    EXPECT_LT(faintest, 0.85);
}

TEST_F(PanelViewsQml, ALongQueueBuildsOnlyTheRowsInTheScrolledViewport)
{
    for (int index = 1; index <= 500; ++index)
        stores.queue.append(track(index, u"Artist"_s, 200'000));
    stores.current = stores.queue.first();
    stores.publish();
    QQuickWindow window;
    const std::unique_ptr<QQuickItem> flickable
        = showQueueIn("Flickable { id: s; required property PanelViews views; width: 460; height: 560;"
                      " contentWidth: 436; contentHeight: content.height;"
                      " PanelContent { id: content; views: s.views; block: \"queue\"; width: 436 } }\n",
                      window);
    ASSERT_TRUE(flickable);
    auto *rows = flickable->findChild<QQuickItem *>(u"queueRows"_s);
    ASSERT_TRUE(rows);
    const auto rowShown = [&](int index) { return queueRow(rows, index) != nullptr; };
    const auto visibleRowsCheck = [&](qreal contentY) {
        flickable->setProperty("contentY", contentY);
        window.grabWindow();
        const int first = int(std::max<qreal>(0, contentY - 60) / 48);
        EXPECT_TRUE(rowShown(first) && rowShown(first + 10)) << contentY;
        EXPECT_FALSE(rowShown(first + 40)) << contentY;
        EXPECT_EQ(rows->property("contentY").toReal(), rows->y());
    };
    visibleRowsCheck(0);
    visibleRowsCheck(9000);
    // The queue changes while scrolled: the rows stay in step with the viewport.
    stores.queue.removeLast();
    Q_EMIT stores.queueChanged();
    visibleRowsCheck(9000);
    if (const QByteArray dir = qgetenv("LUNAVO_SCREENSHOT_DIR"); !dir.isEmpty())
        window.grabWindow().save(QString::fromLocal8Bit(dir) + u"/queue-long-scrolled.png"_s);
    EXPECT_TRUE(capturedWarnings().isEmpty()) << capturedWarnings().join(u"\n"_s).toStdString();
}

TEST_F(PanelViewsQml, AMouseDragOnAnUpcomingRowMovesTheTrackInsteadOfScrollingThePanel)
{
    QQuickWindow window;
    QQuickItem *rows = nullptr;
    const std::unique_ptr<QQuickItem> scrollView = showQueueInScrollView(20, window, rows);
    ASSERT_TRUE(scrollView && rows);
    const auto rowPoint = [&](int index, qreal y) {
        QQuickItem *row = queueRow(rows, index);
        // Over the title, the widest part of a row.
        return row ? row->mapToScene(QPointF(150, y)).toPoint() : QPoint();
    };
    auto *flickable = qobject_cast<QQuickItem *>(scrollView->property("contentItem").value<QObject *>());
    ASSERT_TRUE(flickable);

    // Row 4 (track 5) taken by its title and let go over the upper half of row 1 (track 2).
    const QPoint from = rowPoint(4, 24), to = rowPoint(1, 12);
    ASSERT_FALSE(from.isNull());
    QTest::mousePress(&window, Qt::LeftButton, {}, from);
    for (int step = 1; step <= 12; ++step) {
        QTest::mouseMove(&window, from + (to - from) * step / 12);
        QCoreApplication::processEvents();
    }
    EXPECT_TRUE(views->queueDrag()->isDragging());
    EXPECT_EQ(flickable->property("contentY").toReal(), 0.0);
    QTest::mouseRelease(&window, Qt::LeftButton, {}, to);
    EXPECT_TRUE(stores.calls.contains(u"movePlayQueueTrack t5 t2"_s)) << stores.calls.join(u", "_s).toStdString();

    // A plain click on a title still selects its track. The dropped order stays on screen until
    // the queue publishes it, each row's content springing to its new place: the click goes
    // where the third track shows once its content is there.
    stores.calls.clear();
    QQuickItem *third = queueRow(rows, 2);
    ASSERT_TRUE(third);
    const qreal shownAt = (third->property("previewSlot").toInt() - 2) * third->height();
    QQuickItem *content = nullptr;
    for (QQuickItem *child : third->childItems()) {
        if (child->width() == third->width() && child->height() == third->height())
            content = child;
    }
    ASSERT_TRUE(content);
    EXPECT_TRUE(waitUntil([&] { return std::abs(content->y() - shownAt) < 0.5; }, 5000)) << content->y();
    QTest::mouseClick(&window, Qt::LeftButton, {}, third->mapToScene(QPointF(150, shownAt + 24)).toPoint());
    EXPECT_EQ(stores.calls, QStringList{u"selectPlayQueueTrack t3"_s});
    EXPECT_TRUE(capturedWarnings().isEmpty()) << capturedWarnings().join(u"\n"_s).toStdString();
}

TEST_F(PanelViewsQml, ADragGoesOnWhenTheTrackEndsMidway)
{
    QQuickWindow window;
    QQuickItem *rows = nullptr;
    const std::unique_ptr<QQuickItem> scrollView = showQueueInScrollView(20, window, rows);
    ASSERT_TRUE(scrollView && rows);
    stores.current = stores.queue.at(1);
    stores.publish();
    views->queueList()->togglePlayedTracks();
    window.grabWindow();
    const auto rowPoint = [&](int index, qreal y) { return titlePoint(rows, index, y); };

    // Row 6 (track 7) taken by its title towards the upper half of row 4 (track 5); half-way
    // the playing track ends and the next one plays.
    const QPoint from = rowPoint(6, 24), to = rowPoint(4, 12);
    ASSERT_FALSE(from.isNull());
    QQuickItem *draggedRow = queueRow(rows, 6);
    QTest::mousePress(&window, Qt::LeftButton, {}, from);
    for (int step = 1; step <= 12; ++step) {
        QTest::mouseMove(&window, from + (to - from) * step / 12);
        QCoreApplication::processEvents();
        if (step == 6) {
            stores.current = stores.queue.at(2);
            stores.publish();
            QCoreApplication::processEvents();
        }
    }
    EXPECT_EQ(queueRow(rows, 6), draggedRow);
    EXPECT_TRUE(views->queueDrag()->isDragging());
    QTest::mouseRelease(&window, Qt::LeftButton, {}, to);
    EXPECT_TRUE(stores.calls.contains(u"movePlayQueueTrack t7 t5"_s)) << stores.calls.join(u", "_s).toStdString();
    EXPECT_TRUE(capturedWarnings().isEmpty()) << capturedWarnings().join(u"\n"_s).toStdString();
}

// The items under `item` made from the QML type `type`, in tree order.
QList<QQuickItem *> itemsOfType(QQuickItem *item, const char *type)
{
    QList<QQuickItem *> found;
    if (QString::fromLatin1(item->metaObject()->className()).startsWith(QString::fromLatin1(type) + u"_QMLTYPE"_s))
        found.append(item);
    for (QQuickItem *child : item->childItems())
        found += itemsOfType(child, type);
    return found;
}

TEST_F(PanelViewsQml, AHomeTileLivesThroughItsPulseAndPageChangesWithItsMenuOpen)
{
    fillHome();
    stores.publish();
    const auto shown = load(u"HomeContent.qml"_s, model(views->home()));
    ASSERT_TRUE(shown->rootObject());
    const QList<QQuickItem *> slots = itemsOfType(shown->rootObject(), "CarouselSlot");
    ASSERT_GE(slots.size(), 4);
    const QPointer<QQuickItem> slot = slots.at(1); // "Played Album 2"
    auto *tile = slot->findChild<QQuickItem *>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_TRUE(tile);
    QObject *menu = nullptr;
    for (QObject *child : tile->children())
        if (QString::fromLatin1(child->metaObject()->className()).startsWith(u"PlayMenu_QMLTYPE"_s))
            menu = child;
    ASSERT_TRUE(menu);
    QMetaObject::invokeMethod(menu, "open");
    ASSERT_TRUE(waitUntil([&] { return menu->property("opened").toBool(); }, 2000));

    // Its album starts loading: the tile shrinks and fades where it is.
    stores.pendingID = u"album-rp2"_s;
    stores.pendingSource = u"recently-played"_s;
    stores.publish();
    ASSERT_TRUE(waitUntil([&] { return slot && tile->scale() < 0.961; }, 3000));
    EXPECT_LT(tile->opacity(), 0.69);
    EXPECT_TRUE(menu->property("opened").toBool());

    // The request ends: the same tile eases back from where it is, it does not snap.
    stores.pendingID.reset();
    stores.pendingSource.reset();
    stores.publish();
    ASSERT_TRUE(slot);
    EXPECT_LT(tile->scale(), 0.97);
    EXPECT_TRUE(waitUntil([&] { return tile->scale() == 1.0; }, 3000));
    EXPECT_TRUE(menu->property("opened").toBool());

    // Another page: the slots stay, each showing its new album.
    QMetaObject::invokeMethod(menu, "close");
    views->home()->recentlyPlayed()->next();
    clock.advance(200);
    EXPECT_EQ(itemsOfType(shown->rootObject(), "CarouselSlot").at(1), slot.data());
    EXPECT_EQ(slot->property("title").toString(), u"Played Album 6"_s);
    EXPECT_TRUE(capturedWarnings().isEmpty()) << capturedWarnings().join(u"\n"_s).toStdString();
}

// The bounding box of the pixels of `image` that differ from its top-left pixel.
QRect drawnArea(const QImage &image)
{
    const QRgb background = image.pixel(0, 0);
    QRect area;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixel(x, y) != background)
                area |= QRect(x, y, 1, 1);
        }
    }
    return area;
}

TEST_F(PanelViewsQml, TheSmallProgressIndicatorFillsItsSizeInsteadOfDrawingADot)
{
    // The sizes the panel uses: the queue's activity and the banners (14), the sign-in (16).
    for (const int side : {14, 16, 18}) {
        QQuickWindow window;
        const auto root = showInline(QByteArray("Rectangle { width: 40; height: 40; color: \"white\";"
                                                " Spinner { x: 10; y: 10; width: ")
                                         + QByteArray::number(side) + "; height: " + QByteArray::number(side)
                                         + "; running: true; tint: \"black\" } }",
                                     window, QSize(40, 40));
        ASSERT_TRUE(root);
        const QRect area = drawnArea(window.grabWindow());
        EXPECT_GE(area.width(), side - 3) << side;
        EXPECT_GE(area.height(), side - 3) << side;
        EXPECT_TRUE(QRect(10, 10, side, side).adjusted(-1, -1, 1, 1).contains(area)) << side;
    }
    EXPECT_TRUE(capturedWarnings().isEmpty()) << capturedWarnings().join(u"\n"_s).toStdString();
}

TEST_F(PanelViewsQml, TheImportCardTheNoticeAndTheUpdateDetailsMoveInFromTheirStartStates)
{
    stores.localMode = true;
    stores.source = ActiveMediaSource::local;
    fillQueue();
    stores.publish();
    const auto queue = load(u"QueueContent.qml"_s, withViews());
    ASSERT_TRUE(queue->rootObject());
    QQuickItem *card = itemNamed(queue->rootObject(), u"importCard"_s);
    QQuickItem *notice = itemNamed(queue->rootObject(), u"importNotice"_s);
    ASSERT_TRUE(card && notice);
    EXPECT_FALSE(card->isVisible());

    // The import card scales up from 0.98 as it fades in.
    LocalFileImportResult imported;
    imported.tracks = {track(20, u"Local"_s, 200'000)};
    views->queueImport()->presentImportActions(imported);
    EXPECT_DOUBLE_EQ(card->scale(), 0.98);
    EXPECT_DOUBLE_EQ(card->opacity(), 0);
    EXPECT_TRUE(waitUntil([&] { return card->scale() == 1 && card->opacity() == 1; }, 3000));
    views->queueImport()->clearPendingImport();
    EXPECT_TRUE(waitUntil([&] { return !card->isVisible(); }, 3000));

    // A notice rises from the bottom edge and, its time up, goes back down with its text.
    const qreal below = notice->y();
    EXPECT_GT(below, 0);
    views->queueImport()->showImportFeedback(u"Unsupported audio files skipped."_s);
    EXPECT_EQ(notice->y(), below);
    EXPECT_TRUE(waitUntil([&] { return notice->y() == 0 && notice->opacity() == 1; }, 3000));
    clock.advance(2500);
    EXPECT_FALSE(views->queueImport()->hasImportFeedback());
    EXPECT_TRUE(texts(queue->rootObject()).contains(u"Unsupported audio files skipped."_s));
    EXPECT_TRUE(waitUntil([&] { return notice->y() == below && notice->opacity() == 0; }, 3000));

    // The settings' details row opens from nothing when a check starts.
    FakeSettingsViewStores settingsStores;
    FakeUrlOpener opener;
    SettingsViews settingsViews(&settingsStores, opener, QLocale(QLocale::English, QLocale::UnitedStates));
    const auto settings = load(u"SettingsPanel.qml"_s, model(settingsViews.settingsPanel()));
    ASSERT_TRUE(settings->rootObject());
    QQuickItem *details = itemNamed(settings->rootObject(), u"updateDetails"_s);
    ASSERT_TRUE(details);
    EXPECT_EQ(details->height(), 0);
    settingsStores.update.state = UpdateStatus::State::checking;
    Q_EMIT settingsStores.changed();
    EXPECT_EQ(details->height(), 0);
    EXPECT_TRUE(waitUntil([&] { return details->height() > 30 && details->opacity() == 1; }, 3000));

    // The check's answer: the new sentence fades in, the row staying open.
    QQuickItem *status = itemNamed(settings->rootObject(), u"updateStatus"_s);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->opacity(), 1);
    settingsStores.update.state = UpdateStatus::State::upToDate;
    settingsStores.update.release = UpdateRelease("v1.2", "2026-12-01", QUrl(u"https://example.com/v1.2"_s));
    Q_EMIT settingsStores.changed();
    EXPECT_LT(status->opacity(), 1);
    EXPECT_TRUE(waitUntil([&] { return status->opacity() == 1; }, 3000));
    EXPECT_GT(details->height(), 30);
    EXPECT_TRUE(capturedWarnings().isEmpty()) << capturedWarnings().join(u"\n"_s).toStdString();
}

TEST_F(PanelViewsQml, TheQueueListSlidesWhileASuggestionSectionFadesInOrOut)
{
    ManualAnimationClock animations;
    fillPlayer(PlaybackState::playing);
    fillQueue();
    stores.publish();
    const auto queue = load(u"QueueContent.qml"_s, withViews());
    ASSERT_TRUE(queue->rootObject());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(queue.get()));
    QQuickItem *root = queue->rootObject();
    const QList<QQuickItem *> lists = itemsOfType(root, "PlayQueueView");
    const QList<QQuickItem *> sections = itemsOfType(root, "QueueStationRecommendationsSection");
    ASSERT_EQ(lists.size(), 1);
    ASSERT_EQ(sections.size(), 1);
    QQuickItem *list = lists.first();
    QQuickItem *section = sections.first();
    const auto listY = [&] { return list->mapToItem(root, QPointF()).y(); };
    // What the section shows of itself: its opacity times its ancestors', nothing when hidden.
    const auto shownOpacity = [&] {
        qreal opacity = 1;
        for (QQuickItem *item = section; item; item = item->parentItem())
            opacity *= item->isVisible() ? item->opacity() : 0;
        return opacity;
    };
    const qreal without = listY();
    EXPECT_EQ(shownOpacity(), 0);

    // Two station suggestions come: the section fades in while the list slides down to make
    // room, neither jumping.
    stores.recommendations = {
        {MediaStationRecommendationKind::artist, u"a1"_s, u"The Artist"_s, u"Artist Radio"_s, std::nullopt,
         MediaStation{u"s1"_s, u"Radio"_s, u"/library/metadata/a1/station/1"_s}},
        {MediaStationRecommendationKind::album, u"b1"_s, u"The Album"_s, u"Album Radio"_s, std::nullopt, std::nullopt},
    };
    stores.publish();
    EXPECT_EQ(listY(), without);
    EXPECT_TRUE(
        animations.framesUntil([&] { return listY() > without + 1 && shownOpacity() > 0 && shownOpacity() < 1; }, 1000))
        << listY() << " " << shownOpacity();
    animations.frames(600); // longer than the 0.25 s of the motion
    const qreal with = listY();
    EXPECT_GT(with, without + 50);
    EXPECT_EQ(shownOpacity(), 1);

    // A third suggestion starts a second row of cards: the list slides further down.
    stores.recommendations.append({MediaStationRecommendationKind::album, u"b2"_s, u"Another Album"_s, u"Album Radio"_s,
                                   std::nullopt, std::nullopt});
    stores.publish();
    EXPECT_TRUE(animations.framesUntil([&] { return listY() > with + 1 && listY() < with + 60; }, 1000)) << listY();
    animations.frames(600);
    const qreal withTwoRows = listY();
    EXPECT_GT(withTwoRows, with + 50);

    // They go: the list slides back up while the section fades out, and is in place when the
    // fade ends, not a slide later.
    stores.recommendations.clear();
    stores.publish();
    EXPECT_TRUE(animations.framesUntil([&] { return listY() < withTwoRows - 1 && shownOpacity() > 0; }, 1000))
        << listY() << " " << shownOpacity();
    EXPECT_TRUE(animations.framesUntil([&] { return shownOpacity() == 0; }, 1000));
    EXPECT_NEAR(listY(), without, 2);
    EXPECT_TRUE(animations.framesUntil([&] { return listY() == without; }, 1000)) << listY();

    // A queue tab opened with the suggestions there moves nothing: they are in place at once.
    stores.recommendations = {
        {MediaStationRecommendationKind::album, u"b1"_s, u"The Album"_s, u"Album Radio"_s, std::nullopt, std::nullopt}};
    stores.publish();
    const auto reopened = load(u"QueueContent.qml"_s, withViews());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(reopened.get()));
    reopened->grabWindow();
    QQuickItem *reopenedList = itemsOfType(reopened->rootObject(), "PlayQueueView").value(0);
    ASSERT_TRUE(reopenedList);
    const qreal first = reopenedList->mapToItem(reopened->rootObject(), QPointF()).y();
    animations.frames(400);
    EXPECT_EQ(reopenedList->mapToItem(reopened->rootObject(), QPointF()).y(), first);
    EXPECT_NEAR(first, with, 0.5);
    EXPECT_TRUE(capturedWarnings().isEmpty()) << capturedWarnings().join(u"\n"_s).toStdString();
}

TEST_F(PanelViewsQml, TheDropOutlineIsDashed)
{
    stores.localMode = true;
    stores.source = ActiveMediaSource::local;
    views->queueImport()->setDropTargeted(true);
    ASSERT_TRUE(views->queueImport()->showsDropHighlight());
    const QImage image = render(u"QueueContent.qml"_s, withViews(), u"queue-drop-target"_s);
    ASSERT_FALSE(image.isNull());
    // Along the top edge, between the rounded corners: runs of the accent and gaps, 7 and 5
    // points long.
    const qreal ratio = image.devicePixelRatio();
    const QColor accent = AppTheme::shared().accent();
    QList<std::pair<bool, int>> runs; // (accent, length)
    for (int x = 14; x < 420; ++x) {
        const QColor c = image.pixelColor(int(x * ratio), int(1 * ratio));
        const bool dash = std::abs(c.red() - accent.red()) + std::abs(c.green() - accent.green())
                + std::abs(c.blue() - accent.blue())
            < 80;
        if (runs.isEmpty() || dash != runs.last().first)
            runs.append({dash, 0});
        ++runs.last().second;
    }
    ASSERT_GE(runs.size(), 20);
    // The inner runs (the first and last are cut by the range), give or take a pixel of
    // anti-aliasing at each end.
    for (int index = 1; index + 1 < runs.size(); ++index)
        EXPECT_NEAR(runs[index].second, runs[index].first ? 7 : 5, 1) << index;
    EXPECT_TRUE(capturedWarnings().isEmpty()) << capturedWarnings().join(u"\n"_s).toStdString();
}

TEST_F(PanelViewsQml, TheCursorIsTheNotAllowedOneOverADisabledControlAndThePointingHandOverAnEnabledOne)
{
    QQuickWindow window;
    const auto root
        = showInline("Item { width: 300; height: 60\n"
                     "  CursorScope { anchors.fill: parent }\n"
                     "  Row { y: 10; spacing: 20\n"
                     "    IconButton { objectName: \"off\"; symbol: \"trash\"; help: \"Off\"; enabled: false;"
                     "                 symbolSize: 20 }\n"
                     "    IconButton { objectName: \"on\"; symbol: \"trash\"; help: \"On\"; symbolSize: 20 }\n"
                     "    TextButton { objectName: \"addNext\"; label: \"Add Next\"; enabled: false;"
                     "                 cursorDisabled: false } } }",
                     window, QSize(300, 60));
    ASSERT_TRUE(root);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const auto centreOf = [&](const QString &name) {
        QQuickItem *button = itemNamed(root.get(), name);
        return button->mapToScene(QPointF(button->width() / 2, button->height() / 2)).toPoint();
    };
    const struct {
        const char *where;
        QPoint point;
        Qt::CursorShape shape;
    } moves[] = {
        {"over the disabled button", centreOf(u"off"_s), Qt::ForbiddenCursor},
        {"over the enabled button", centreOf(u"on"_s), Qt::PointingHandCursor},
        {"over nothing", QPoint(290, 55), Qt::ArrowCursor},
        {"back over the disabled button", centreOf(u"off"_s), Qt::ForbiddenCursor},
        {"over a disabled button that keeps the pointing hand", centreOf(u"addNext"_s), Qt::PointingHandCursor},
    };
    for (const auto &move : moves) {
        QTest::mouseMove(&window, move.point);
        QCoreApplication::processEvents();
        EXPECT_EQ(window.cursor().shape(), move.shape) << move.where;
    }
    EXPECT_TRUE(capturedWarnings().isEmpty()) << capturedWarnings().join(u"\n"_s).toStdString();
}

TEST_F(PanelViewsQml, ARowActionActsOnTheTrackPressedEvenWhenTheListMovesBeforeTheRelease)
{
    QQuickWindow window;
    QQuickItem *rows = nullptr;
    const std::unique_ptr<QQuickItem> scrollView = showQueueInScrollView(6, window, rows);
    ASSERT_TRUE(scrollView && rows);
    const auto pointIn = [&](int index, qreal x) {
        QQuickItem *row = queueRow(rows, index);
        return row ? row->mapToScene(QPointF(x, 24)).toPoint() : QPoint();
    };
    // The remove button sits at the row's right end, the title left of the middle.
    struct Case {
        const char *control;
        qreal x;
        QString call;
    };
    const Case cases[] = {
        {"remove button", 417, u"removePlayQueueTrack t3"_s},
        {"title", 150, u"selectPlayQueueTrack t3"_s},
    };
    for (const Case &c : cases) {
        stores.current = stores.queue.first();
        stores.publish();
        window.grabWindow();
        stores.calls.clear();
        // Pressed on track 3's row; the playing track ends before the button is let go, so the
        // played track folds away and track 4 comes to lie under the pointer.
        const QPoint point = pointIn(2, c.x);
        ASSERT_FALSE(point.isNull());
        QTest::mousePress(&window, Qt::LeftButton, {}, point);
        stores.current = stores.queue.at(1);
        stores.publish();
        window.grabWindow();
        QTest::mouseRelease(&window, Qt::LeftButton, {}, point);
        EXPECT_TRUE(stores.calls.isEmpty() || stores.calls == QStringList{c.call})
            << c.control << ": " << stores.calls.join(u", "_s).toStdString();
        EXPECT_FALSE(stores.calls.join(u' ').contains(u"t4"_s)) << c.control;
    }
    // Qt's own word when a pressed row goes back to the list's pool of rows.
    capturedWarnings().removeAll(u"QObject::disconnect: Unexpected nullptr parameter"_s);
    EXPECT_TRUE(capturedWarnings().isEmpty()) << capturedWarnings().join(u"\n"_s).toStdString();
}

TEST_F(PanelViewsQml, TheSearchTextAndResultsLiveAsLongAsTheSearchTab)
{
    auto service = std::make_shared<FakeSearchService>();
    stores.searchService = service;
    service->answer = [](const QString &) {
        MediaSearchResults results;
        results.tracks.append(FakeSearchService::track(u"t1"_s, u"Kavinsky"_s, u"Kavinsky"_s, u"OutRun"_s));
        return results;
    };
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport Lunavo.Views\n"
                      "PanelContent { width: 436; block: \"search\" }\n",
                      QUrl(u"qrc:/qt/qml/Lunavo/Views/qml/SearchHarness.qml"_s));
    std::unique_ptr<QObject> content(component.createWithInitialProperties(withViews()));
    ASSERT_TRUE(content) << component.errorString().toStdString();
    SearchViewModel *search = views->search();
    search->setQuery(u"night"_s);
    clock.advance(SearchViewModel::debounceMs);
    ASSERT_TRUE(search->showsResults());

    // Another tab (or the welcome card after a sign-out) takes the search tab's place.
    content->setProperty("block", u"home"_s);
    QCoreApplication::processEvents();
    EXPECT_EQ(search->query(), QString());
    EXPECT_FALSE(search->showsResults());
    EXPECT_EQ(search->stateMessage(), u"Waiting for input..."_s);
    EXPECT_TRUE(capturedWarnings().isEmpty()) << capturedWarnings().join(u"\n"_s).toStdString();
}

TEST_F(PanelViewsQml, AButtonsHelpTextGoesAwayOnAClickAndComesBackOnTheNextVisit)
{
    const HoverEffects hoverEffects;
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport Lunavo.Views\n"
                      "Item { width: 200; height: 100; IconButton { x: 80; y: 30; help: \"Clear Upcoming Tracks\";"
                      " symbol: \"trash\" } }\n",
                      QUrl(u"qrc:/qt/qml/Lunavo/Views/qml/HelpHarness.qml"_s));
    std::unique_ptr<QQuickItem> root(qobject_cast<QQuickItem *>(component.create()));
    ASSERT_TRUE(root) << component.errorString().toStdString();
    QQuickWindow window;
    window.resize(200, 100);
    root->setParentItem(window.contentItem());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // The help text is the one tooltip popup of the window.
    const auto helpShown = [&] { return showsPopup(window.contentItem()); };
    const QPoint button(90, 40);
    QTest::mouseMove(&window, button);
    EXPECT_TRUE(waitUntil(helpShown, 3000));
    QTest::mouseClick(&window, Qt::LeftButton, {}, button);
    EXPECT_TRUE(waitUntil([&] { return !helpShown(); }, 1000));
    QTest::qWait(700); // longer than the tooltip's delay: it stays away while the pointer rests
    EXPECT_FALSE(helpShown());
    QTest::mouseMove(&window, QPoint(10, 10));
    QTest::mouseMove(&window, button);
    EXPECT_TRUE(waitUntil(helpShown, 3000));
    EXPECT_TRUE(capturedWarnings().isEmpty()) << capturedWarnings().join(u"\n"_s).toStdString();
}

TEST_F(PanelViewsQml, EveryRoutedBlockLoadsThroughThePanelContent)
{
    fillHome();
    fillPlayer(PlaybackState::paused);
    fillQueue();
    for (const QString &block : {u"welcome"_s, u"serverChooser"_s, u"playback"_s, u"home"_s, u"queue"_s, u"search"_s}) {
        QVariantMap properties = withViews();
        properties[u"block"_s] = block;
        properties[u"width"_s] = 436;
        expectCleanRender(u"PanelContent.qml"_s, properties, u"block-"_s + block);
    }
}

// Colours come from the theme alone: no QML file of the panel writes one of its own.
TEST_F(PanelViewsQml, NoViewWritesAColourOfItsOwn)
{
    // A string that names a colour, where a colour is meant; "transparent" is no colour.
    const QRegularExpression colourContext(u"(color|Color|tint|fill|Qt\\.(darker|lighter|tint|alpha))"_s);
    const QRegularExpression quoted(u"\"([^\"]*)\""_s);
    const QRegularExpression componentsColour(u"Qt\\.(rgba|hsla|hsva)\\(\\s*[0-9.]"_s);
    QDirIterator files(u":/qt/qml/Lunavo/Views/qml"_s, {u"*.qml"_s});
    int read = 0;
    while (files.hasNext()) {
        QFile file(files.next());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        ++read;
        int number = 0;
        for (const QString &line : QString::fromUtf8(file.readAll()).split(u'\n')) {
            ++number;
            const QString code = line.section(u"//"_s, 0, 0);
            const QString where = files.fileName() + u':' + QString::number(number) + u": "_s + line.trimmed();
            EXPECT_FALSE(componentsColour.match(code).hasMatch()) << where.toStdString();
            for (auto match = quoted.globalMatch(code); match.hasNext();) {
                const QString text = match.next().captured(1);
                EXPECT_FALSE(text.startsWith(u'#')) << where.toStdString();
                if (colourContext.match(code).hasMatch() && text != u"transparent"_s) {
                    EXPECT_FALSE(QColor::isValidColorName(text)) << where.toStdString();
                }
            }
        }
    }
    EXPECT_GT(read, 30);
}

TEST_F(PanelViewsQml, ASearchRowEndsItsActionsAsFarFromTheCardsEdgeAsItsArtworkStarts)
{
    auto service = std::make_shared<FakeSearchService>();
    SearchViewModel *search = searched(service, u"night"_s);
    ASSERT_TRUE(search->showsResults());
    expectCleanRender(u"SearchView.qml"_s, model(search), u"search-row-insets"_s, [](QQuickItem *root) {
        const QList<QQuickItem *> actionRows = itemsNamed(root, u"resultActions"_s);
        ASSERT_FALSE(actionRows.isEmpty());
        for (QQuickItem *actions : actionRows) {
            // The rounded card the rows lie on: the first ancestor as wide as the column.
            QQuickItem *card = actions->parentItem();
            while (card && card->width() < 436)
                card = card->parentItem();
            ASSERT_TRUE(card);
            const QRectF shown = actions->mapRectToItem(card, QRectF(0, 0, actions->width(), actions->height()));
            const QQuickItem *artwork = itemsOfType(actions->parentItem(), "ArtworkImage").value(0);
            ASSERT_TRUE(artwork);
            EXPECT_DOUBLE_EQ(artwork->mapToItem(card, QPointF()).x(), 10);
            EXPECT_DOUBLE_EQ(card->width() - shown.right(), 10);
            const QList<QQuickItem *> symbols = itemsOfType(actions, "SymbolImage");
            ASSERT_EQ(symbols.size(), 3);
            for (QQuickItem *symbol : symbols) {
                EXPECT_EQ(symbol->width(), 11);
                EXPECT_EQ(symbol->parentItem()->parentItem()->width(), 24); // 14 and 5 either side
            }
        }
    });

    // An error: the state's symbol in the secondary colour at 0.72, like every state's.
    service->answer
        = [](const QString &) -> MediaSearchResults { throw LunavoError(u"The server could not be reached."_s); };
    for (const bool dark : {false, true}) {
        AppTheme::shared().applyThemePreference(dark ? AppThemePreference::dark : AppThemePreference::light);
        // The tab that went away took its search along: searched again for each.
        search->setQuery(dark ? u"nightcall"_s : u"nightdrive"_s);
        clock.advance(SearchViewModel::debounceMs);
        ASSERT_TRUE(search->showsError());
        expectCleanRender(u"SearchView.qml"_s, model(search), u"search-error-symbol"_s, [](QQuickItem *root) {
            EXPECT_TRUE(texts(root).contains(u"The server could not be reached."_s));
            QQuickItem *symbol = itemNamed(root, u"searchStateSymbol"_s);
            ASSERT_TRUE(symbol);
            EXPECT_EQ(symbol->property("symbol").toString(), u"exclamationmark.triangle.fill"_s);
            EXPECT_EQ(symbol->property("tint").value<QColor>(), AppTheme::shared().secondaryText());
            EXPECT_DOUBLE_EQ(symbol->opacity(), 0.72);
        });
    }
    AppTheme::shared().applyThemePreference(AppThemePreference::light);
}

TEST_F(PanelViewsQml, TheImportCardsActionsCentreTheirLabelsInButtonsOfEqualWidth)
{
    stores.localMode = true;
    stores.source = ActiveMediaSource::local;
    fillQueue();
    LocalFileImportResult imported;
    imported.tracks = {track(20, u"Local"_s, 200'000), track(21, u"Local"_s, 200'000)};
    views->queueImport()->presentImportActions(imported);
    expectCleanRender(u"QueueContent.qml"_s, withViews(), u"queue-import-card-actions"_s, [](QQuickItem *root) {
        QQuickItem *card = itemNamed(root, u"importCard"_s);
        ASSERT_TRUE(card);
        const QList<QQuickItem *> labels = itemsNamed(card, u"textButtonLabel"_s);
        ASSERT_EQ(labels.size(), 3);
        for (QQuickItem *label : labels) {
            QQuickItem *button = label->parentItem();
            const QPointF centre = label->mapToItem(button, QPointF(label->width() / 2, label->height() / 2));
            EXPECT_NEAR(centre.x(), button->width() / 2, 1) << label->property("width").toReal();
            EXPECT_NEAR(button->width(), (436 - 28 - 16) / 3.0, 0.01);
        }
    });
}

TEST_F(PanelViewsQml, TheHomeSectionsBelowAFadingOneSlideInsteadOfJumping)
{
    ManualAnimationClock animations;
    fillHome();
    stores.publish();
    const auto home = load(u"HomeContent.qml"_s, model(views->home()));
    ASSERT_TRUE(home->rootObject());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(home.get()));
    QQuickItem *root = home->rootObject();
    const QList<QQuickItem *> grids = itemsOfType(root, "GridCarouselSection");
    ASSERT_EQ(grids.size(), 2);
    QQuickItem *playlists = grids.at(0), *stations = grids.at(1);
    const auto stationsY = [&] { return stations->mapToItem(root, QPointF()).y(); };
    const auto shownOpacity = [](QQuickItem *section) {
        qreal opacity = 1;
        for (QQuickItem *item = section; item; item = item->parentItem())
            opacity *= item->isVisible() ? item->opacity() : 0;
        return opacity;
    };
    animations.frame();
    const qreal before = stationsY();
    const qreal height = root->height();

    // The playlists go: they fade out while the stations slide up into their place, frame by
    // frame, never more than a sixth of the way at once.
    stores.home.playlists.clear();
    stores.publish();
    EXPECT_EQ(stationsY(), before);
    const qreal distance = playlists->height() + 14;
    qreal last = before;
    int moving = 0;
    for (int frame = 0; frame < 30; ++frame) {
        animations.frame();
        const qreal y = stationsY();
        EXPECT_LE(y, last) << frame;
        EXPECT_LE(last - y, distance / 6) << frame;
        if (y < last && y > before - distance) {
            ++moving;
            EXPECT_GT(shownOpacity(playlists), 0) << frame;
        }
        last = y;
    }
    EXPECT_GE(moving, 10);
    EXPECT_NEAR(stationsY(), before - distance, 0.01);
    EXPECT_EQ(shownOpacity(playlists), 0);
    EXPECT_NEAR(root->height(), height - distance, 0.01);

    // They come back: the stations slide down again while the playlists fade in.
    fillHome();
    stores.publish();
    EXPECT_TRUE(animations.framesUntil(
        [&] {
            return stationsY() > before - distance + 1 && shownOpacity(playlists) > 0 && shownOpacity(playlists) < 1;
        },
        1000));
    animations.frames(400);
    EXPECT_NEAR(stationsY(), before, 0.01);
    EXPECT_EQ(shownOpacity(playlists), 1);
    EXPECT_TRUE(capturedWarnings().isEmpty()) << capturedWarnings().join(u"\n"_s).toStdString();
}

TEST_F(PanelViewsQml, RowsSlideAsideOnTheDragPreviewsSpringFrameByFrame)
{
    ManualAnimationClock animations;
    fillQueue();
    stores.publish();
    const auto queue = load(u"QueueContent.qml"_s, withViews());
    ASSERT_TRUE(queue->rootObject());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(queue.get()));
    auto *rows = queue->rootObject()->findChild<QQuickItem *>(u"queueRows"_s);
    ASSERT_TRUE(rows);
    animations.frame();
    // Row 5 (the second upcoming) is what the last row's drag pushes down a place.
    QQuickItem *pushed = queueRow(rows, 5);
    ASSERT_TRUE(pushed);
    QObject *spring = pushed->findChild<QObject *>(u"rowSlide"_s);
    ASSERT_TRUE(spring);
    QQuickItem *content = nullptr;
    for (QQuickItem *child : pushed->childItems()) {
        if (child->width() == pushed->width() && child->height() == pushed->height())
            content = child;
    }
    ASSERT_TRUE(content);
    EXPECT_EQ(content->y(), 0);

    QueueDragModel *drag = views->queueDrag();
    ASSERT_TRUE(drag->startDrag(views->queueList()->rowCount() - 1));
    ASSERT_TRUE(drag->hoverRow(4, 10));
    // x'' + c x' + k x = 0 with k = (2 pi / 0.16)^2 and c = 4 pi 0.85 / 0.16, from rest one
    // row (48 points) short of the new place.
    const double omega = 2 * std::numbers::pi / 0.16, zeta = 0.85;
    const double a = zeta * omega, omegaD = omega * std::sqrt(1 - zeta * zeta);
    const auto expected = [&](double ms) {
        const double t = ms / 1000;
        return 48 - 48 * std::exp(-a * t) * (std::cos(omegaD * t) + a / omegaD * std::sin(omegaD * t));
    };
    QList<double> times;
    double highest = 0;
    for (int frame = 0; frame < 30; ++frame) {
        animations.frame();
        const double time = spring->property("time").toDouble();
        times.append(time);
        EXPECT_NEAR(content->y(), expected(time), 0.01) << "frame " << frame << " at " << time << " ms";
        highest = std::max(highest, content->y());
    }
    // The spring's time is the animation clock's, one frame a step.
    for (int index = 1; index < times.size() && times[index] < spring->property("settleMs").toDouble(); ++index)
        EXPECT_NEAR(times[index] - times[index - 1], ManualAnimationClock::frameMs, 1e-6) << index;
    // A swing a little past the place, then the rest on it.
    EXPECT_GT(highest, 48);
    EXPECT_LT(highest, 48.5);
    EXPECT_EQ(content->y(), 48);
    EXPECT_TRUE(capturedWarnings().isEmpty()) << capturedWarnings().join(u"\n"_s).toStdString();
}

// A row's spring and the animation that drives it belong to the row: a view torn down
// mid-motion leaves nothing that runs on and writes into its rows.
TEST_F(PanelViewsQml, ARowsSpringGoesWithItsRowWhenTheViewGoesMidMotion)
{
    ManualAnimationClock animations;
    fillQueue();
    stores.publish();
    auto queue = load(u"QueueContent.qml"_s, withViews());
    ASSERT_TRUE(queue->rootObject());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(queue.get()));
    auto *rows = queue->rootObject()->findChild<QQuickItem *>(u"queueRows"_s);
    ASSERT_TRUE(rows);
    animations.frame();
    const auto springs = [&] {
        QList<QPointer<QObject>> found;
        for (int index = 0; index < views->queueList()->rowCount(); ++index) {
            if (QQuickItem *row = queueRow(rows, index))
                found.append(row->findChild<QObject *>(u"rowSlide"_s));
        }
        return found;
    };
    const auto inMotion = [](const QList<QPointer<QObject>> &list) {
        return std::count_if(list.begin(), list.end(), [](const QPointer<QObject> &spring) {
            return spring && std::abs(spring->property("value").toDouble() - spring->property("target").toDouble()) > 1;
        });
    };
    QueueDragModel *drag = views->queueDrag();
    ASSERT_TRUE(drag->startDrag(views->queueList()->rowCount() - 1));
    ASSERT_TRUE(drag->hoverRow(4, 10));
    animations.frames(3 * ManualAnimationClock::frameMs);
    const QList<QPointer<QObject>> moving = springs();
    EXPECT_GT(inMotion(moving), 0);
    drag->abandonDrag();
    queue.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    animations.frames(500);
    for (const QPointer<QObject> &spring : moving)
        EXPECT_FALSE(spring);
    EXPECT_FALSE(animations.isRunning());
    EXPECT_TRUE(capturedWarnings().isEmpty()) << capturedWarnings().join(u"\n"_s).toStdString();
}

} // namespace

int main(int argc, char **argv)
{
    // Animations on the GUI thread, where a test's ManualAnimationClock can drive them.
    qputenv("QSG_RENDER_LOOP", "basic");
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

TEST_F(PanelViewsQml, NavidromeFormAndSettingsTabLoadWithoutWarnings)
{
    FakeSettingsViewStores settingsStores;
    FakeUrlOpener opener;
    CheckGate gate;
    settingsStores.gate = &gate;
    SettingsViews settingsViews(&settingsStores, opener, QLocale(QLocale::English, QLocale::UnitedStates));

    NavidromeSignInModel *form = settingsViews.openNavidromeForm();
    expectCleanRender(u"NavidromeSignInForm.qml"_s, model(form), u"navidrome-form"_s);
    form->setServerName(u"Home"_s);
    form->setServerURL(u"nas:4533"_s);
    form->setUsername(u"ada"_s);
    form->setPassword(u"secret"_s);
    form->connectToServer();
    EXPECT_EQ(form->errorMessage(), u"Invalid server URL."_s);
    expectCleanRender(u"NavidromeSignInForm.qml"_s, model(form), u"navidrome-form-error"_s);
    form->setServerURL(u"http://nas:4533"_s);
    form->connectToServer();
    EXPECT_TRUE(form->isConnecting());
    expectCleanRender(u"NavidromeSignInForm.qml"_s, model(form), u"navidrome-form-connecting"_s);
    form->back();
    settingsViews.closeNavidromeForm();
    gate.open();

    // Through the routed content, as the panel shows them.
    QList<bool> formShown;
    QObject::connect(&settingsViews, &SettingsViews::navidromeFormChanged,
                     [&] { formShown.append(settingsViews.navidromeForm() != nullptr); });
    views->welcome()->chooseNavidrome();
    for (const QString &block : {u"welcome"_s, u"settings"_s}) {
        QVariantMap properties = withViews();
        properties[u"settingsViews"_s] = QVariant::fromValue(&settingsViews);
        properties[u"block"_s] = block;
        properties[u"width"_s] = 436;
        expectCleanRender(u"PanelContent.qml"_s, properties, u"block-"_s + block + u"-with-settings"_s);
    }
    // The welcome card made a form and dropped it again when it went away.
    EXPECT_EQ(formShown, (QList<bool>{true, false}));
    EXPECT_EQ(settingsViews.navidromeForm(), nullptr);
    views->welcome()->back();

    settingsStores.current.mediaSource = ActiveMediaSource::plex;
    settingsStores.plexToken = true;
    settingsStores.servers = {{u"s1"_s, u"Living Room"_s, std::nullopt, QUrl(u"http://a"_s)}};
    settingsStores.current.server.selectedServerID = u"s1"_s;
    settingsStores.update.currentVersionDisplay = u"v1.4.0"_s;
    settingsStores.update.lastCheckDate = QDateTime(QDate(2026, 12, 14), QTime(9, 30), Qt::LocalTime);
    settingsStores.update.state = UpdateStatus::State::updateAvailable;
    settingsStores.update.release = UpdateRelease(u"v1.5.0"_s, u"2026-12-10"_s, QUrl(u"https://example.org/x"_s));
    expectCleanRender(u"SettingsPanel.qml"_s, model(settingsViews.settingsPanel()), u"settings-plex"_s);
    settingsStores.current.mediaSource = ActiveMediaSource::local;
    settingsStores.update.state = UpdateStatus::State::failed;
    settingsStores.update.failureMessage = u"Could not check for updates. Please try again."_s;
    expectCleanRender(u"SettingsPanel.qml"_s, model(settingsViews.settingsPanel()), u"settings-local"_s);
}
