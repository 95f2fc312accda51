import QtQuick
import Lunavo.Views

// The home tab: up to four carousels, or the empty-library card; each fades in and out.
Column {
    id: home
    required property HomeContentModel model

    width: AppTheme.columnWidth
    spacing: 14

    AlbumCarouselSection {
        albums: home.model.recentlyPlayed
        opacity: home.model.showsRecentlyPlayed ? 1 : 0
        visible: opacity > 0
        Behavior on opacity { NumberAnimation { duration: 250; easing.type: Easing.InOutQuad } }
    }
    AlbumCarouselSection {
        albums: home.model.recentlyAdded
        opacity: home.model.showsRecentlyAdded ? 1 : 0
        visible: opacity > 0
        Behavior on opacity { NumberAnimation { duration: 250; easing.type: Easing.InOutQuad } }
    }
    GridCarouselSection {
        items: home.model.playlists
        opacity: home.model.showsPlaylists ? 1 : 0
        visible: opacity > 0
        Behavior on opacity { NumberAnimation { duration: 250; easing.type: Easing.InOutQuad } }
    }
    GridCarouselSection {
        items: home.model.stations
        stations: true
        opacity: home.model.showsStations ? 1 : 0
        visible: opacity > 0
        Behavior on opacity { NumberAnimation { duration: 250; easing.type: Easing.InOutQuad } }
    }
    EmptyLibraryCard {
        opacity: home.model.showsEmptyLibraryCard ? 1 : 0
        visible: opacity > 0
        Behavior on opacity { NumberAnimation { duration: 250; easing.type: Easing.InOutQuad } }
    }
}
