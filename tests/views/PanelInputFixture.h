/*
 * Builds the panel's QML over fake stores in a real window and finds items in it the way a user or
 * screen reader would. A test fills `stores`, then calls `show` or `showBlock`, which publishes
 * the stores and creates the QML. The lookup helpers walk the window's item tree afresh on each
 * call, and their results feed `centreOf` for clicks or `stateOf` for checks. The fakes record
 * what the views ask for in `stores.calls`. Qt messages logged between `SetUp` and `TearDown` are
 * collected, and any left at the end fail the test.
 */
#pragma once

#include "CapturedWarnings.h"
#include "DeferredDeletes.h"
#include "FakePanelViewStores.h"
#include "FakeSettingsViewStores.h"
#include "fakes/FakeUrlOpener.h"
#include "fakes/WaitUntil.h"

#include "views/AppTheme.h"
#include "views/ArtworkImageProvider.h"
#include "views/ArtworkThumbnailCache.h"
#include "views/PanelViews.h"
#include "views/SettingsViews.h"
#include "views/SymbolImages.h"

#include <QAccessible>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <gtest/gtest.h>

// The panel's views in a window over fake stores, and what the input tests look for in it.
namespace lunavo::testing {

using namespace Qt::StringLiterals;

// The number goes into both id and title, so `track(6)` is "t6", "Track 6", and a recorded call
// can be traced back to a row.
inline MediaTrack track(int number)
{
    MediaTrack t;
    t.id = u"t%1"_s.arg(number);
    t.title = u"Track %1"_s.arg(number);
    t.trackArtist = u"Artist"_s;
    t.albumName = u"Album"_s;
    t.durationMilliseconds = 200'000;
    return t;
}

// Every item under `item` that is on screen, depth first.
inline void collectShown(QQuickItem *item, QList<QQuickItem *> &items)
{
    // Returning here drops the whole subtree: a child of a fully transparent item can't be seen
    // either, though its own opacity may still be 1.
    if (!item->isVisible() || qFuzzyIsNull(item->opacity()))
        return;
    items.append(item);
    for (QQuickItem *child : item->childItems())
        collectShown(child, items);
}

// Starts at the content item because popups live in an overlay beneath it, not under the test's
// root. The pointers are a snapshot and dangle once the QML rebuilds those items.
inline QList<QQuickItem *> shownItems(QQuickWindow &window)
{
    QList<QQuickItem *> items;
    collectShown(window.contentItem(), items);
    return items;
}

// The shown item with this object name, or null.
inline QQuickItem *shownNamed(QQuickWindow &window, const QString &objectName)
{
    for (QQuickItem *item : shownItems(window)) {
        if (item->objectName() == objectName)
            return item;
    }
    return nullptr;
}

// An item without an accessible interface gives an empty string, the same as an item with no name.
inline QString accessibleName(QQuickItem *item)
{
    QAccessibleInterface *face = QAccessible::queryAccessibleInterface(item);
    return face ? face->text(QAccessible::Name) : QString();
}

// The shown item with this accessible role and name (popups included), or null.
inline QQuickItem *accessible(QQuickWindow &window, QAccessible::Role role, const QString &name)
{
    for (QQuickItem *item : shownItems(window)) {
        QAccessibleInterface *face = QAccessible::queryAccessibleInterface(item);
        if (face && face->role() == role && face->text(QAccessible::Name) == name)
            return item;
    }
    return nullptr;
}

// Without an interface the state has its flags clear, so a check that a flag is false passes for
// such an item too.
inline QAccessible::State stateOf(QQuickItem *item)
{
    QAccessibleInterface *face = QAccessible::queryAccessibleInterface(item);
    return face ? face->state() : QAccessible::State();
}

// Compares the whole text of a Text item, so "Play" does not match "Play Next".
inline bool showsText(QQuickWindow &window, const QString &text)
{
    const QList<QQuickItem *> items = shownItems(window);
    return std::any_of(items.begin(), items.end(), [&](QQuickItem *item) {
        return item->inherits("QQuickText") && item->property("text").toString() == text;
    });
}

// Scene coordinates match window coordinates here, which is what the QTest mouse functions expect.
inline QPoint centreOf(QQuickItem *item)
{
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

// Keys are sent to the window, which passes them to the item with active focus, so the field must
// have focus first.
inline void typeInto(QWindow &window, const char *text)
{
    for (const char *c = text; *c; ++c)
        QTest::keyClick(&window, *c);
}

// With LUNAVO_SCREENSHOT_DIR set, the window as it is now, for a person to look at.
inline void screenshot(QQuickWindow &window, const QString &name)
{
    if (const QByteArray dir = qgetenv("LUNAVO_SCREENSHOT_DIR"); !dir.isEmpty())
        window.grabWindow().save(QString::fromLocal8Bit(dir) + u'/' + name + u".png"_s);
}

inline QRectF sceneRect(QQuickItem *item) { return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())); }

// The settings tab's and the Navidrome form's models over fake stores.
struct SettingsScene {
    FakeSettingsViewStores stores;
    FakeUrlOpener opener;
    // Declared last because it holds a pointer to `stores`; it is then destroyed before them.
    SettingsViews views{&stores, opener, QLocale(QLocale::English, QLocale::UnitedStates)};
};

// Member order matters: destruction runs from the bottom up, so `deferredDeletes` goes before the
// engine, the engine before the view models its QML reads, and those before the stores.
struct PanelInput : ::testing::Test {
    FakePanelViewStores stores;
    ManualClock clock;
    std::unique_ptr<PanelViews> views;
    QQmlEngine engine;
    DeferredDeletesBeforeEngine deferredDeletes;

    void SetUp() override
    {
        // The engine takes ownership of the provider, so it is not deleted here.
        engine.addImageProvider(u"symbol"_s, new SymbolImageProvider);
        installArtworkImageProviders(engine, ArtworkThumbnailCache::shared());
        views = std::make_unique<PanelViews>(&stores, LocalImportSource(), clock);
        AppTheme::shared().applyThemePreference(AppThemePreference::light);
        // The list is shared by the tests in this process, so it is emptied before the handler
        // starts filling it.
        capturedWarnings().clear();
        qInstallMessageHandler(captureWarnings);
    }
    void TearDown() override
    {
        // Runs after the test body's locals are gone, so warnings from tearing down the window and
        // its items are counted as well.
        qInstallMessageHandler(nullptr);
        EXPECT_TRUE(capturedWarnings().isEmpty()) << capturedWarnings().join(u"\n"_s).toStdString();
    }

    void fillHome()
    {
        for (int index = 1; index <= 6; ++index) {
            stores.home.recentlyPlayedAlbums.append(
                MediaAlbum{u"rp%1"_s.arg(index), u"Played Album %1"_s.arg(index), u"Artist"_s, std::nullopt});
            stores.home.playlists.append(MediaPlaylist{u"p%1"_s.arg(index), u"Playlist %1"_s.arg(index), index});
            stores.home.stations.append(MediaStation{u"s%1"_s.arg(index), u"Station %1"_s.arg(index), u"/k"_s});
        }
    }
    void fillPlayer()
    {
        stores.metadata = TrackMetadata{u"Song"_s, u"The Artist"_s, std::nullopt, u"The Album"_s, std::nullopt, 7, 2};
        stores.state = PlaybackState::playing;
        stores.duration = 245;
        stores.position = 61;
        // Kept in step with the two values above: 61 of 245 seconds is about 0.249.
        stores.progress = 61.0 / 245;
        stores.seekable = true;
        stores.canNext = stores.canShuffleQueue = true;
        stores.canPrevious = false;
        stores.volume = 0.6;
        stores.devices = {{u"a"_s, u"Speakers"_s}, {u"b"_s, u"Headphones"_s}};
    }
    // Queues t1 to t8 with t1 current, so row index 5 holds t6.
    void fillQueue()
    {
        for (int index = 1; index <= 8; ++index)
            stores.queue.append(track(index));
        stores.current = stores.queue.first();
    }

    // `body` (QML with the views as `views`) in a window of the panel's width, shown.
    std::unique_ptr<QQuickItem> show(QQuickWindow &window, const QByteArray &body, QVariantMap properties = {})
    {
        // Tests fill the stores after `SetUp` has built the views, so the change is published
        // here, before any QML reads them.
        stores.publish();
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nimport QtQuick.Controls\nimport Lunavo.Views\n"
                          "Item { id: s; required property PanelViews views; property SettingsViews settingsViews; "
                          "property QtObject form;"
                          " width: 460; height: 700;\n"
                              + body + "\n}\n",
                          QUrl(u"qrc:/qt/qml/Lunavo/Views/qml/InputHarness.qml"_s));
        // `views` is a required property: it has to be set at creation, or the component fails to
        // create.
        properties[u"views"_s] = QVariant::fromValue(views.get());
        std::unique_ptr<QQuickItem> root(qobject_cast<QQuickItem *>(component.createWithInitialProperties(properties)));
        if (!root) {
            ADD_FAILURE() << component.errorString().toStdString();
            return root;
        }
        window.resize(460, 700);
        // This sets only the visual parent. The caller still owns the item and should declare the
        // window first, so that the root is destroyed before it.
        root->setParentItem(window.contentItem());
        window.show();
        // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that
        // returns a value.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        return root;
    }
    // The block name is pasted between quotes in the QML, so it must be a plain name. A 12-pixel
    // margin each side of 436 makes up the 460 width.
    std::unique_ptr<QQuickItem> showBlock(QQuickWindow &window, const char *block)
    {
        return show(window,
                    QByteArray("PanelContent { x: 12; y: 12; views: s.views; settingsViews: s.settingsViews;"
                               " block: \"")
                        + block + "\"; width: 436 }");
    }
};

} // namespace lunavo::testing
