import QtQuick
import QtQuick.Controls
import Lunavo.Views

// A plain button showing one symbol; its help text is its tooltip and its accessible name.
PanelButton {
    id: button
    property string symbol
    property string help
    property color tint: AppTheme.accent
    property real symbolSize: 12
    property real inset: 6

    implicitWidth: symbolSize + 2 * inset
    implicitHeight: symbolSize + 2 * inset
    Accessible.name: help
    ToolTip.visible: showsHelp && help.length > 0
    ToolTip.text: help
    ToolTip.delay: 600
    contentItem: Item {
        SymbolImage {
            anchors.centerIn: parent
            width: button.symbolSize
            height: button.symbolSize
            symbol: button.symbol
            tint: button.tint
        }
    }
}
