import QtQuick

// The pointing hand over a clickable control, or the not-allowed cursor while the control
// (the parent) is disabled. HoverHandler restores the previous cursor when the pointer leaves.
// The handler lives in an item of its own that fills the control: a pointer handler placed on
// a button itself makes the button take every mouse button, so a right click would press it.
// A disabled control's handler receives no hover: the CursorScope behind the view then shows
// `cursorShape`, finding this item by its name.
Item {
    property bool disabled: parent ? !parent.enabled : false
    readonly property int cursorShape: disabled ? Qt.ForbiddenCursor : Qt.PointingHandCursor
    objectName: "interactiveCursor"
    anchors.fill: parent
    HoverHandler {
        cursorShape: parent.cursorShape
    }
}
