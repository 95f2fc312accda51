import QtQuick
import Lunavo.Views

// One block of the routed content, by name. The cards and tabs fill in here as they land.
// Its loader shows a component written here, and Qt 6.4's Loader cannot make a component
// bound to its file (it makes each object in a context of its own): so this file's components
// stay unbound, and where they read its ids the lint is told so.
Loader {
    id: content
    required property string block
    property PanelRootModel panelModel
    property PanelViews views: null
    property SettingsViews settingsViews: null

    sourceComponent: {
        if (!views)
            return placeholder
        switch (block) {
        case "welcome": return welcomeCard
        case "serverChooser": return serverChooser
        case "playback": return playbackSection
        case "home": return homeContent
        case "queue": return queueContent
        case "settings": return settingsViews ? settingsPanel : placeholder
        case "search": return searchView
        }
        return placeholder
    }

    // qmllint disable unqualified
    Component {
        id: welcomeCard
        WelcomeCard {
            model: content.views.welcome
            navidromeForm: content.settingsViews ? navidromeFormComponent : null
        }
    }
    Component {
        id: navidromeFormComponent
        NavidromeSignInForm {
            model: content.settingsViews.openNavidromeForm()
            Component.onDestruction: if (content.settingsViews) content.settingsViews.closeNavidromeForm()
            Connections {
                target: content.settingsViews.navidromeForm
                function onBackRequested() { content.views.welcome.leaveNavidromeForm() }
            }
        }
    }
    Component {
        id: settingsPanel
        SettingsPanel { model: content.settingsViews.settingsPanel }
    }
    Component {
        id: serverChooser
        ChooseServerCard { model: content.views.serverChooser }
    }
    Component {
        id: playbackSection
        PlaybackSection { views: content.views }
    }
    Component {
        id: homeContent
        HomeContent { model: content.views.home }
    }
    Component {
        id: queueContent
        QueueContent { views: content.views }
    }

    Component {
        id: searchView
        SearchView { model: content.views.search }
    }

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
    // qmllint enable unqualified
}
