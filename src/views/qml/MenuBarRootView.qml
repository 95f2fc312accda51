import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Shapes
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
    implicitHeight: 520
    Accessible.role: Accessible.Pane
    Accessible.name: "Lunavo"

    Rectangle {
        id: background
        anchors.fill: parent
        radius: root.compositing ? 18 : 0
        color: AppTheme.windowBase

        // The gradient runs from the top-leading to the bottom-trailing corner, the other two
        // corners halfway: its end point is chosen so that the gradient's lines run parallel to
        // the diagonal between them.
        Shape {
            id: gradientShape
            readonly property real w: width
            readonly property real h: height
            readonly property real r: background.radius
            anchors.fill: parent
            ShapePath {
                strokeWidth: -1
                strokeColor: "transparent"
                fillGradient: LinearGradient {
                    x1: 0
                    y1: 0
                    x2: 2 * gradientShape.w * gradientShape.h * gradientShape.h
                        / (gradientShape.w * gradientShape.w + gradientShape.h * gradientShape.h)
                    y2: 2 * gradientShape.w * gradientShape.w * gradientShape.h
                        / (gradientShape.w * gradientShape.w + gradientShape.h * gradientShape.h)
                    GradientStop { position: 0; color: AppTheme.backgroundTop }
                    GradientStop { position: 1; color: AppTheme.backgroundBottom }
                }
                startX: gradientShape.r
                startY: 0
                PathLine { x: gradientShape.w - gradientShape.r; y: 0 }
                PathArc { x: gradientShape.w; y: gradientShape.r; radiusX: gradientShape.r; radiusY: gradientShape.r }
                PathLine { x: gradientShape.w; y: gradientShape.h - gradientShape.r }
                PathArc { x: gradientShape.w - gradientShape.r; y: gradientShape.h; radiusX: gradientShape.r; radiusY: gradientShape.r }
                PathLine { x: gradientShape.r; y: gradientShape.h }
                PathArc { x: 0; y: gradientShape.h - gradientShape.r; radiusX: gradientShape.r; radiusY: gradientShape.r }
                PathLine { x: 0; y: gradientShape.r }
                PathArc { x: gradientShape.r; y: 0; radiusX: gradientShape.r; radiusY: gradientShape.r }
            }
        }
    }

    // Shows the not-allowed cursor over disabled controls.
    CursorScope { anchors.fill: parent }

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
                ToolTip.visible: hovered
                ToolTip.text: "Close"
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

            Spinner {
                visible: root.model.showsSignInActivity
                running: visible
                Accessible.name: "Signing in"
            }

            Repeater {
                model: root.model.tabs
                delegate: AbstractButton {
                    id: tabButton
                    required property var modelData
                    focusPolicy: Qt.NoFocus
                    implicitWidth: 28
                    implicitHeight: 28
                    checkable: false
                    Accessible.role: Accessible.PageTab
                    Accessible.name: modelData.title
                    Accessible.selected: modelData.selected
                    ToolTip.visible: hovered
                    ToolTip.text: modelData.title
                    background: Rectangle {
                        radius: 8
                        color: tabButton.modelData.selected ? AppTheme.overlayStrong : "transparent"
                    }
                    contentItem: Item {
                        SymbolImage {
                            anchors.centerIn: parent
                            width: 16
                            height: 16
                            symbol: tabButton.modelData.symbol
                            tint: tabButton.modelData.selected ? AppTheme.accent : AppTheme.secondaryText
                            opacity: tabButton.modelData.selected ? 1 : 0.8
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
            Layout.fillWidth: true
            Layout.fillHeight: true
            ScrollBar.vertical.policy: ScrollBar.AsNeeded
            ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
            contentWidth: availableWidth
            Accessible.role: Accessible.Pane
            Accessible.name: "Panel content"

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
}
