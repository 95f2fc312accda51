import QtQuick
import QtQuick.Controls
import Lunavo.Views

// A plain button showing one symbol; its help text is its tooltip and its accessible name.
AbstractButton {
    id: button
    property string symbol
    property string help
    property color tint: AppTheme.accent
    property real symbolSize: 12
    property real inset: 6

    focusPolicy: Qt.NoFocus
    implicitWidth: symbolSize + 2 * inset
    implicitHeight: symbolSize + 2 * inset
    Accessible.role: Accessible.Button
    Accessible.name: help
    ToolTip.visible: helpTag.shown && help.length > 0
    ToolTip.text: help
    ToolTip.delay: 600
    HelpTagState { id: helpTag; hovered: button.hovered; pressed: button.pressed }
    contentItem: Item {
        SymbolImage {
            anchors.centerIn: parent
            width: button.symbolSize
            height: button.symbolSize
            symbol: button.symbol
            tint: button.tint
        }
    }
    InteractiveCursor {}
}
