import QtQuick
import QtQuick.Controls
import Lunavo.Views

// A paged row of album tiles; slots change one after another when the page changes.
CarouselContainer {
    id: section
    required property AlbumCarouselModel albums

    model: albums
    visible: !albums.isEmpty
    Component.onCompleted: albums.appear()

    Row {
        width: 434
        spacing: 10

        Repeater {
            model: section.albums.tiles
            delegate: Item {
                id: slot
                required property var modelData
                required property int index
                width: 100
                height: 136

                PanelButton {
                    id: tile
                    anchors.fill: parent
                    visible: slot.modelData.present
                    Accessible.name: slot.modelData.present ? slot.modelData.title + ", " + slot.modelData.artist : ""
                    transformOrigin: Item.Center
                    scale: pulse.phase ? 0.96 : 1
                    opacity: pulse.phase ? 0.68 : 1
                    Behavior on scale { NumberAnimation { duration: 600; easing.type: Easing.InOutQuad } }
                    Behavior on opacity { NumberAnimation { duration: 600; easing.type: Easing.InOutQuad } }
                    onClicked: section.albums.select(slot.index)
                    hasContextMenu: true
                    onContextMenuRequested: (atPointer) => atPointer ? menu.popup() : menu.popup(tile, 0, tile.height)
                    PlayMenu {
                        id: menu
                        onPlayNow: section.albums.select(slot.index)
                        onPlayNext: section.albums.playNext(slot.index)
                        onAddToQueue: section.albums.addToQueue(slot.index)
                    }
                    PulseDriver {
                        id: pulse
                        active: slot.modelData.present === true && slot.modelData.isPending === true
                    }
                    contentItem: Column {
                        spacing: 6
                        Rectangle {
                            width: 100
                            height: 100
                            radius: 10
                            color: AppTheme.artworkPlaceholder
                            clip: true
                            ArtworkImage {
                                anchors.fill: parent
                                source: slot.modelData.present ? slot.modelData.artworkSource : ""
                                placeholderSymbol: "music.note"
                            }
                        }
                        PanelText {
                            width: 100
                            text: slot.modelData.present ? slot.modelData.title : ""
                            size: 12
                            weight: Font.DemiBold
                        }
                        PanelText {
                            width: 100
                            text: slot.modelData.present ? slot.modelData.artist : ""
                            size: 11
                            weight: Font.Normal
                            secondary: true
                            opacity: 0.72
                        }
                    }
                }
            }
        }
    }
}
