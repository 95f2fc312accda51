import QtQuick
import QtQuick.Shapes
import Lunavo.Views

// The surface of the panel's popups (menus, pickers, tooltips, the audio controls): the
// panel's soft fill made opaque over its base, a hairline edge and rounded corners; with
// `arrowX` set, an arrow on the top edge at that x points at what opened it.
Shape {
    id: surface
    property real radius: 10
    property real arrowX: -1
    readonly property bool hasArrow: arrowX >= 0
    readonly property real arrowHeight: hasArrow ? 8 : 0
    readonly property real w: width
    readonly property real h: height
    // The arrow stays clear of the rounded corners.
    readonly property real tip: hasArrow ? Math.max(radius + arrowHeight, Math.min(w - radius - arrowHeight, arrowX)) : w / 2
    readonly property real edge: arrowHeight + 0.5

    ShapePath {
        fillColor: Qt.tint(AppTheme.windowBase, AppTheme.panelFillSoft)
        strokeColor: AppTheme.settingsDivider
        strokeWidth: 1
        startX: surface.radius + 0.5
        startY: surface.edge
        PathLine { x: surface.tip - surface.arrowHeight; y: surface.edge }
        PathLine { x: surface.tip; y: surface.edge - surface.arrowHeight }
        PathLine { x: surface.tip + surface.arrowHeight; y: surface.edge }
        PathLine { x: surface.w - surface.radius - 0.5; y: surface.edge }
        PathArc { x: surface.w - 0.5; y: surface.edge + surface.radius; radiusX: surface.radius; radiusY: surface.radius }
        PathLine { x: surface.w - 0.5; y: surface.h - surface.radius - 0.5 }
        PathArc { x: surface.w - surface.radius - 0.5; y: surface.h - 0.5; radiusX: surface.radius; radiusY: surface.radius }
        PathLine { x: surface.radius + 0.5; y: surface.h - 0.5 }
        PathArc { x: 0.5; y: surface.h - surface.radius - 0.5; radiusX: surface.radius; radiusY: surface.radius }
        PathLine { x: 0.5; y: surface.edge + surface.radius }
        PathArc { x: surface.radius + 0.5; y: surface.edge; radiusX: surface.radius; radiusY: surface.radius }
    }
}
