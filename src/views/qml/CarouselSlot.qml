import QtQuick
import Lunavo.Views

// One slot of a carousel page, made from a row of the carousel's tiles: empty, or the tile of
// an item. A click (or Space, Return) plays the item; a right click (or the menu key) offers
// "Play Now", "Play Next" and "Add to Queue"; the tile pulses while its play request loads. The slot lives as long as the page
// frame, so a pending change or a neighbour's replacement leaves it (and an open menu) alone;
// with `fadesOnReplacement`, a tile that the page animation replaces fades in over 0.18 s.
Item {
    id: slot
    required property int index
    required property bool present
    required property string itemId
    required property string title
    required property string subtitle
    required property string artworkSource
    required property bool isShrunk
    required property int replacement
    property CarouselModel carousel
    property bool fadesOnReplacement: false
    property string accessibleName: title
    default property alias content: body.data

    onItemIdChanged: menu.close()
    onReplacementChanged: if (fadesOnReplacement) fade.restart()

    PanelButton {
        id: tile
        anchors.fill: parent
        visible: slot.present
        Accessible.name: slot.present ? slot.accessibleName : ""
        onClicked: slot.carousel.select(slot.index)
        hasContextMenu: true
        onContextMenuRequested: (atPointer) => atPointer ? menu.popup() : menu.popup(tile, 0, tile.height)
        PlayMenu {
            id: menu
            onPlayNow: slot.carousel.select(slot.index)
            onPlayNext: slot.carousel.playNext(slot.index)
            onAddToQueue: slot.carousel.addToQueue(slot.index)
        }
        PendingPulseEffect { shrunk: slot.isShrunk }
        Item {
            id: body
            anchors.fill: parent
        }
    }

    NumberAnimation {
        id: fade
        target: body
        property: "opacity"
        from: 0
        to: 1
        duration: 180
        easing.type: Easing.OutQuad
    }
}
