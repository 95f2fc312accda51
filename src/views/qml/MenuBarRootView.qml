import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Lunavo.Views

// The one view that fills the panel: the top bar (close dot, title and breadcrumb, sign-in
// activity, tab buttons) and the scrolling area with the routed content.
Item {
    id: root

    required property PanelRootModel model
    // The main views' models; without them the blocks show placeholder cards.
    property PanelViews views: null
    property SettingsViews settingsViews: null
    // Without a compositor the window cannot be transparent: square, opaque corners then.
    property bool compositing: true

    implicitWidth: 460
    implicitHeight: 560
    Accessible.role: Accessible.Pane
    Accessible.name: "Lunavo"

    Rectangle {
        id: background
        anchors.fill: parent
        radius: root.compositing ? 18 : 0
        color: AppTheme.windowBase
        clip: true

        Rectangle {
            anchors.fill: parent
            radius: background.radius
            gradient: Gradient {
                orientation: Gradient.Vertical
                GradientStop { position: 0; color: AppTheme.backgroundTop }
                GradientStop { position: 1; color: AppTheme.backgroundBottom }
            }
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        RowLayout {
            id: topBar
            Layout.leftMargin: 14
            Layout.rightMargin: 14
            Layout.topMargin: 10
            Layout.bottomMargin: 12
            Layout.preferredWidth: 436
            spacing: 10

            AbstractButton {
                id: closeDot
                focusPolicy: Qt.NoFocus
                implicitWidth: 24
                implicitHeight: 24
                Accessible.role: Accessible.Button
                Accessible.name: "Close"
                ToolTip.visible: closeHelpTag.shown
                ToolTip.text: "Close"
                HelpTagState { id: closeHelpTag; hovered: closeDot.hovered; pressed: closeDot.pressed }
                contentItem: Item {
                    Rectangle {
                        anchors.centerIn: parent
                        width: 12
                        height: 12
                        radius: 6
                        color: AppTheme.accent
                    }
                }
                onClicked: root.model.close()
                InteractiveCursor {}
            }

            Row {
                spacing: 4
                Text {
                    text: "Lunavo"
                    font.family: AppTheme.fontFamily
                    font.pixelSize: 14
                    font.bold: true
                    color: AppTheme.primaryText
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
                Text {
                    anchors.baseline: parent.children[0].baseline
                    text: root.model.breadcrumb
                    visible: text.length > 0
                    font.family: AppTheme.fontFamily
                    font.pixelSize: 12
                    color: AppTheme.secondaryText
                    opacity: 0.8
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }

            Item { Layout.fillWidth: true }

            BusyIndicator {
                visible: root.model.showsSignInActivity
                running: visible
                implicitWidth: 18
                implicitHeight: 18
                Accessible.name: "Signing in"
            }

            Repeater {
                model: root.model.tabs
                delegate: AbstractButton {
                    id: tabButton
                    required property var modelData
                    readonly property bool selected: root.model.selectedTab === modelData.tab
                    focusPolicy: Qt.NoFocus
                    implicitWidth: 28
                    implicitHeight: 28
                    checkable: false
                    Accessible.role: Accessible.PageTab
                    Accessible.name: modelData.title
                    Accessible.selected: selected
                    ToolTip.visible: tabHelpTag.shown
                    ToolTip.text: modelData.title
                    HelpTagState { id: tabHelpTag; hovered: tabButton.hovered; pressed: tabButton.pressed }
                    background: Rectangle {
                        radius: 8
                        color: tabButton.selected ? AppTheme.overlayStrong : "transparent"
                    }
                    contentItem: Item {
                        SymbolImage {
                            anchors.centerIn: parent
                            width: 16
                            height: 16
                            symbol: tabButton.modelData.symbol
                            tint: tabButton.selected ? AppTheme.accent : AppTheme.secondaryText
                            opacity: tabButton.selected ? 1 : 0.8
                        }
                        Rectangle {
                            visible: tabButton.modelData.tab === "settings" && root.model.showsUpdateDot
                            width: 7
                            height: 7
                            radius: 3.5
                            color: "red"
                            x: parent.width - width - 5
                            y: 5
                            Accessible.role: Accessible.Indicator
                            Accessible.name: "Update available"
                        }
                    }
                    onClicked: root.model.selectTab(modelData.tab)
                    InteractiveCursor {}
                }
            }
        }

        ScrollView {
            id: scroller
            objectName: "panelScroller"
            Layout.fillWidth: true
            Layout.fillHeight: true
            ScrollBar.vertical.policy: ScrollBar.AsNeeded
            ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
            contentWidth: availableWidth
            Accessible.role: Accessible.Pane
            Accessible.name: "Panel content"
            Connections {
                target: root.model
                function onScrollToTopRequested() { scroller.contentItem.contentY = 0 }
            }

            // Rebuilt on every opening: the state below the root starts afresh. Nothing is
            // built before the first opening, which would build it again.
            Loader {
                id: contentLoader
                width: scroller.availableWidth
                property int openCount: root.model.openCount
                active: openCount > 0
                onOpenCountChanged: { active = false; active = true }
                sourceComponent: Column {
                    width: contentLoader.width
                    leftPadding: 14
                    rightPadding: 14
                    bottomPadding: 14
                    spacing: 14
                    Repeater {
                        model: root.model.blocks
                        delegate: PanelContent {
                            required property string modelData
                            block: modelData
                            panelModel: root.model
                            views: root.views
                            settingsViews: root.settingsViews
                            width: 436
                        }
                    }
                }
            }
        }
    }

    // A notice over whatever the panel shows, at the bottom.
    Rectangle {
        id: noticeBox
        visible: root.model.notice.length > 0
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 8
        width: noticeText.width + 20
        height: noticeText.implicitHeight + 14
        radius: 8
        color: AppTheme.windowBase
        Accessible.role: Accessible.AlertMessage
        Accessible.name: root.model.notice
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: AppTheme.overlayStrong
        }
        PanelText {
            id: noticeText
            anchors.centerIn: parent
            width: Math.min(implicitWidth, 396)
            text: root.model.notice
            size: 11
            weight: Font.DemiBold
            wrapMode: Text.Wrap
            maximumLineCount: 3
            horizontalAlignment: Text.AlignHCenter
        }
    }
}
