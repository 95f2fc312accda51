import QtQuick
import QtQuick.Controls

// The context menu of a tile: play now, play next, add to queue.
Menu {
    id: menu
    signal playNow
    signal playNext
    signal addToQueue

    MenuItem { text: "Play Now"; onTriggered: menu.playNow() }
    MenuItem { text: "Play Next"; onTriggered: menu.playNext() }
    MenuItem { text: "Add to Queue"; onTriggered: menu.addToQueue() }
}
