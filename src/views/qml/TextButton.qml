import QtQuick
import Lunavo.Views

// A plain button with a label and an optional symbol before it, on an optional fill.
PanelButton {
    id: button
    property string label
    property string symbol
    property color tint: AppTheme.accent
    property color fill: "transparent"
    property real radius: 8
    property real size: AppTheme.footnoteSize
    property int weight: Font.DemiBold
    property real horizontalInset: 0
    property real verticalInset: 0
    property bool capsule: false
    // The symbol and text centred in the button's full width, not at its leading edge.
    property bool centred: false
    readonly property real centringInset: Math.max(horizontalInset, (width - implicitContentWidth) / 2)

    leftPadding: centred ? centringInset : horizontalInset
    rightPadding: centred ? centringInset : horizontalInset
    topPadding: verticalInset
    bottomPadding: verticalInset
    Accessible.name: label
    background: Rectangle {
        color: button.fill
        radius: button.capsule ? height / 2 : button.radius
    }
    contentItem: Row {
        objectName: "textButtonLabel"
        spacing: AppTheme.spacingXS
        SymbolImage {
            visible: button.symbol.length > 0
            anchors.verticalCenter: parent.verticalCenter
            width: button.size + 1
            height: button.size + 1
            symbol: button.symbol
            tint: button.tint
        }
        PanelText {
            anchors.verticalCenter: parent.verticalCenter
            text: button.label
            size: button.size
            weight: button.weight
            color: button.tint
            Accessible.ignored: true
        }
    }
}
