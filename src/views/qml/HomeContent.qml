import QtQuick
import Lunavo.Views

// The home tab: up to four carousels, or the empty-library card.
Column {
    id: home
    required property HomeContentModel model

    width: 436
    spacing: 14

    AlbumCarouselSection {
        albums: home.model.recentlyPlayed
        visible: home.model.showsRecentlyPlayed
    }
    AlbumCarouselSection {
        albums: home.model.recentlyAdded
        visible: home.model.showsRecentlyAdded
    }
    GridCarouselSection {
        items: home.model.playlists
        visible: home.model.showsPlaylists
    }
    GridCarouselSection {
        items: home.model.stations
        stations: true
        visible: home.model.showsStations
    }
    EmptyLibraryCard {
        visible: home.model.showsEmptyLibraryCard
    }
}
