import QtQuick
import Lunavo.Views

// A plain button showing one symbol; its help text is its tooltip and its accessible name.
PanelButton {
    id: button
    property string symbol
    property color tint: AppTheme.accent
    property real symbolSize: 12
    // The square the symbol is centred in, inside the inset.
    property real frame: symbolSize
    property real inset: 6

    implicitWidth: frame + 2 * inset
    implicitHeight: frame + 2 * inset
    Accessible.name: help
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
