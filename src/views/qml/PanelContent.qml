import QtQuick
import Lunavo.Views

// One block of the routed content, by name. The cards and tabs fill in here as they land.
Loader {
    id: content
    required property string block
    property PanelRootModel panelModel

    sourceComponent: placeholder

    Component {
        id: placeholder
        PlaceholderCard {
            width: content.width
            title: ({
                welcome: "Welcome to Lunavo",
                serverChooser: "Choose a Server",
                playback: "Nothing Playing",
                home: "Home",
                queue: "Play Queue",
                search: "Search",
                settings: "Settings"
            })[content.block] || content.block
            detail: ({
                welcome: "Choose where your music comes from.",
                serverChooser: "Pick the Plex server to play from.",
                playback: "",
                home: "Recently played and added albums, playlists and stations.",
                queue: "The tracks that play next.",
                search: "Search the library.",
                settings: "Display, playback and account settings."
            })[content.block] || ""
        }
    }
}
