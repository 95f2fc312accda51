import QtQuick
import QtQuick.Controls
import Lunavo.Views

// The panel's clickable control. Tab reaches it (a click does not take the focus), a ring
// shows while it has the keyboard focus, and Space, Return or Enter press it. As an on/off
// control (`toggle`) it shows and announces `isOn`, what its model says, and never flips by
// itself when pressed: the model's answer flips it. With `hasContextMenu` a right click, the
// menu key or Shift+F10 ask for its context menu.
AbstractButton {
    id: button
    property bool toggle: false
    property bool isOn: false
    property bool hasContextMenu: false
    property alias focusRingRadius: ring.radius
    property alias cursorDisabled: cursor.disabled
    // Its help text: shown as its tooltip, in the panel's look.
    property string help
    // Whether its help text (its tooltip) may show: while hovered, and not again after a press
    // until the pointer has left.
    readonly property alias showsHelp: helpTag.shown

    // At the pointer for a right click, at the control for a key.
    signal contextMenuRequested(bool atPointer)

    focusPolicy: Qt.TabFocus
    checkable: toggle
    checked: toggle && isOn
    Accessible.role: Accessible.Button
    onToggled: checked = Qt.binding(() => button.toggle && button.isOn)
    Keys.onReturnPressed: (event) => button.pressFromKey(event)
    Keys.onEnterPressed: (event) => button.pressFromKey(event)
    Keys.onMenuPressed: (event) => { event.accepted = button.hasContextMenu; if (event.accepted) button.contextMenuRequested(false) }
    Keys.onPressed: (event) => {
        if (button.hasContextMenu && event.key === Qt.Key_F10 && (event.modifiers & Qt.ShiftModifier)) {
            event.accepted = true
            button.contextMenuRequested(false)
        }
    }

    function pressFromKey(event) {
        event.accepted = true
        if (button.enabled)
            button.clicked()
    }

    FocusRing { id: ring; shown: button.visualFocus }
    InteractiveCursor { id: cursor }
    HelpTagState { id: helpTag; hovered: button.hovered; pressed: button.pressed }
    PanelToolTip {
        visible: button.showsHelp && button.help.length > 0
        text: button.help
    }
    SecondaryTap {
        visible: button.hasContextMenu
        onTapped: button.contextMenuRequested(true)
    }
}
