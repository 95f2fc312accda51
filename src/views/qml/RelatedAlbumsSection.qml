import QtQuick
import QtQuick.Controls
import Lunavo.Views

// "Related Albums": up to four small album tiles, each with "play next" and "add to queue"
// buttons under it. A tile plays its album and pulses while that request loads.
Column {
    id: section
    required property RelatedAlbumsSectionModel model

    width: 436
    spacing: 12
    Accessible.role: Accessible.Grouping
    Accessible.name: "Related Albums"

    PanelText {
        text: "Related Albums"
        size: 12
        weight: Font.Bold
        color: AppTheme.accent
        Accessible.role: Accessible.Heading
    }

    Row {
        spacing: 10

        Repeater {
            model: section.model.tiles
            delegate: Column {
                id: column
                required property var modelData
                required property int index
                width: 100
                spacing: 6

                PanelButton {
                    id: tile
                    width: 100
                    implicitHeight: tileContent.implicitHeight
                    Accessible.name: column.modelData.title + ", " + column.modelData.artist
                    scale: pulse.phase ? 0.96 : 1
                    opacity: pulse.phase ? 0.68 : 1
                    Behavior on scale { NumberAnimation { duration: 600; easing.type: Easing.InOutQuad } }
                    Behavior on opacity { NumberAnimation { duration: 600; easing.type: Easing.InOutQuad } }
                    onClicked: section.model.select(column.index)
                    PulseDriver {
                        id: pulse
                        active: column.modelData.isPending === true
                    }
                    contentItem: Column {
                        id: tileContent
                        spacing: 5
                        Rectangle {
                            width: 100
                            height: 100
                            radius: 10
                            color: AppTheme.artworkPlaceholder
                            clip: true
                            ArtworkImage {
                                anchors.fill: parent
                                source: column.modelData.artworkSource
                                placeholderSymbol: "music.note"
                            }
                        }
                        PanelText {
                            width: 100
                            text: column.modelData.title
                            size: 11
                            weight: Font.DemiBold
                        }
                        PanelText {
                            width: 100
                            text: column.modelData.artist
                            size: 10
                            weight: Font.Normal
                            secondary: true
                            opacity: 0.72
                        }
                    }
                }

                Row {
                    spacing: 6
                    Repeater {
                        model: [
                            { symbol: "text.line.first.and.arrowtriangle.forward", help: "Play Album Next" },
                            { symbol: "text.badge.plus", help: "Add Album to Queue" }
                        ]
                        delegate: IconButton {
                            required property var modelData
                            required property int index
                            symbol: modelData.symbol
                            help: modelData.help
                            Accessible.description: column.modelData.title
                            symbolSize: 11
                            inset: 6
                            background: Rectangle {
                                radius: 8
                                color: AppTheme.panelFill
                            }
                            onClicked: {
                                if (index === 0)
                                    section.model.playNext(column.index)
                                else
                                    section.model.addToQueue(column.index)
                            }
                        }
                    }
                }
            }
        }
    }
}
