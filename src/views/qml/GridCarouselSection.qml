import QtQuick
import QtQuick.Controls
import Lunavo.Views

// Playlists or stations, four to a page in a two-by-two grid of wide tiles.
CarouselContainer {
    id: section
    required property GridCarouselModel items
    property bool stations: false

    model: items
    visible: !items.isEmpty

    Grid {
        width: 432
        columns: 2
        spacing: 8

        Repeater {
            model: section.items.tiles
            delegate: Item {
                id: slot
                required property var modelData
                required property int index
                width: 210
                height: 56

                PanelButton {
                    id: tile
                    anchors.fill: parent
                    visible: slot.modelData.present
                    Accessible.name: slot.modelData.present ? slot.modelData.title : ""
                    scale: pulse.phase ? 0.96 : 1
                    opacity: pulse.phase ? 0.68 : 1
                    Behavior on scale { NumberAnimation { duration: 600; easing.type: Easing.InOutQuad } }
                    Behavior on opacity { NumberAnimation { duration: 600; easing.type: Easing.InOutQuad } }
                    onClicked: section.items.select(slot.index)
                    hasContextMenu: true
                    onContextMenuRequested: (atPointer) => atPointer ? menu.popup() : menu.popup(tile, 0, tile.height)
                    PlayMenu {
                        id: menu
                        onPlayNow: section.items.select(slot.index)
                        onPlayNext: section.items.playNext(slot.index)
                        onAddToQueue: section.items.addToQueue(slot.index)
                    }
                    PulseDriver {
                        id: pulse
                        active: slot.modelData.present === true && slot.modelData.isPending === true
                    }
                    background: Rectangle {
                        radius: 8
                        color: AppTheme.panelFill
                    }
                    contentItem: Item {
                        Column {
                            visible: !section.stations
                            x: 12
                            y: (parent.height - height) / 2 - 1
                            width: parent.width - 24
                            spacing: 4
                            PanelText {
                                width: parent.width
                                text: slot.modelData.present ? slot.modelData.title : ""
                                size: 12
                                weight: Font.DemiBold
                            }
                            PanelText {
                                width: parent.width
                                text: slot.modelData.subtitle || ""
                                size: 10
                                weight: Font.Normal
                                secondary: true
                                opacity: 0.74
                            }
                        }
                        Row {
                            visible: section.stations
                            x: 12
                            y: (parent.height - height) / 2 - 1
                            width: parent.width - 24
                            spacing: 8
                            SymbolImage {
                                anchors.verticalCenter: parent.verticalCenter
                                width: 16
                                height: 16
                                symbol: "radio"
                                tint: AppTheme.accent
                            }
                            PanelText {
                                anchors.verticalCenter: parent.verticalCenter
                                width: parent.width - 24
                                text: slot.modelData.present ? slot.modelData.title : ""
                                size: 12
                                weight: Font.DemiBold
                                wrapMode: Text.Wrap
                                maximumLineCount: 2
                            }
                        }
                    }
                }
            }
        }
    }
}
