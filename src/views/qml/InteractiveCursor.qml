import QtQuick

// The pointing hand over a clickable control (the parent), or the not-allowed cursor while the
// control is disabled. A disabled control's handler receives no hover, so the not-allowed
// cursor comes from the CursorScope behind the view, which finds this handler by its name.
HoverHandler {
    property bool disabled: parent ? !parent.enabled : false
    objectName: "interactiveCursor"
    cursorShape: disabled ? Qt.ForbiddenCursor : Qt.PointingHandCursor
}
