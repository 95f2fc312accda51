pragma ComponentBehavior: Bound
import QtQuick
import Lunavo.Views

// A paged row of album tiles; slots change one after another when the page changes.
CarouselContainer {
    id: section
    required property AlbumCarouselModel albums

    model: albums
    Component.onCompleted: albums.appear()
    Component.onDestruction: if (albums) albums.disappear()

    Row {
        width: 434
        spacing: AppTheme.spacingL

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
                    spacing: AppTheme.spacingS
                    ArtworkImage {
                        width: 100
                        height: 100
                        radius: AppTheme.radiusM
                        source: slot.artworkSource
                        placeholderSymbol: "music.note"
                    }
                    PanelText {
                        width: 100
                        text: slot.title
                        size: AppTheme.bodySize
                        weight: Font.DemiBold
                    }
                    PanelText {
                        width: 100
                        text: slot.subtitle
                        size: AppTheme.footnoteSize
                        weight: Font.Normal
                        secondary: true
                        opacity: 0.72
                    }
                }
            }
        }
    }
}
