import QtQuick
import Lunavo.Views

// The ring around a control (the parent) while it has the keyboard focus: for a control,
// focus it took from Tab or a shortcut, not from a click; for a plain item, any focus.
Rectangle {
    property bool shown: parent ? (parent.visualFocus !== undefined ? parent.visualFocus : parent.activeFocus) : false
    objectName: "focusRing"
    anchors.fill: parent
    anchors.margins: -3
    radius: 8
    color: "transparent"
    border.width: 2
    border.color: AppTheme.accent
    visible: shown
    z: 10
}
