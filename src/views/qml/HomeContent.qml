import QtQuick
import Lunavo.Views

// The home tab: up to four carousels, or the empty-library card. Each fades in and out over
// 0.25 s while its place opens or closes, so the sections below slide instead of jumping.
Column {
    id: home
    required property HomeContentModel model

    width: AppTheme.columnWidth
    // Each place holds the 14 points under its section; the last one's are not the tab's.
    height: Math.max(0, implicitHeight - 14)

    FadingPlace {
        shown: home.model.showsRecentlyPlayed
        sectionHeight: recentlyPlayed.implicitHeight
        AlbumCarouselSection { id: recentlyPlayed; albums: home.model.recentlyPlayed }
    }
    FadingPlace {
        shown: home.model.showsRecentlyAdded
        sectionHeight: recentlyAdded.implicitHeight
        AlbumCarouselSection { id: recentlyAdded; albums: home.model.recentlyAdded }
    }
    FadingPlace {
        shown: home.model.showsPlaylists
        sectionHeight: playlists.implicitHeight
        GridCarouselSection { id: playlists; items: home.model.playlists }
    }
    FadingPlace {
        shown: home.model.showsStations
        sectionHeight: stations.implicitHeight
        GridCarouselSection { id: stations; items: home.model.stations; stations: true }
    }
    FadingPlace {
        shown: home.model.showsEmptyLibraryCard
        sectionHeight: emptyLibrary.implicitHeight
        EmptyLibraryCard { id: emptyLibrary }
    }
}
