#pragma once

#include "core/AppSettings.h"

#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <optional>

namespace lunavo {

// Where the panel opens, in screen coordinates (y grows downwards). Pure, so every rule can
// be checked without a screen.
namespace PanelPlacement {

constexpr int kMargin = 4;

struct Screen {
    QRect geometry; // the whole screen
    QRect available; // without panels and docks
};

struct Input {
    QList<Screen> screens; // the primary screen first
    QSize panelSize;
    PanelPositionPreference position = PanelPositionPreference::screenCorner;
    std::optional<QRect> trayIcon; // known under XEmbed trays
    std::optional<QPoint> pointer; // where the click happened
};

// The screen that holds the tray icon, else the pointer, else the primary screen.
std::optional<Screen> chooseScreen(const Input &input);

// The panel's top-left corner. With the tray-item position the panel is centred under the
// icon (above it when the icon sits in the lower half of the screen), or at the pointer when
// the icon's place is unknown, kept 4 px inside the available area; otherwise, and when
// neither is known, the top-right corner 4 px from the available area's edges.
QPoint origin(const Input &input);

} // namespace PanelPlacement

} // namespace lunavo
