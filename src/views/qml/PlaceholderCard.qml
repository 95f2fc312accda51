import QtQuick
import Lunavo.Views

// A titled card standing for content that is not built yet.
Rectangle {
    id: card
    property string title
    property string detail

    implicitHeight: column.implicitHeight + 28
    radius: AppTheme.radiusL
    color: AppTheme.panelFill
    Accessible.role: Accessible.Grouping
    Accessible.name: title

    Column {
        id: column
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 14
        spacing: AppTheme.spacingS
        Text {
            width: parent.width
            text: card.title
            textFormat: Text.PlainText
            font.family: AppTheme.fontFamily
            font.pixelSize: 15
            font.bold: true
            color: AppTheme.primaryText
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        Text {
            width: parent.width
            visible: text.length > 0
            text: card.detail
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            font.family: AppTheme.fontFamily
            font.pixelSize: AppTheme.bodySize
            color: AppTheme.secondaryText
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }
}
