/*
 * Computes the panel's top-left corner from plain rectangles. A screen is chosen first, then an
 * anchor (tray icon or pointer), and the panel is centred on the anchor and clamped into that
 * screen's available area.
 */
#include "PanelPlacement.h"

#include <algorithm>

namespace lunavo::PanelPlacement {

namespace {
std::optional<Screen> screenContaining(const QList<Screen> &screens, QPoint point)
{
    for (const Screen &screen : screens)
        if (screen.geometry.contains(point))
            return screen;
    return std::nullopt;
}

QPoint topRightCorner(const QRect &available, QSize panel)
{
    return {available.x() + available.width() - panel.width() - kMargin, available.y() + kMargin};
}
} // namespace

std::optional<Screen> chooseScreen(const Input &input)
{
    // An icon whose centre lies on none of the screens is passed over here, and the pointer
    // decides instead.
    if (input.trayIcon && input.trayIcon->isValid())
        if (auto screen = screenContaining(input.screens, input.trayIcon->center()))
            return screen;
    if (input.pointer)
        if (auto screen = screenContaining(input.screens, *input.pointer))
            return screen;
    if (input.screens.isEmpty())
        return std::nullopt;
    return input.screens.first();
}

QPoint origin(const Input &input)
{
    const auto screen = chooseScreen(input);
    if (!screen)
        return {0, 0};
    const QRect available = screen->available;
    const int w = input.panelSize.width();
    const int h = input.panelSize.height();

    std::optional<QRect> anchor;
    if (input.position == PanelPositionPreference::menuBarItem) {
        if (input.trayIcon && input.trayIcon->isValid())
            anchor = *input.trayIcon;
        else if (input.pointer)
            anchor = QRect(*input.pointer, QSize(1, 1));
    }
    // Reached for the corner preference, and also when neither icon nor pointer is known.
    if (!anchor)
        return topRightCorner(available, input.panelSize);

    const int left = available.x();
    const int right = available.x() + available.width();
    const int top = available.y();
    const int bottom = available.y() + available.height();

    // Centred on the anchor; the right bound wins over the left one when the panel is wider
    // than the available area.
    int x = anchor->x() + anchor->width() / 2 - w / 2;
    if (x <= left + kMargin)
        x = left + kMargin;
    // Example: area 1920 x 1040 at (0, 0), panel 360 x 520, icon 22 x 22 at (1800, 1050). Centring
    // gives x = 1800 + 11 - 180 = 1631, which is cut to 1920 - 360 - 4 = 1556; y becomes min(1040,
    // 1050) - 520 - 4 = 516.
    if (right - w - kMargin < x)
        x = right - w - kMargin;

    const bool anchorInLowerHalf = anchor->center().y() > top + available.height() / 2;
    int y = anchorInLowerHalf ? std::min(bottom, anchor->y()) - h - kMargin
                              : std::max(top, anchor->y() + anchor->height()) + kMargin;
    // The top bound is applied last, so a panel taller than the area keeps its upper edge in view.
    y = std::max(top + kMargin, std::min(y, bottom - h - kMargin));
    return {x, y};
}

} // namespace lunavo::PanelPlacement
