pragma ComponentBehavior: Bound
import QtQuick
import Lunavo.Views

// The active-library banner and the connection banner (loading card or load error).
Column {
    id: banners
    required property LibraryBannersModel model

    width: AppTheme.columnWidth
    spacing: AppTheme.blockSpacing

    Rectangle {
        visible: banners.model.showsActiveLibraryBanner
        width: AppTheme.columnWidth
        height: activeRow.implicitHeight + 16
        radius: AppTheme.radiusM
        color: AppTheme.overlayMedium
        Accessible.role: Accessible.Grouping
        Accessible.name: banners.model.libraryLine

        Row {
            id: activeRow
            x: 8
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - 16
            spacing: AppTheme.spacingM
            SymbolImage {
                anchors.verticalCenter: parent.verticalCenter
                width: 14
                height: 14
                symbol: "externaldrive.connected.to.line.below"
                tint: AppTheme.accent
            }
            PanelText {
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - 14 - refreshing.width - refreshButton.width - 3 * 8
                text: banners.model.libraryLine
                size: AppTheme.footnoteSize
                weight: Font.DemiBold
                elide: Text.ElideMiddle
            }
            Row {
                id: refreshing
                anchors.verticalCenter: parent.verticalCenter
                spacing: AppTheme.spacingXS
                visible: banners.model.showsRefreshing
                width: visible ? implicitWidth : 0
                Spinner {
                    anchors.verticalCenter: parent.verticalCenter
                    implicitWidth: 14
                    implicitHeight: 14
                    running: parent.visible
                    Accessible.name: "Refreshing"
                }
                PanelText {
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Refreshing..."
                    size: AppTheme.captionSize
                    secondary: true
                    opacity: 0.68
                }
            }
            IconButton {
                id: refreshButton
                anchors.verticalCenter: parent.verticalCenter
                symbol: "arrow.clockwise.circle"
                help: "Refresh Library"
                tint: AppTheme.systemGreen
                symbolSize: 14
                inset: 4
                onClicked: banners.model.refresh()
            }
        }
    }

    Rectangle {
        visible: banners.model.connectionBanner === "loading"
        width: AppTheme.columnWidth
        height: loadingColumn.implicitHeight + 16
        radius: AppTheme.radiusM
        color: AppTheme.overlaySoft
        Accessible.role: Accessible.Grouping
        Accessible.name: "Loading library..."

        Column {
            id: loadingColumn
            x: 8
            y: 8
            width: parent.width - 16
            spacing: AppTheme.spacingM
            Row {
                spacing: AppTheme.spacingM
                Spinner {
                    anchors.verticalCenter: parent.verticalCenter
                    implicitWidth: 14
                    implicitHeight: 14
                    running: banners.model.connectionBanner === "loading"
                    Accessible.name: "Loading"
                }
                PanelText {
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Loading library..."
                    size: AppTheme.footnoteSize
                }
            }
            PanelText {
                visible: banners.model.libraryLine.length > 0
                width: parent.width
                text: banners.model.libraryLine
                size: AppTheme.captionSize
                secondary: true
                opacity: 0.68
                elide: Text.ElideMiddle
            }
        }
    }

    Rectangle {
        visible: banners.model.connectionBanner === "error"
        width: AppTheme.columnWidth
        height: errorColumn.implicitHeight + 16
        radius: AppTheme.radiusS
        color: AppTheme.overlayStrong
        Accessible.role: Accessible.AlertMessage
        Accessible.name: banners.model.errorMessage

        Column {
            id: errorColumn
            x: 8
            y: 8
            width: parent.width - 16
            spacing: AppTheme.spacingS
            Row {
                width: parent.width
                spacing: AppTheme.spacingM
                SymbolImage {
                    anchors.verticalCenter: parent.verticalCenter
                    width: 14
                    height: 14
                    symbol: "exclamationmark.triangle.fill"
                    tint: AppTheme.systemYellow
                }
                PanelText {
                    anchors.verticalCenter: parent.verticalCenter
                    width: parent.width - 14 - closeButton.width - 16
                    text: banners.model.errorMessage
                    size: AppTheme.footnoteSize
                    wrapMode: Text.WordWrap
                    maximumLineCount: 2
                }
                IconButton {
                    id: closeButton
                    anchors.verticalCenter: parent.verticalCenter
                    symbol: "xmark"
                    help: "Dismiss"
                    tint: AppTheme.secondaryText
                    opacity: 0.72
                    inset: 4
                    symbolSize: 10
                    onClicked: banners.model.dismissError()
                }
            }
            Row {
                visible: banners.model.recoveryButtons.length > 0
                spacing: AppTheme.spacingS
                Repeater {
                    model: banners.model.recoveryButtons
                    delegate: TextButton {
                        required property var modelData
                        required property int index
                        label: modelData.text
                        symbol: modelData.symbol
                        tint: AppTheme.primaryText
                        fill: AppTheme.overlayMedium
                        size: AppTheme.captionSize
                        horizontalInset: 8
                        verticalInset: 4
                        onClicked: banners.model.recover(index)
                    }
                }
            }
        }
    }
}
