import QtQuick
import Lunavo.Views

// The ring around its parent while it has the keyboard focus: a plain item's any focus; a
// control passes its visualFocus, the focus it took from Tab or a shortcut, not from a click.
Rectangle {
    property bool shown: parent ? parent.activeFocus : false
    objectName: "focusRing"
    anchors.fill: parent
    anchors.margins: -3
    radius: AppTheme.radiusS
    color: "transparent"
    border.width: 2
    border.color: AppTheme.accent
    visible: shown
    z: 10
}
