pragma ComponentBehavior: Bound
import QtQuick
import Lunavo.Views

// Playlists or stations, four to a page in a two-by-two grid of wide tiles.
CarouselContainer {
    id: section
    required property GridCarouselModel items
    property bool stations: false

    model: items
    Component.onCompleted: items.appear()
    Component.onDestruction: if (items) items.disappear()

    Grid {
        width: 432
        columns: 2
        spacing: AppTheme.spacingM

        Repeater {
            model: section.items.tiles
            delegate: CarouselSlot {
                id: slot
                carousel: section.items
                width: 210
                height: 56

                Rectangle {
                    anchors.fill: parent
                    radius: AppTheme.radiusS
                    color: AppTheme.panelFill
                }
                Column {
                    visible: !section.stations
                    x: 12
                    y: (parent.height - height) / 2 - 1
                    width: parent.width - 24
                    spacing: AppTheme.spacingXS
                    PanelText {
                        width: parent.width
                        text: slot.title
                        size: AppTheme.bodySize
                        weight: Font.DemiBold
                    }
                    PanelText {
                        width: parent.width
                        text: slot.subtitle
                        size: AppTheme.captionSize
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
                    spacing: AppTheme.spacingM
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
                        text: slot.title
                        size: AppTheme.bodySize
                        weight: Font.DemiBold
                        wrapMode: Text.Wrap
                        maximumLineCount: 2
                    }
                }
            }
        }
    }
}
