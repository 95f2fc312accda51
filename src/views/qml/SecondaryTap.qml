import QtQuick

// A right click on the control it fills (the parent), for its context menu. Like
// InteractiveCursor it keeps its handler off the button itself, which would otherwise take
// every mouse button as a press.
Item {
    signal tapped(point position)
    anchors.fill: parent
    TapHandler {
        acceptedButtons: Qt.RightButton
        onTapped: (eventPoint) => parent.tapped(eventPoint.position)
    }
}
