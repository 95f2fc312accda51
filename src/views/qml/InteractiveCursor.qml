import QtQuick

// The pointing hand over a clickable control, or the not-allowed cursor while the control
// (the parent) is disabled. HoverHandler restores the previous cursor when the pointer leaves.
HoverHandler {
    property bool disabled: parent ? !parent.enabled : false
    cursorShape: disabled ? Qt.ForbiddenCursor : Qt.PointingHandCursor
}
