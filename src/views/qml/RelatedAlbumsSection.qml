pragma ComponentBehavior: Bound
import QtQuick
import Lunavo.Views

// "Related Albums": up to four small album tiles, each with "play next" and "add to queue"
// buttons under it. A tile plays its album and pulses while that request loads.
Column {
    id: section
    required property RelatedAlbumsSectionModel model

    width: AppTheme.columnWidth
    spacing: AppTheme.spacingXL
    Accessible.role: Accessible.Grouping
    Accessible.name: "Related Albums"

    component AlbumQueueButton: IconButton {
        symbolSize: 11
        inset: 6
        background: Rectangle {
            radius: AppTheme.radiusS
            color: AppTheme.panelFill
        }
    }

    SectionHeading { text: "Related Albums" }

    Row {
        spacing: AppTheme.spacingL

        Repeater {
            model: section.model.tiles
            delegate: Column {
                id: column
                required property int index
                required property string title
                required property string artist
                required property string artworkSource
                required property bool isShrunk
                width: 100
                spacing: AppTheme.spacingS

                PanelButton {
                    id: tile
                    width: 100
                    implicitHeight: implicitContentHeight
                    Accessible.name: column.title + ", " + column.artist
                    onClicked: section.model.select(column.index)
                    PendingPulseEffect { shrunk: column.isShrunk }
                    contentItem: Column {
                        spacing: 5
                        ArtworkImage {
                            width: 100
                            height: 100
                            radius: AppTheme.radiusM
                            source: column.artworkSource
                            placeholderSymbol: "music.note"
                        }
                        PanelText {
                            width: 100
                            text: column.title
                            size: AppTheme.footnoteSize
                            weight: Font.DemiBold
                        }
                        PanelText {
                            width: 100
                            text: column.artist
                            size: AppTheme.captionSize
                            weight: Font.Normal
                            secondary: true
                            opacity: 0.72
                        }
                    }
                }

                Row {
                    spacing: AppTheme.spacingS
                    AlbumQueueButton {
                        symbol: "text.line.first.and.arrowtriangle.forward"
                        help: "Play Album Next"
                        Accessible.description: column.title
                        onClicked: section.model.playNext(column.index)
                    }
                    AlbumQueueButton {
                        symbol: "text.badge.plus"
                        help: "Add Album to Queue"
                        Accessible.description: column.title
                        onClicked: section.model.addToQueue(column.index)
                    }
                }
            }
        }
    }
}
