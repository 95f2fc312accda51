import QtQuick
import Lunavo.Views

// The context menu of a tile: play now, play next, add to queue.
PanelMenu {
    id: menu
    signal playNow
    signal playNext
    signal addToQueue

    PanelMenuItem { text: "Play Now"; onTriggered: menu.playNow() }
    PanelMenuItem { text: "Play Next"; onTriggered: menu.playNext() }
    PanelMenuItem { text: "Add to Queue"; onTriggered: menu.addToQueue() }
}
