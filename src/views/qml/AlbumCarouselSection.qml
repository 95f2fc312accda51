pragma ComponentBehavior: Bound
import QtQuick
import Lunavo.Views

// A paged row of album tiles; slots change one after another when the page changes.
CarouselContainer {
    id: section
    required property AlbumCarouselModel albums

    model: albums
    Component.onCompleted: albums.appear()

    Row {
        width: 434
        spacing: 10

        Repeater {
            model: section.albums.tiles
            delegate: CarouselSlot {
                id: slot
                carousel: section.albums
                width: 100
                height: 136
                fadesOnReplacement: true
                accessibleName: title + ", " + subtitle

                Column {
                    spacing: 6
                    ArtworkImage {
                        width: 100
                        height: 100
                        radius: 10
                        source: slot.artworkSource
                        placeholderSymbol: "music.note"
                    }
                    PanelText {
                        width: 100
                        text: slot.title
                        size: 12
                        weight: Font.DemiBold
                    }
                    PanelText {
                        width: 100
                        text: slot.subtitle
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
