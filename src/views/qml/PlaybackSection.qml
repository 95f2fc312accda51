import QtQuick
import Lunavo.Views

// Above the tabs: the library banners (connected to a media server only) and the player.
Column {
    id: section
    required property PanelViews views

    width: AppTheme.columnWidth
    spacing: AppTheme.blockSpacing

    LibraryBanners {
        model: section.views.banners
        visible: !section.views.isLocalMode
    }
    NowPlayingCard {
        model: section.views.nowPlaying
    }
}
