import QtQuick
import Lunavo.Views

// The first card: choose a source, follow the Plex sign-in, or the Navidrome form.
// Its loader shows a component written here, and Qt 6.4's Loader cannot make a component
// bound to its file (it makes each object in a context of its own): so this file's components
// stay unbound, and where they read its ids the lint is told so.
CardFrame {
    id: card
    required property WelcomeCardModel model
    // The Navidrome sign-in form, built elsewhere; shown while the model asks for it.
    property Component navidromeForm

    Accessible.role: Accessible.Grouping
    Accessible.name: "Welcome"
    Component.onDestruction: if (model) model.disappear()

    Column {
        visible: card.model.content === "sourcePicker"
        width: parent.width
        spacing: AppTheme.spacingXL

        PanelText {
            width: parent.width
            text: "Connect your music server"
            size: AppTheme.titleSize
            weight: Font.Bold
            Accessible.role: Accessible.Heading
        }
        PanelText {
            width: parent.width
            text: "Choose a source to get started."
            size: AppTheme.bodySize
            secondary: true
            opacity: 0.78
        }
        Row {
            width: parent.width
            spacing: AppTheme.spacingL
            // qmllint disable unqualified
            Repeater {
                model: [
                    { title: "Plex", symbol: "person.badge.key" },
                    { title: "Navidrome", symbol: "music.note.list" },
                    { title: "Local Files", symbol: "music.note" }
                ]
                delegate: PanelButton {
                    id: tile
                    required property var modelData
                    required property int index
                    width: (parent.width - 20) / 3
                    topPadding: 16
                    bottomPadding: 16
                    height: implicitHeight
                    Accessible.name: modelData.title
                    background: Rectangle {
                        radius: AppTheme.radiusL
                        color: Qt.rgba(AppTheme.accent.r, AppTheme.accent.g, AppTheme.accent.b, 0.12)
                        border.width: 1
                        border.color: Qt.rgba(AppTheme.accent.r, AppTheme.accent.g, AppTheme.accent.b, 0.25)
                    }
                    contentItem: Column {
                        spacing: AppTheme.spacingM
                        SymbolImage {
                            anchors.horizontalCenter: parent.horizontalCenter
                            width: 24
                            height: 24
                            symbol: tile.modelData.symbol
                            tint: AppTheme.primaryText
                        }
                        PanelText {
                            anchors.horizontalCenter: parent.horizontalCenter
                            text: tile.modelData.title
                            size: AppTheme.bodySize
                            weight: Font.Bold
                            Accessible.ignored: true
                        }
                    }
                    onClicked: {
                        if (index === 0)
                            card.model.choosePlex()
                        else if (index === 1)
                            card.model.chooseNavidrome()
                        else
                            card.model.chooseLocalFiles()
                    }
                }
            }
            // qmllint enable unqualified
        }
    }

    Column {
        visible: card.model.content === "plexSignIn"
        width: parent.width
        spacing: AppTheme.spacingXL

        Item {
            width: parent.width
            height: Math.max(plexTitle.implicitHeight, backButton.implicitHeight)
            PanelText {
                id: plexTitle
                anchors.verticalCenter: parent.verticalCenter
                text: "Connect your Plex account"
                size: AppTheme.titleSize
                weight: Font.Bold
                Accessible.role: Accessible.Heading
            }
            TextButton {
                id: backButton
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                label: "Back"
                onClicked: card.model.back()
            }
        }
        PanelText {
            width: parent.width
            text: "Sign in via your browser to load your server, music library, and playlists."
            size: AppTheme.bodySize
            secondary: true
            opacity: 0.78
            wrapMode: Text.WordWrap
            elide: Text.ElideNone
        }
        Row {
            visible: card.model.signInState === "requestingPin" || card.model.signInState === "waitingForBrowser"
            spacing: AppTheme.spacingM
            Spinner {
                anchors.verticalCenter: parent.verticalCenter
                implicitWidth: 16
                implicitHeight: 16
                running: parent.visible
                Accessible.name: "Signing in"
            }
            PanelText {
                anchors.verticalCenter: parent.verticalCenter
                text: card.model.signInState === "requestingPin" ? "Requesting Plex login PIN..."
                                                                 : "Finish sign-in in your browser. Waiting for approval..."
                size: AppTheme.bodySize
                weight: Font.DemiBold
            }
        }
        PanelText {
            visible: card.model.signInState === "waitingForBrowser"
            text: "Code: " + card.model.pinCode
            size: AppTheme.footnoteSize
            font.family: "monospace"
            secondary: true
            opacity: 0.75
        }
        TextButton {
            visible: card.model.signInState === "waitingForBrowser"
            label: "Open Browser Again"
            onClicked: card.model.openBrowserAgain()
        }
        PanelText {
            visible: card.model.signInState === "failed"
            width: parent.width
            text: card.model.failureMessage
            size: AppTheme.footnoteSize
            color: AppTheme.systemYellow
            wrapMode: Text.WordWrap
            elide: Text.ElideNone
        }
        TextButton {
            visible: card.model.signInState === "failed" || card.model.signInState === "logInButton"
            label: "Log in with Plex"
            symbol: "person.badge.key"
            size: AppTheme.bodySize
            weight: Font.Bold
            tint: AppTheme.onAccent
            fill: AppTheme.accent
            capsule: true
            horizontalInset: 10
            verticalInset: 8
            onClicked: card.model.logInWithPlex()
        }
    }

    // qmllint disable unqualified
    Loader {
        active: card.model.content === "navidromeForm"
        visible: active
        width: parent.width
        sourceComponent: card.navidromeForm ? card.navidromeForm : formPending
        Component {
            id: formPending
            Column {
                spacing: AppTheme.spacingXL
                PanelText {
                    text: "Navidrome"
                    size: AppTheme.titleSize
                    weight: Font.Bold
                    Accessible.role: Accessible.Heading
                }
                TextButton {
                    label: "Back"
                    onClicked: card.model.leaveNavidromeForm()
                }
            }
        }
    }
    // qmllint enable unqualified
}
