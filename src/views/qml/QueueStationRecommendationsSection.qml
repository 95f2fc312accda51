pragma ComponentBehavior: Bound
import QtQuick
import Lunavo.Views

// "Stations": artist and album radios seeded by the queue, as cards in two columns. A card
// plays its radio and pulses while that request loads; its add button appends the radio.
Column {
    id: section
    required property QueueStationRecommendationsSectionModel model

    width: AppTheme.columnWidth
    spacing: AppTheme.spacingM
    Accessible.role: Accessible.Grouping
    Accessible.name: "Stations"

    SectionHeading { text: "Stations" }

    Grid {
        columns: 2
        columnSpacing: 8
        rowSpacing: 8

        Repeater {
            model: section.model.cards
            delegate: Rectangle {
                id: card
                required property int index
                required property string title
                required property string subtitle
                required property string artworkSource
                required property string playHelp
                required property string addHelp
                required property bool isShrunk
                width: 210
                height: 58
                radius: AppTheme.radiusS
                color: AppTheme.panelFill
                PendingPulseEffect { shrunk: card.isShrunk }

                PanelButton {
                    id: playButton
                    x: 8
                    y: 8
                    width: parent.width - 16 - addButton.width - 8
                    height: parent.height - 16
                    Accessible.name: card.title + ", " + card.subtitle
                    Accessible.description: card.playHelp
                    help: card.playHelp
                    onClicked: section.model.select(card.index)
                    contentItem: Row {
                        spacing: AppTheme.spacingM
                        ArtworkImage {
                            anchors.verticalCenter: parent.verticalCenter
                            width: 38
                            height: 38
                            radius: AppTheme.radiusS
                            source: card.artworkSource
                            placeholderSymbol: "radio"
                        }
                        Column {
                            anchors.verticalCenter: parent.verticalCenter
                            width: playButton.width - 46
                            spacing: AppTheme.spacingXXS
                            PanelText {
                                width: parent.width
                                text: card.title
                                size: AppTheme.footnoteSize
                                weight: Font.DemiBold
                            }
                            PanelText {
                                width: parent.width
                                text: card.subtitle
                                size: AppTheme.captionSize
                                secondary: true
                                opacity: 0.68
                            }
                        }
                    }
                }

                IconButton {
                    id: addButton
                    anchors.right: parent.right
                    anchors.rightMargin: AppTheme.spacingM
                    anchors.verticalCenter: parent.verticalCenter
                    symbol: "text.badge.plus"
                    help: card.addHelp
                    Accessible.description: card.title
                    symbolSize: 11
                    inset: 6
                    onClicked: section.model.addToQueue(card.index)
                }
            }
        }
    }
}
