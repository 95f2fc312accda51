#include "CapturedWarnings.h"
#include "FakePanelViewStores.h"
#include "FakeSettingsViewStores.h"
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
#include <QGuiApplication>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>
#include <gtest/gtest.h>
#include <stdexcept>

Q_IMPORT_QML_PLUGIN(Lunavo_ViewsPlugin)

using namespace lunavo;
using namespace lunavo::testing;
using namespace Qt::StringLiterals;

namespace {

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
            stores.home.recentlyPlayedAlbums.append(
                MediaAlbum{u"rp%1"_s.arg(index), u"Played Album %1"_s.arg(index), u"Artist %1"_s.arg(index), artwork(index)});
            stores.home.recentlyAddedAlbums.append(
                MediaAlbum{u"ra%1"_s.arg(index), u"New Album %1"_s.arg(index), u"Band %1"_s.arg(index), artwork(index + 20)});
            stores.home.playlists.append(MediaPlaylist{u"p%1"_s.arg(index), u"Playlist %1"_s.arg(index), index});
            stores.home.stations.append(MediaStation{u"s%1"_s.arg(index), u"Station %1 with a longer name"_s.arg(index), u"/k"_s});
        }
        stores.serverName = u"Living Room"_s;
        stores.libraryTitle = u"Music"_s;
    }

    void fillPlayer(PlaybackState state)
    {
        stores.metadata = TrackMetadata{u"Song <b>not bold</b>"_s, u"The Artist"_s, std::nullopt, u"The Album"_s, artwork(3), 7, 2};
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
        EXPECT_TRUE(capturedWarnings().isEmpty()) << name.toStdString() << ": "
                                                  << capturedWarnings().join(u"\n"_s).toStdString();
        capturedWarnings().clear();
    }
    QVariantMap model(QObject *object) { return {{u"model"_s, QVariant::fromValue(object)}}; }

    // `scroller` (QML: an item with the id s that holds the queue block as `content`) built
    // over the views and shown in `window`; empty when it did not load.
    std::unique_ptr<QQuickItem> showQueueIn(const QByteArray &scroller, QQuickWindow &window)
    {
        QQmlComponent harness(&engine);
        harness.setData("import QtQuick\nimport QtQuick.Controls\nimport Lunavo.Views\n" + scroller,
                        QUrl(u"qrc:/qt/qml/Lunavo/Views/qml/QueueHarness.qml"_s));
        std::unique_ptr<QQuickItem> root(qobject_cast<QQuickItem *>(
            harness.createWithInitialProperties({{u"views"_s, QVariant::fromValue(views.get())}})));
        if (!root) {
            ADD_FAILURE() << harness.errorString().toStdString();
            return root;
        }
        window.resize(460, 560);
        root->setParentItem(window.contentItem());
        window.show();
        return root;
    }
    // A queue of `count` tracks, the first playing, in a scroll view as the panel holds it;
    // `rows` is its list.
    std::unique_ptr<QQuickItem> showQueueInScrollView(int count, QQuickWindow &window, QQuickItem *&rows)
    {
        for (int index = 1; index <= count; ++index)
            stores.queue.append(track(index, u"Artist"_s, 200'000));
        stores.current = stores.queue.first();
        stores.publish();
        std::unique_ptr<QQuickItem> scrollView =
            showQueueIn("ScrollView { id: s; required property PanelViews views; width: 460; height: 560;"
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
        {MediaStationRecommendationKind::artist, u"a2"_s, u"Another Artist with a Rather Long Name"_s, u"Artist Radio"_s,
         std::nullopt, MediaStation{u"s2"_s, u"Radio"_s, u"/library/metadata/a2/station/1"_s}},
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
            MediaTrack t = FakeSearchService::track(u"t%1"_s.arg(n), n == 1 ? std::nullopt : std::optional(u"Kavinsky"_s),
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
    ASSERT_TRUE(drag->hoverRow(1, 10, 48));
    expectCleanRender(u"QueueContent.qml"_s, withViews(), u"queue-mid-drag"_s);
    EXPECT_TRUE(drag->isDragging());
}

TEST_F(PanelViewsQml, ArtworkAlreadyInMemoryShowsOnTheFirstFrame)
{
    fillPlayer(PlaybackState::playing);
    ASSERT_TRUE(awaitTask(ArtworkThumbnailCache::shared().loadThumbnail(*stores.metadata.artworkURL)));
    stores.publish();
    QQuickView view(&engine, nullptr);
    view.setInitialProperties(model(views->nowPlaying()));
    view.setSource(QUrl(u"qrc:/qt/qml/Lunavo/Views/qml/NowPlayingCard.qml"_s));
    ASSERT_TRUE(view.rootObject());
    int readyArtwork = 0;
    std::function<void(QQuickItem *)> visit = [&](QQuickItem *item) {
        if (item->inherits("QQuickImage") && item->property("source").toUrl().toString().startsWith(u"image://artwork-memory/"_s)
            && item->property("status").toInt() == 1)
            ++readyArtwork;
        for (QQuickItem *child : item->childItems())
            visit(child);
    };
    visit(view.rootObject());  // no event loop has run yet
    EXPECT_EQ(readyArtwork, 1);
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
    waitUntil([&] {
        shown = textsShowing(view.contentItem(), needle);
        return !shown.isEmpty();
    }, 5000);
    ASSERT_FALSE(shown.isEmpty()) << needle.toStdString();
    for (QQuickItem *text : shown)
        EXPECT_EQ(text->property("textFormat").toInt(), 0) << "not plain text: " << text->metaObject()->className();
    EXPECT_TRUE(capturedWarnings().isEmpty()) << capturedWarnings().join(u"\n"_s).toStdString();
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
    QQuickView view(&engine, nullptr);
    view.setInitialProperties(model(views->nowPlaying()));
    view.setSource(QUrl(u"qrc:/qt/qml/Lunavo/Views/qml/NowPlayingCard.qml"_s));
    ASSERT_TRUE(view.rootObject());
    view.show();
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

    QQuickView view(&engine, nullptr);
    view.setInitialProperties(model(settingsViews.settingsPanel()));
    view.setSource(QUrl(u"qrc:/qt/qml/Lunavo/Views/qml/SettingsPanel.qml"_s));
    ASSERT_TRUE(view.rootObject());
    view.show();
    QQuickItem *serverPicker = itemNamed(view.rootObject(), u"picker-server"_s);
    ASSERT_TRUE(serverPicker);
    QMetaObject::invokeMethod(serverPicker, "clicked");
    expectShownAsPlainText(view, u"Den"_s);
}

TEST_F(PanelViewsQml, APendingSearchRowShrinksAndFadesLikeEveryPendingElement)
{
    auto service = std::make_shared<FakeSearchService>();
    stores.searchService = service;
    SearchViewModel *search = views->search();
    search->setQuery(u"night"_s);
    clock.advance(SearchViewModel::debounceMs);
    ASSERT_TRUE(search->showsResults());
    stores.pendingID = u"track-night-1"_s;
    stores.publish();

    QQuickView view(&engine, nullptr);
    view.setInitialProperties(model(search));
    view.setSource(QUrl(u"qrc:/qt/qml/Lunavo/Views/qml/SearchView.qml"_s));
    ASSERT_TRUE(view.rootObject());
    view.show();
    QQuickItem *title = itemNamed(view.rootObject(), u"resultTitle-night-1"_s);
    ASSERT_TRUE(title);
    // Over two swings: down towards 96 % and 0.68 opacity (a busy machine may cut a swing a
    // little short), never smaller or fainter than that.
    double smallest = 1;
    double faintest = 1;
    waitUntil([&] {
        smallest = std::min(smallest, title->scale());
        faintest = std::min(faintest, title->opacity());
        return false;
    }, 1500);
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
    const std::unique_ptr<QQuickItem> flickable =
        showQueueIn("Flickable { id: s; required property PanelViews views; width: 460; height: 560;"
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

    // A plain click on a title still selects its track.
    stores.calls.clear();
    QTest::mouseClick(&window, Qt::LeftButton, {}, rowPoint(2, 24));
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

} // namespace

int main(int argc, char **argv)
{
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
