pragma ComponentBehavior: Bound
import QtQuick
import Lunavo.Views

// One row of the play queue: the playing symbol or drag handle, the queue number, the title and
// subtitle (a tap selects the track), the duration and the trash button of an upcoming track.
// Rows drag to reorder through the drag model and spring aside while a drag preview is up.
Item {
    id: row
    required property PlayQueueListModel listModel
    // Reordering by drag and drop; without it the row does not drag.
    property QueueDragModel dragModel
    required property string dragKey
    // The number of rows in the list: the last row draws no divider.
    required property int rowCount
    required property real rowHeight
    // The row took a place in the list: made, taken from the pool or moved to another index.
    signal placed()
    required property int index
    required property string trackId
    required property string title
    required property string subtitle
    required property string duration
    required property string queueNumber
    required property bool isCurrent
    required property bool isUpcoming
    readonly property bool isDragged: row.dragModel !== null && row.dragModel.draggedRow === index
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
        row.placed()
    }
    onIndexChanged: row.placed()
    Component.onCompleted: row.placed()
    // Where the row shows while a drag preview is up.
    readonly property int previewSlot: {
        if (!row.dragModel || !row.dragModel.isPreviewing)
            return index
        return row.dragModel.previewPosition(index)
    }
    height: rowHeight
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
        Drag.keys: [row.dragKey]
        Drag.supportedActions: Qt.MoveAction
        Drag.proposedAction: Qt.MoveAction
    }
    DragHandler {
        id: dragHandler
        target: dragProxy
        // A queue operation stops new drags; one under way goes on to its drop.
        enabled: row.dragModel !== null && row.isUpcoming
                 && (active || !row.listModel.isQueueOperationInProgress)
        onActiveChanged: {
            if (active) {
                row.dragModel.startDrag(row.index)
                return
            }
            if (dragProxy.Drag.drop() === Qt.IgnoreAction)
                row.dragModel.abandonDrag()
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
            response: row.dragModel ? row.dragModel.slideResponse : 0.16
            dampingFraction: row.dragModel ? row.dragModel.slideDampingFraction : 0.85
            target: (row.previewSlot - row.index) * row.rowHeight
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
            keys: [row.dragKey]
            function hover(drag) {
                drag.accepted = row.dragModel !== null
                    && row.dragModel.hoverRow(row.index, drag.y)
            }
            onEntered: (drag) => hover(drag)
            onPositionChanged: (drag) => hover(drag)
            onDropped: (drop) => {
                if (row.dragModel && row.dragModel.dropOnRow(row.index))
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
                enabled: !row.listModel.isQueueOperationInProgress || dragHandler.active
                activeFocusOnTab: true
                Accessible.role: Accessible.Button
                Accessible.name: row.title
                Accessible.description: row.isCurrent ? "Now Playing" : ""
                Accessible.onPressAction: row.listModel.selectTrack(row.index, row.trackId)
                // Alt+Up and Alt+Down move an upcoming track as a drag would.
                Keys.onPressed: (event) => {
                    if (!(event.modifiers & Qt.AltModifier)
                        || (event.key !== Qt.Key_Up && event.key !== Qt.Key_Down))
                        return
                    event.accepted = true
                    if (row.dragModel)
                        row.dragModel.moveRowBy(row.index, event.key === Qt.Key_Up ? -1 : 1)
                }
                Keys.onSpacePressed: row.listModel.selectTrack(row.index, row.trackId)
                Keys.onReturnPressed: row.listModel.selectTrack(row.index, row.trackId)
                Keys.onEnterPressed: row.listModel.selectTrack(row.index, row.trackId)
                TapHandler {
                    onPressedChanged: if (pressed) row.notePress()
                    onCanceled: row.pressedIndex = -1
                    onTapped: {
                        const entry = row.takePress()
                        row.listModel.selectTrack(entry.index, entry.trackId)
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
                    enabled: !row.listModel.isQueueOperationInProgress
                    onPressed: row.notePress()
                    onCanceled: row.pressedIndex = -1
                    onClicked: {
                        const entry = row.takePress()
                        row.listModel.removeTrack(entry.index, entry.trackId)
                    }
                }
            }
        }
        Rectangle {
            visible: row.index < row.rowCount - 1 && !row.isDragged
            anchors.bottom: parent.bottom
            x: 10
            width: parent.width - 20
            height: 1
            color: AppTheme.settingsDivider
        }
    }
}
