import QtQuick
import QtQuick.Controls
import Lunavo.Views

// The queue tab: the station recommendations, the related albums and the play queue, the
// local-file import card, file drops and short notices.
Item {
    id: tab
    required property PanelViews views
    readonly property QueueImportModel importModel: views.queueImport

    width: 436
    implicitHeight: Math.max(column.implicitHeight, importCard.visible ? importCard.implicitHeight : 0) + 5.5
                    + (notice.visible ? notice.height + 8 : 0)

    Column {
        id: column
        y: 5.5
        width: parent.width
        spacing: 14
        opacity: tab.importModel.isImportDestinationPresented ? 0 : 1
        enabled: !tab.importModel.isImportDestinationPresented

        QueueStationRecommendationsSection {
            model: tab.views.stationRecommendations
            // Fades in and out; it leaves the column once faded out.
            opacity: model.isShown ? 1 : 0
            visible: opacity > 0
            Behavior on opacity { NumberAnimation { duration: 250; easing.type: Easing.InOutQuad } }
        }

        RelatedAlbumsSection {
            model: tab.views.relatedAlbums
            opacity: model.isShown ? 1 : 0
            visible: opacity > 0
            Behavior on opacity { NumberAnimation { duration: 250; easing.type: Easing.InOutQuad } }
        }

        PlayQueueView {
            model: tab.views.queueList
            importModel: tab.importModel
            dragModel: tab.views.queueDrag
        }
    }

    Rectangle {
        id: importCard
        y: 5.5
        z: 1
        visible: tab.importModel.isImportDestinationPresented
        width: 436
        implicitHeight: importColumn.implicitHeight + 28
        height: implicitHeight
        radius: 12
        color: AppTheme.panelFill
        border.color: AppTheme.overlayStrong
        border.width: 1
        Accessible.role: Accessible.Dialog
        Accessible.name: "Add Local Music"

        Column {
            id: importColumn
            x: 14
            y: 14
            width: parent.width - 28
            spacing: 12
            Item {
                width: parent.width
                height: Math.max(cardTitle.implicitHeight, cancelButton.implicitHeight)
                Row {
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 8
                    SymbolImage {
                        anchors.verticalCenter: parent.verticalCenter
                        width: 15
                        height: 15
                        symbol: "music.note.list"
                        tint: AppTheme.accent
                    }
                    PanelText {
                        id: cardTitle
                        anchors.verticalCenter: parent.verticalCenter
                        text: "Add Local Music"
                        size: 13
                        weight: Font.Bold
                        Accessible.role: Accessible.Heading
                    }
                }
                IconButton {
                    id: cancelButton
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    symbol: "xmark"
                    help: "Cancel"
                    tint: AppTheme.secondaryText
                    opacity: 0.78
                    symbolSize: 11
                    inset: 5
                    onClicked: tab.importModel.clearPendingImport()
                }
            }
            PanelText {
                width: parent.width
                text: tab.importModel.importDestinationMessage
                size: 11
                secondary: true
                opacity: 0.78
                wrapMode: Text.WordWrap
            }
            Row {
                width: parent.width
                spacing: 8
                Repeater {
                    model: [
                        { label: "Play", symbol: "play.fill" },
                        { label: "Add Next", symbol: "text.line.first.and.arrowtriangle.forward" },
                        { label: "Add to Queue", symbol: "text.append" }
                    ]
                    delegate: TextButton {
                        required property var modelData
                        required property int index
                        width: (importColumn.width - 16) / 3
                        label: modelData.label
                        symbol: modelData.symbol
                        fill: AppTheme.overlayMedium
                        horizontalInset: 8
                        verticalInset: 8
                        enabled: index !== 1 || tab.importModel.canAddNext
                        opacity: enabled ? 1 : 0.45
                        onClicked: {
                            if (index === 0)
                                tab.importModel.playPending()
                            else if (index === 1)
                                tab.importModel.addPendingNext()
                            else
                                tab.importModel.appendPending()
                        }
                    }
                }
            }
        }
    }

    Rectangle {
        anchors.fill: parent
        visible: tab.importModel.showsDropHighlight
        radius: 12
        color: Qt.rgba(AppTheme.accent.r, AppTheme.accent.g, AppTheme.accent.b, 0.08)
        border.color: AppTheme.accent
        border.width: 2
    }

    Rectangle {
        id: notice
        visible: tab.importModel.importFeedback.length > 0
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 8
        z: 2
        width: noticeText.implicitWidth + 20
        height: noticeText.implicitHeight + 14
        radius: 8
        color: AppTheme.overlayStrong
        Accessible.role: Accessible.AlertMessage
        Accessible.name: noticeText.text
        PanelText {
            id: noticeText
            anchors.centerIn: parent
            text: tab.importModel.importFeedback
            size: 11
            weight: Font.DemiBold
        }
    }

    DropArea {
        anchors.fill: parent
        keys: ["text/uri-list"]
        onEntered: (drag) => {
            tab.importModel.isDropTargeted = true
            drag.accepted = tab.views.isLocalMode
        }
        onExited: tab.importModel.isDropTargeted = false
        onDropped: (drop) => {
            if (tab.importModel.dropFiles(drop.urls))
                drop.acceptProposedAction()
        }
    }
}
