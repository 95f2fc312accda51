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
            delegate: Item {
                id: row
                required property int index
                required property string trackId
                required property string title
                required property string subtitle
                required property string duration
                required property string queueNumber
                required property bool isCurrent
                required property bool isUpcoming
                readonly property bool isDragged: queue.dragModel !== null && queue.dragModel.draggedRow === index
                // The row and track a press landed on: the release acts on them, also when the
                // list moved in between.
                property int pressedIndex: -1
                property string pressedTrackId
                function notePress() {
                    pressedIndex = index
                    pressedTrackId = trackId
                }
                // The entry an action acts on: the pressed one, or this row's own for an action
                // without a press (an assistive technology's).
                function takePress() {
                    const entry = pressedIndex >= 0 ? { index: pressedIndex, trackId: pressedTrackId }
                                                    : { index: index, trackId: trackId }
                    pressedIndex = -1
                    return entry
                }
                // A row the list keeps aside for reuse stays in the tree, only not drawn: it
                // takes no focus and no input until it shows a row again.
                property bool isPooled: false
                enabled: !isPooled
                ListView.onPooled: {
                    pressedIndex = -1
                    isPooled = true
                }
                ListView.onReused: {
                    isPooled = false
                    // A row taken for another track shows it in its place at once.
                    slide.snap()
                    restack.restart()
                }
                onIndexChanged: restack.restart()
                Component.onCompleted: restack.restart()
                // Where the row shows while a drag preview is up.
                readonly property int previewSlot: {
                    if (!queue.dragModel || !queue.dragModel.isPreviewing)
                        return index
                    return queue.dragModel.previewPosition(index)
                }
                width: rows.width
                height: listFrame.rowHeight
                z: isDragged ? 1 : 0
                Accessible.role: Accessible.ListItem
                Accessible.name: title
                Accessible.description: isCurrent ? "Now Playing" : ""

                // The dragged row stays in the list; what moves under the pointer is this
                // invisible point.
                Item {
                    id: dragProxy
                    width: 1
                    height: 1
                    opacity: 0
                    Drag.active: dragHandler.active
                    Drag.keys: [queue.dragKey]
                    Drag.supportedActions: Qt.MoveAction
                    Drag.proposedAction: Qt.MoveAction
                }
                DragHandler {
                    id: dragHandler
                    target: dragProxy
                    // A queue operation stops new drags; one under way goes on to its drop.
                    enabled: queue.dragModel !== null && row.isUpcoming
                             && (active || !queue.model.isQueueOperationInProgress)
                    onActiveChanged: {
                        if (active) {
                            queue.dragModel.startDrag(row.index)
                            return
                        }
                        if (dragProxy.Drag.drop() === Qt.IgnoreAction)
                            queue.dragModel.abandonDrag()
                        dragProxy.x = 0
                        dragProxy.y = 0
                    }
                }

                Item {
                    id: lifted
                    width: parent.width
                    height: parent.height
                    y: slide.value
                    scale: row.isDragged ? 1.015 : 1

                    // Slides aside on a spring as the preview changes; the spring's time runs
                    // on the window's animation clock.
                    SpringMotion {
                        id: slide
                        objectName: "rowSlide"
                        response: queue.dragModel ? queue.dragModel.slideResponse : 0.16
                        dampingFraction: queue.dragModel ? queue.dragModel.slideDampingFraction : 0.85
                        target: (row.previewSlot - row.index) * listFrame.rowHeight
                        onTargetChanged: slideClock.restart()
                    }
                    NumberAnimation {
                        id: slideClock
                        target: slide
                        property: "time"
                        from: 0
                        to: slide.settleMs
                        duration: slide.settleMs
                    }

                    // A soft shadow under the lifted row.
                    Repeater {
                        model: 3
                        Rectangle {
                            required property int index
                            visible: row.isDragged
                            x: -index * 2
                            y: 10 - index * 2 + 2
                            width: lifted.width + index * 4
                            height: lifted.height + index * 4 - 4
                            radius: 10 + index * 3
                            color: AppTheme.shadow
                            opacity: 0.24 / (index + 2)
                        }
                    }
                    Rectangle {
                        anchors.fill: parent
                        radius: AppTheme.radiusM
                        color: row.isDragged ? AppTheme.windowBase : "transparent"
                    }
                    Rectangle {
                        anchors.fill: parent
                        radius: AppTheme.radiusM
                        color: row.isCurrent || row.isDragged ? AppTheme.overlaySoft : "transparent"
                    }
                    DropArea {
                        anchors.fill: parent
                        keys: [queue.dragKey]
                        function hover(drag) {
                            drag.accepted = queue.dragModel !== null
                                && queue.dragModel.hoverRow(row.index, drag.y)
                        }
                        onEntered: (drag) => hover(drag)
                        onPositionChanged: (drag) => hover(drag)
                        onDropped: (drop) => {
                            if (queue.dragModel && queue.dragModel.dropOnRow(row.index))
                                drop.accept(Qt.MoveAction)
                            else
                                drop.accepted = false
                        }
                    }
                    Row {
                        id: rowContent
                        x: 10
                        anchors.verticalCenter: parent.verticalCenter
                        width: parent.width - 20
                        spacing: AppTheme.spacingM
                        Item {
                            width: 16
                            height: 16
                            anchors.verticalCenter: parent.verticalCenter
                            SymbolImage {
                                anchors.centerIn: parent
                                width: 12
                                height: 12
                                symbol: row.isCurrent ? "speaker.wave.2.fill" : "line.3.horizontal"
                                tint: row.isCurrent ? AppTheme.accent : AppTheme.secondaryText
                                opacity: row.isCurrent ? 1 : 0.55
                            }
                        }
                        PanelText {
                            anchors.verticalCenter: parent.verticalCenter
                            width: 18
                            elide: Text.ElideNone
                            fontSizeMode: Text.HorizontalFit
                            minimumPixelSize: 7
                            text: row.queueNumber
                            size: AppTheme.captionSize
                            weight: Font.DemiBold
                            secondary: true
                            opacity: 0.72
                        }
                        // A tap handler rather than a button: a button keeps the press to
                        // itself, so the row's drag would never see it and the enclosing
                        // scroll area would take the move for a flick of the panel.
                        Item {
                            anchors.verticalCenter: parent.verticalCenter
                            width: parent.width - 16 - 18 - 42 - 18 - 4 * 8
                            height: titles.implicitHeight
                            // Disabled by a queue operation, except under a drag of this row:
                            // disabling the item that took the press would cancel the drag.
                            enabled: !queue.model.isQueueOperationInProgress || dragHandler.active
                            activeFocusOnTab: true
                            Accessible.role: Accessible.Button
                            Accessible.name: row.title
                            Accessible.description: row.isCurrent ? "Now Playing" : ""
                            Accessible.onPressAction: queue.model.selectTrack(row.index, row.trackId)
                            // Alt+Up and Alt+Down move an upcoming track as a drag would.
                            Keys.onPressed: (event) => {
                                if (!(event.modifiers & Qt.AltModifier)
                                    || (event.key !== Qt.Key_Up && event.key !== Qt.Key_Down))
                                    return
                                event.accepted = true
                                if (queue.dragModel)
                                    queue.dragModel.moveRowBy(row.index, event.key === Qt.Key_Up ? -1 : 1)
                            }
                            Keys.onSpacePressed: queue.model.selectTrack(row.index, row.trackId)
                            Keys.onReturnPressed: queue.model.selectTrack(row.index, row.trackId)
                            Keys.onEnterPressed: queue.model.selectTrack(row.index, row.trackId)
                            TapHandler {
                                onPressedChanged: if (pressed) row.notePress()
                                onCanceled: row.pressedIndex = -1
                                onTapped: {
                                    const entry = row.takePress()
                                    queue.model.selectTrack(entry.index, entry.trackId)
                                }
                            }
                            FocusRing {}
                            Column {
                                id: titles
                                width: parent.width
                                spacing: AppTheme.spacingXXS
                                PanelText {
                                    width: parent.width
                                    text: row.title
                                    size: AppTheme.bodySize
                                    weight: Font.DemiBold
                                }
                                PanelText {
                                    width: parent.width
                                    text: row.subtitle
                                    size: AppTheme.captionSize
                                    secondary: true
                                    opacity: 0.68
                                }
                            }
                            InteractiveCursor {}
                        }
                        PanelText {
                            anchors.verticalCenter: parent.verticalCenter
                            width: 42
                            horizontalAlignment: Text.AlignRight
                            text: row.duration
                            size: AppTheme.captionSize
                            secondary: true
                            opacity: 0.68
                        }
                        Item {
                            anchors.verticalCenter: parent.verticalCenter
                            width: 18
                            height: 18
                            IconButton {
                                anchors.centerIn: parent
                                visible: row.isUpcoming
                                symbol: "trash"
                                help: "Remove Track from Play Queue"
                                tint: AppTheme.systemRed
                                opacity: 0.65
                                symbolSize: 11
                                inset: 3
                                enabled: !queue.model.isQueueOperationInProgress
                                onPressed: row.notePress()
                                onCanceled: row.pressedIndex = -1
                                onClicked: {
                                    const entry = row.takePress()
                                    queue.model.removeTrack(entry.index, entry.trackId)
                                }
                            }
                        }
                    }
                    Rectangle {
                        visible: row.index < rows.count - 1 && !row.isDragged
                        anchors.bottom: parent.bottom
                        x: 10
                        width: parent.width - 20
                        height: 1
                        color: AppTheme.settingsDivider
                    }
                }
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
