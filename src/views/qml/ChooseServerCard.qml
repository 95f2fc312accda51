pragma ComponentBehavior: Bound
import QtQuick
import Lunavo.Views

// Asks a signed-in Plex user to pick the server to use.
CardFrame {
    id: card
    required property ChooseServerCardModel model

    spacing: AppTheme.blockSpacing
    Accessible.role: Accessible.Grouping
    Accessible.name: model.greetingTitle

    PanelText {
        width: parent.width
        text: card.model.greetingTitle
        size: AppTheme.titleSize
        weight: Font.Bold
        Accessible.role: Accessible.Heading
    }
    PanelText {
        width: parent.width
        text: "Choose a Plex server to use as your default. You can change it later in settings."
        size: AppTheme.bodySize
        secondary: true
        opacity: 0.76
        wrapMode: Text.WordWrap
        elide: Text.ElideNone
    }
    Column {
        width: parent.width
        spacing: AppTheme.spacingM
        Repeater {
            model: card.model.servers
            delegate: PanelButton {
                id: row
                required property var modelData
                required property int index
                width: parent.width
                height: implicitContentHeight + 22
                leftPadding: AppTheme.spacingXL
                rightPadding: AppTheme.spacingXL
                enabled: card.model.rowsEnabled
                Accessible.name: modelData.name
                background: Rectangle {
                    radius: AppTheme.radiusL
                    color: AppTheme.overlayMedium
                }
                contentItem: Row {
                    spacing: AppTheme.spacingL
                    SymbolImage {
                        anchors.verticalCenter: parent.verticalCenter
                        width: 16
                        height: 16
                        symbol: "externaldrive"
                        tint: AppTheme.accent
                    }
                    PanelText {
                        anchors.verticalCenter: parent.verticalCenter
                        width: parent.width - 16 - 12 - 20
                        text: row.modelData.name
                        size: AppTheme.calloutSize
                        weight: Font.DemiBold
                        Accessible.ignored: true
                    }
                    SymbolImage {
                        anchors.verticalCenter: parent.verticalCenter
                        width: 11
                        height: 11
                        symbol: "chevron.right"
                        tint: AppTheme.secondaryText
                        opacity: 0.5
                    }
                }
                onClicked: card.model.selectServer(index)
            }
        }
    }
    PanelText {
        visible: text.length > 0
        width: parent.width
        text: card.model.errorMessage
        size: AppTheme.footnoteSize
        secondary: true
        opacity: 0.72
        wrapMode: Text.WordWrap
        elide: Text.ElideNone
    }
}
