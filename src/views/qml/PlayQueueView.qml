pragma ComponentBehavior: Bound
import QtQuick
import Lunavo.Views

// The play queue: header with its controls, the played-tracks fold and the rows.
Column {
    id: queue
    required property PlayQueueListModel model
    property QueueImportModel importModel
    // Reordering by drag and drop; without it the rows do not drag.
    property QueueDragModel dragModel
    // Drags of this list carry a key of their own, so nothing else dropped here is taken.
    readonly property string dragKey: "application/x-lunavo-queue-track"

    width: AppTheme.columnWidth
    spacing: AppTheme.spacingL
    Component.onCompleted: model.appear()
    Component.onDestruction: if (model) model.disappear()

    Item {
        width: parent.width
        height: Math.max(heading.implicitHeight, controls.implicitHeight)

        SectionHeading {
            id: heading
            anchors.verticalCenter: parent.verticalCenter
            text: "Play Queue"
        }
        Row {
            id: controls
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            spacing: AppTheme.spacingS

            IconButton {
                id: addButton
                visible: queue.model.isLocalMode
                symbol: "plus"
                help: "Choose Music"
                onClicked: chooseMenu.popup()
                ChooseMusicMenu {
                    id: chooseMenu
                    importModel: queue.importModel
                }
            }
            Item {
                anchors.verticalCenter: parent.verticalCenter
                width: 14
                height: 14
                Spinner {
                    anchors.fill: parent
                    visible: queue.model.isQueueActivityIndicatorVisible
                    running: visible
                    tint: AppTheme.accent
                    Accessible.name: "Updating queue"
                }
            }
            IconButton {
                visible: queue.model.showsStationContinuationButton
                symbol: queue.model.isStationContinuationEnabled ? "infinity.circle.fill" : "infinity.circle"
                help: queue.model.stationContinuationHelp
                tint: queue.model.isStationContinuationEnabled ? AppTheme.accent : AppTheme.secondaryText
                opacity: queue.model.isStationContinuationEnabled ? 1 : 0.74
                enabled: !queue.model.isQueueOperationInProgress
                onClicked: queue.model.toggleStationContinuation()
            }
            IconButton {
                symbol: "trash"
                help: "Clear Upcoming Tracks"
                tint: AppTheme.systemRed
                opacity: enabled ? 0.9 : 0.4
                enabled: queue.model.canClearUpcomingTracks
                onClicked: queue.model.clearUpcomingTracks()
            }
        }
    }

    TextButton {
        visible: queue.model.showsPlayedTracksButton
        label: "Played tracks"
        symbol: queue.model.showsPlayedTracks ? "chevron.down" : "chevron.right"
        // Announced as shown or hidden, not only drawn as the chevron.
        toggle: true
        isOn: queue.model.showsPlayedTracks
        onClicked: queue.model.togglePlayedTracks()
    }

    // Rows have one height, so the list knows its full height without building every row; only
    // the rows inside the enclosing scroll area's viewport exist.
    Rectangle {
        id: listFrame
        readonly property real rowHeight: 48
        readonly property Item scroller: {
            let item = queue.parent
            while (item && item.contentY === undefined)
                item = item.parent
            return item
        }
        readonly property real viewportHeight: scroller ? scroller.height : height
        readonly property real viewportTop: {
            if (!scroller)
                return 0
            const anchor = queue.y + y + scroller.contentY  // re-evaluated as either moves
            return Math.max(0, mapFromItem(scroller.contentItem, 0, scroller.contentY).y + 0 * anchor)
        }

        visible: queue.model.count > 0
        width: parent.width
        height: queue.model.count * rowHeight
        radius: AppTheme.cardRadius
        color: AppTheme.panelFill

        ListView {
            id: rows
            objectName: "queueRows"
            width: parent.width
            height: Math.min(parent.height, listFrame.viewportHeight + 2 * listFrame.rowHeight)
            y: Math.round(Math.max(0, Math.min(listFrame.viewportTop - listFrame.rowHeight, parent.height - height)))
            // The list shows the rows behind its own position; a reset of the rows, which puts
            // a list back at its top, is undone at once.
            onYChanged: contentY = y
            onContentYChanged: if (contentY !== y) contentY = y
            Component.onCompleted: contentY = y
            interactive: false
            model: queue.model
            reuseItems: true
            Accessible.role: Accessible.List
            Accessible.name: "Play Queue"
            // A screen reader and Tab go through the rows in the list's order, also after a move:
            // once the list has placed its rows, they are put in the order of their indexes.
            Timer {
                id: restack
                interval: 0
                onTriggered: ItemOrder.followIndex(rows.contentItem)
            }
            delegate: PlayQueueRow {
                listModel: queue.model
                dragModel: queue.dragModel
                dragKey: queue.dragKey
                rowCount: rows.count
                rowHeight: listFrame.rowHeight
                width: rows.width
                onPlaced: restack.restart()
            }
        }
        // Drops between the rows or on the list's background end the drag and move nothing.
        DropArea {
            anchors.fill: parent
            z: -1
            keys: [queue.dragKey]
            onDropped: (drop) => {
                if (queue.dragModel)
                    queue.dragModel.dropOutside()
                drop.accepted = false
            }
        }
        Shortcut {
            sequence: "Escape"
            enabled: queue.dragModel !== null && queue.dragModel.isDragging
            onActivated: queue.dragModel.abandonDrag()
        }
    }

    Rectangle {
        visible: queue.model.count === 0
        width: parent.width
        height: emptyColumn.implicitHeight + 28
        radius: AppTheme.cardRadius
        color: AppTheme.panelFill

        Column {
            id: emptyColumn
            x: 14
            y: 14
            width: parent.width - 28
            spacing: AppTheme.spacingL
            PanelText {
                width: parent.width
                horizontalAlignment: queue.model.isLocalMode ? Text.AlignHCenter : Text.AlignLeft
                text: queue.model.emptyStateText
                size: AppTheme.bodySize
                secondary: true
                opacity: 0.74
                wrapMode: Text.WordWrap
                elide: Text.ElideNone
            }
            TextButton {
                visible: queue.model.isLocalMode
                anchors.horizontalCenter: parent.horizontalCenter
                label: "Choose Music"
                symbol: "music.note.list"
                size: AppTheme.bodySize
                tint: AppTheme.onAccent
                fill: AppTheme.accent
                capsule: true
                horizontalInset: 14
                verticalInset: 8
                onClicked: emptyChooseMenu.popup()
                ChooseMusicMenu {
                    id: emptyChooseMenu
                    importModel: queue.importModel
                }
            }
        }
    }
}
