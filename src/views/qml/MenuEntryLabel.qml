import QtQuick
import Lunavo.Views

// The text of a menu or picker entry and, when checked, the checkmark at its trailing end.
Item {
    id: label
    property string text
    property bool checked: false
    property bool highlighted: false
    readonly property color tint: highlighted ? AppTheme.onAccent : AppTheme.primaryText
    implicitWidth: entryText.implicitWidth + 8 + 12
    implicitHeight: Math.max(entryText.implicitHeight, 12)
    PanelText {
        id: entryText
        anchors.verticalCenter: parent.verticalCenter
        width: parent.width - 8 - 12
        text: label.text
        size: AppTheme.bodySize
        color: label.tint
        Accessible.ignored: true
    }
    SymbolImage {
        objectName: "entryCheckmark"
        visible: label.checked
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        width: 12
        height: 12
        symbol: "checkmark"
        tint: label.tint
    }
}
