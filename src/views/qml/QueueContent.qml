pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Shapes
import Lunavo.Views

// The queue tab: the station recommendations, the related albums and the play queue, the
// local-file import card, file drops and short notices.
Item {
    id: tab
    required property PanelViews views
    readonly property QueueImportModel importModel: views.queueImport

    width: AppTheme.columnWidth
    implicitHeight: Math.max(column.implicitHeight, importCard.visible ? importCard.implicitHeight : 0) + 5.5
                    + (noticeArea.visible ? noticeArea.height : 0)

    Column {
        id: column
        y: 5.5
        width: parent.width
        opacity: tab.importModel.isImportDestinationPresented ? 0 : 1
        enabled: !tab.importModel.isImportDestinationPresented
        // A suggestion section that changes its number of cards moves the queue list over
        // 0.25 s; while a section comes or goes, its place opens or closes with its fade instead.
        move: Transition {
            enabled: !recommendationsPlace.revealing && !relatedPlace.revealing
            NumberAnimation { properties: "y"; duration: 250; easing.type: Easing.InOutQuad }
        }

        FadingPlace {
            id: recommendationsPlace
            shown: recommendations.model.isShown
            sectionHeight: recommendations.implicitHeight
            QueueStationRecommendationsSection {
                id: recommendations
                model: tab.views.stationRecommendations
            }
        }

        FadingPlace {
            id: relatedPlace
            shown: related.model.isShown
            sectionHeight: related.implicitHeight
            RelatedAlbumsSection {
                id: related
                model: tab.views.relatedAlbums
            }
        }

        PlayQueueView {
            model: tab.views.queueList
            importModel: tab.importModel
            dragModel: tab.views.queueDrag
        }
    }

    // The card's shadow: black at 0.22, blurred 14, 8 down, drawn as widening rings that fade.
    Item {
        x: importCard.x
        y: importCard.y + 8
        z: 1
        width: importCard.width
        height: importCard.height
        visible: importCard.visible
        opacity: importCard.opacity
        scale: importCard.scale
        Repeater {
            model: 7
            Rectangle {
                required property int index
                x: -index * 2
                y: -index * 2
                width: parent.width + index * 4
                height: parent.height + index * 4
                radius: 12 + index * 2
                color: AppTheme.shadow
                opacity: 0.22 / 7 * (1 - index / 7)
            }
        }
    }

    Rectangle {
        id: importCard
        objectName: "importCard"
        readonly property bool presented: tab.importModel.isImportDestinationPresented
        y: 5.5
        z: 1
        // Enters and leaves with a scale from 0.98 about its centre and a fade.
        visible: opacity > 0
        opacity: presented ? 1 : 0
        scale: presented ? 1 : 0.98
        Behavior on opacity { NumberAnimation { duration: 250; easing.type: Easing.InOutQuad } }
        Behavior on scale { NumberAnimation { duration: 250; easing.type: Easing.InOutQuad } }
        width: AppTheme.columnWidth
        implicitHeight: importColumn.implicitHeight + 28
        height: implicitHeight
        radius: AppTheme.radiusL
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
            spacing: AppTheme.spacingXL
            Item {
                width: parent.width
                height: Math.max(cardTitle.implicitHeight, cancelButton.implicitHeight)
                Row {
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: AppTheme.spacingM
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
                        size: AppTheme.calloutSize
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
                size: AppTheme.footnoteSize
                secondary: true
                opacity: 0.78
                wrapMode: Text.WordWrap
            }
            Row {
                width: parent.width
                spacing: AppTheme.spacingM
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
                        centred: true
                        horizontalInset: 8
                        verticalInset: 8
                        enabled: index !== 1 || tab.importModel.canAddNext
                        opacity: enabled ? 1 : 0.45
                        cursorDisabled: false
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

    // Drop highlight: the accent at 0.08 inside a 2-point accent outline dashed 7 on, 5 off.
    Rectangle {
        anchors.fill: parent
        visible: tab.importModel.showsDropHighlight
        radius: AppTheme.radiusL
        color: AppTheme.dropHighlight
        Shape {
            id: outline
            objectName: "dropOutline"
            readonly property real w: width
            readonly property real h: height
            anchors.fill: parent
            ShapePath {
                strokeColor: AppTheme.accent
                strokeWidth: 2
                fillColor: "transparent"
                strokeStyle: ShapePath.DashLine
                capStyle: ShapePath.FlatCap
                // In stroke widths: 7 and 5 points at a width of 2.
                dashPattern: [3.5, 2.5]
                startX: 12
                startY: 1
                PathLine { x: outline.w - 12; y: 1 }
                PathArc { x: outline.w - 1; y: 12; radiusX: 11; radiusY: 11 }
                PathLine { x: outline.w - 1; y: outline.h - 12 }
                PathArc { x: outline.w - 12; y: outline.h - 1; radiusX: 11; radiusY: 11 }
                PathLine { x: 12; y: outline.h - 1 }
                PathArc { x: 1; y: outline.h - 12; radiusX: 11; radiusY: 11 }
                PathLine { x: 1; y: 12 }
                PathArc { x: 12; y: 1; radiusX: 11; radiusY: 11 }
            }
        }
    }

    // The notice moves in from the bottom edge as it fades in, and leaves the same way.
    Item {
        id: noticeArea
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: notice.height + 8
        z: 2
        clip: true
        visible: notice.opacity > 0

        Rectangle {
            id: notice
            objectName: "importNotice"
            readonly property bool shown: tab.importModel.importFeedback.length > 0
            // Keeps the last text while it leaves.
            property string text
            anchors.horizontalCenter: parent.horizontalCenter
            y: shown ? 0 : noticeArea.height
            opacity: shown ? 1 : 0
            Behavior on y { NumberAnimation { duration: 250; easing.type: Easing.InOutQuad } }
            Behavior on opacity { NumberAnimation { duration: 250; easing.type: Easing.InOutQuad } }
            width: noticeText.implicitWidth + 20
            height: noticeText.implicitHeight + 14
            radius: AppTheme.radiusS
            color: AppTheme.overlayStrong
            Accessible.role: Accessible.AlertMessage
            Accessible.name: noticeText.text
            Binding on text {
                when: notice.shown
                value: tab.importModel.importFeedback
                restoreMode: Binding.RestoreNone
            }
            PanelText {
                id: noticeText
                anchors.centerIn: parent
                text: notice.text
                size: AppTheme.footnoteSize
                weight: Font.DemiBold
            }
        }
    }

    DropArea {
        anchors.fill: parent
        keys: ["text/uri-list"]
        onEntered: (drag) => {
            // A refused drag never reports its exit, so only an accepted one may light the target.
            drag.accepted = tab.views.isLocalMode
            tab.importModel.isDropTargeted = drag.accepted
        }
        onExited: tab.importModel.isDropTargeted = false
        onDropped: (drop) => {
            if (tab.importModel.dropFiles(drop.urls))
                drop.acceptProposedAction()
        }
    }
}
