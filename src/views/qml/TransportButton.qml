import QtQuick
import QtQuick.Controls
import Lunavo.Views

// A round transport button of the player card.
AbstractButton {
    id: button
    property string symbol
    property string help
    property bool active: false
    property bool showsProgress: false
    property real circleSize: 44
    property real iconSize: 13

    focusPolicy: Qt.NoFocus
    implicitWidth: circleSize
    implicitHeight: circleSize
    Accessible.role: Accessible.Button
    Accessible.name: help
    ToolTip.visible: helpTag.shown
    ToolTip.text: help
    ToolTip.delay: 600
    HelpTagState { id: helpTag; hovered: button.hovered; pressed: button.pressed }
    background: Rectangle {
        radius: width / 2
        color: button.active ? AppTheme.accentActiveBackground : AppTheme.transportFill
        opacity: button.enabled ? 1 : 0.42
    }
    contentItem: Item {
        opacity: button.enabled ? 1 : 0.42
        SymbolImage {
            visible: !button.showsProgress
            anchors.centerIn: parent
            anchors.verticalCenterOffset: -1
            width: button.iconSize + 2
            height: button.iconSize + 2
            symbol: button.symbol
            tint: !button.enabled ? AppTheme.secondaryText : (button.active ? AppTheme.accent : AppTheme.primaryText)
        }
        BusyIndicator {
            visible: button.showsProgress
            running: visible
            anchors.centerIn: parent
            implicitWidth: 18
            implicitHeight: 18
            Accessible.ignored: true
        }
    }
    InteractiveCursor {}
}
