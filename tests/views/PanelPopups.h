#pragma once

#include "PanelHarness.h"
#include "QuickPointer.h"
#include "fakes/WaitUntil.h"

#include <QCursor>
#include <QQuickItem>
#include <QTest>

namespace lunavo::testing {

// The popups of a panel in use: a tile's menu, a settings picker's menu, the audio controls,
// their output picker, a control's tooltip and the local queue's "Choose Music" menu. Each is
// opened as a person opens it, on the route that shows it.
struct PanelPopupScreen {
    QString name;
    QString tab;
    bool localMode = false;
};

inline QList<PanelPopupScreen> panelPopupScreens()
{
    return {{QStringLiteral("popup-tile-menu"), QStringLiteral("home")},
            {QStringLiteral("popup-settings-picker"), QStringLiteral("settings")},
            {QStringLiteral("popup-audio-controls"), QStringLiteral("home")},
            {QStringLiteral("popup-output-picker"), QStringLiteral("home")},
            {QStringLiteral("popup-tooltip"), QStringLiteral("home")},
            {QStringLiteral("popup-choose-music"), QStringLiteral("queue"), true}};
}

inline PanelRoute routeFor(const PanelPopupScreen &screen, AppThemePreference theme)
{
    PanelRoute route;
    route.name = screen.name;
    route.tab = screen.tab;
    route.localMode = screen.localMode;
    route.theme = theme;
    return route;
}

namespace popups {

inline QQuickItem *find(QQuickItem *item, const std::function<bool(QQuickItem *)> &matches)
{
    if (!item->isVisible())
        return nullptr;
    if (matches(item))
        return item;
    for (QQuickItem *child : item->childItems()) {
        if (QQuickItem *found = find(child, matches))
            return found;
    }
    return nullptr;
}

inline QQuickItem *buttonWithHelp(QQuickItem *root, const QString &help)
{
    return find(root, [&](QQuickItem *item) {
        return item->inherits("QQuickAbstractButton") && item->property("help").toString() == help;
    });
}

// Scrolls the panel's content so that `item` shows, as the keyboard's focus would.
inline void scrollIntoView(QQuickItem *root, QQuickItem *item)
{
    QMetaObject::invokeMethod(root, "scrollIntoView", Q_ARG(QVariant, QVariant::fromValue(item)));
}

inline QPoint centreOf(QQuickItem *item)
{
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

// The popup items shown in the window, newest last.
inline QList<QQuickItem *> shownPopups(QQuickWindow *window)
{
    QList<QQuickItem *> shown;
    std::function<void(QQuickItem *)> walk = [&](QQuickItem *item) {
        if (item->inherits("QQuickPopupItem") && item->isVisible() && item->opacity() > 0)
            shown.append(item);
        for (QQuickItem *child : item->childItems())
            walk(child);
    };
    walk(window->contentItem());
    return shown;
}

} // namespace popups

// Opens the screen's popup on a shown panel and waits until it is drawn in full; answers it.
// A tooltip needs hover effects on (HoverEffects) for as long as it is to show.
inline QQuickItem *openPopup(PanelHarness &panel, const PanelPopupScreen &screen)
{
    QQuickWindow *window = panel.view.get();
    QQuickItem *root = panel.view->rootObject();
    int expected = 1;
    if (screen.name == QStringLiteral("popup-tile-menu")) {
        QQuickItem *tile = popups::find(root, [](QQuickItem *item) {
            return item->inherits("QQuickAbstractButton") && item->property("hasContextMenu").toBool();
        });
        if (!tile)
            return nullptr;
        // As the menu key asks: under the tile (a pointer's request opens it at the pointer,
        // which the offscreen platform does not track).
        QMetaObject::invokeMethod(tile, "contextMenuRequested", Q_ARG(bool, false));
    } else if (screen.name == QStringLiteral("popup-settings-picker")) {
        QQuickItem *picker = popups::find(root, [](QQuickItem *item) {
            return item->objectName() == QStringLiteral("picker-server");
        });
        if (!picker)
            picker = popups::find(root, [](QQuickItem *item) {
                return item->objectName().startsWith(QStringLiteral("picker-"));
            });
        if (!picker)
            return nullptr;
        popups::scrollIntoView(root, picker);
        QTest::mouseClick(window, Qt::LeftButton, {}, popups::centreOf(picker));
    } else if (screen.name == QStringLiteral("popup-audio-controls")
               || screen.name == QStringLiteral("popup-output-picker")) {
        QQuickItem *audio = popups::buttonWithHelp(root, QStringLiteral("Audio Controls"));
        if (!audio)
            return nullptr;
        QTest::mouseClick(window, Qt::LeftButton, {}, popups::centreOf(audio));
        if (screen.name == QStringLiteral("popup-output-picker")) {
            if (!waitUntil([&] { return popups::shownPopups(window).size() == 1; }, 3000))
                return nullptr;
            QQuickItem *picker = popups::find(window->contentItem(), [](QQuickItem *item) {
                return item->objectName() == QStringLiteral("outputPicker");
            });
            if (!picker)
                return nullptr;
            QTest::mouseClick(window, Qt::LeftButton, {}, popups::centreOf(picker));
            expected = 2;
        }
    } else if (screen.name == QStringLiteral("popup-tooltip")) {
        QQuickItem *next = popups::buttonWithHelp(root, QStringLiteral("Next Track"));
        if (!next)
            return nullptr;
        QTest::mouseMove(window, popups::centreOf(next) + QPoint(0, 30));
        QTest::mouseMove(window, popups::centreOf(next));
    } else if (screen.name == QStringLiteral("popup-choose-music")) {
        QQuickItem *add = popups::buttonWithHelp(root, QStringLiteral("Choose Music"));
        if (!add)
            return nullptr;
        // The menu opens at the pointer, which a click on the offscreen platform does not move.
        QCursor::setPos(window->mapToGlobal(popups::centreOf(add)));
        QTest::mouseMove(window, popups::centreOf(add));
        QTest::mouseClick(window, Qt::LeftButton, {}, popups::centreOf(add));
    }
    if (!waitUntil(
            [&] {
                return popups::shownPopups(window).size() == expected
                    && popups::shownPopups(window).last()->opacity() == 1;
            },
            3000))
        return nullptr;
    QQuickItem *popup = popups::shownPopups(window).last();
    // Menus fade in: drawn once they stand still.
    waitUntil([&] { return popup->opacity() == 1 && popup->scale() == 1; }, 1000);
    return popup;
}

} // namespace lunavo::testing
