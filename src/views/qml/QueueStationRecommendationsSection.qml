import QtQuick
import QtQuick.Controls
import Lunavo.Views

// "Stations": artist and album radios seeded by the queue, as cards in two columns. A card
// plays its radio and pulses while that request loads; its add button appends the radio.
Column {
    id: section
    required property QueueStationRecommendationsSectionModel model

    width: 436
    spacing: 8
    Accessible.role: Accessible.Grouping
    Accessible.name: "Stations"

    PanelText {
        text: "Stations"
        size: 12
        weight: Font.Bold
        color: AppTheme.accent
        Accessible.role: Accessible.Heading
    }

    Grid {
        columns: 2
        columnSpacing: 8
        rowSpacing: 8

        Repeater {
            model: section.model.cards
            delegate: Rectangle {
                id: card
                required property var modelData
                required property int index
                width: 210
                height: 58
                radius: 8
                color: AppTheme.panelFill
                scale: pulse.phase ? 0.96 : 1
                opacity: pulse.phase ? 0.68 : 1
                Behavior on scale { NumberAnimation { duration: 600; easing.type: Easing.InOutQuad } }
                Behavior on opacity { NumberAnimation { duration: 600; easing.type: Easing.InOutQuad } }
                PulseDriver {
                    id: pulse
                    active: card.modelData.isPending === true
                }

                PanelButton {
                    id: playButton
                    x: 8
                    y: 8
                    width: parent.width - 16 - addButton.width - 8
                    height: parent.height - 16
                    Accessible.name: card.modelData.title + ", " + card.modelData.subtitle
                    Accessible.description: card.modelData.playHelp
                    ToolTip.visible: showsHelp
                    ToolTip.text: card.modelData.playHelp
                    ToolTip.delay: 600
                    onClicked: section.model.select(card.index)
                    contentItem: Row {
                        spacing: 8
                        Rectangle {
                            anchors.verticalCenter: parent.verticalCenter
                            width: 38
                            height: 38
                            radius: 8
                            color: AppTheme.artworkPlaceholder
                            clip: true
                            ArtworkImage {
                                anchors.fill: parent
                                source: card.modelData.artworkSource
                                placeholderSymbol: "radio"
                            }
                        }
                        Column {
                            anchors.verticalCenter: parent.verticalCenter
                            width: playButton.width - 46
                            spacing: 2
                            PanelText {
                                width: parent.width
                                text: card.modelData.title
                                size: 11
                                weight: Font.DemiBold
                            }
                            PanelText {
                                width: parent.width
                                text: card.modelData.subtitle
                                size: 10
                                secondary: true
                                opacity: 0.68
                            }
                        }
                    }
                }

                IconButton {
                    id: addButton
                    anchors.right: parent.right
                    anchors.rightMargin: 8
                    anchors.verticalCenter: parent.verticalCenter
                    symbol: "text.badge.plus"
                    help: card.modelData.addHelp
                    Accessible.description: card.modelData.title
                    symbolSize: 11
                    inset: 6
                    onClicked: section.model.addToQueue(card.index)
                }
            }
        }
    }
}
