import QtQuick
import Lunavo.Views

// A round transport button of the player card.
PanelButton {
    id: button
    property string symbol
    // Drawn in the accent: an on/off button that is on, or the button of an open popup.
    property bool active: false
    property bool showsProgress: false
    property real circleSize: 44
    property real iconSize: 13

    implicitWidth: circleSize
    implicitHeight: circleSize
    focusRingRadius: width / 2 + 3
    Accessible.name: help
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
            // Disabled: the secondary colour at 0.72, inside the label's 0.42.
            opacity: button.enabled ? 1 : 0.72
        }
        Spinner {
            visible: button.showsProgress
            running: visible
            anchors.centerIn: parent
            tint: AppTheme.primaryText
            Accessible.ignored: true
        }
    }
}
