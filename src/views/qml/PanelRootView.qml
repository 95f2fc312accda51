import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Shapes
import Lunavo.Views

// The one view that fills the panel: the top bar (close dot, title and breadcrumb, sign-in
// activity, tab buttons) and the scrolling area with the routed content.
// Its loader shows a component written here, and Qt 6.4's Loader cannot make a component
// bound to its file (it makes each object in a context of its own): so this file's components
// stay unbound, and where they read its ids the lint is told so.
Item {
    id: root

    required property PanelRootModel model
    // The main views' models; without them the blocks show placeholder cards.
    property PanelViews views: null
    property SettingsViews settingsViews: null
    // Without a compositor the window cannot be transparent: square, opaque corners then.
    property bool compositing: true

    implicitWidth: AppTheme.panelWidth
    implicitHeight: 520
    // What Qt Quick Controls draw of their own (scroll bars, text selection, the parts of a
    // popup that are not the panel's) follows the panel's theme, not the desktop's.
    palette {
        window: AppTheme.windowBase
        windowText: AppTheme.primaryText
        base: AppTheme.windowBase
        alternateBase: Qt.tint(AppTheme.windowBase, AppTheme.overlaySoft)
        text: AppTheme.primaryText
        button: Qt.tint(AppTheme.windowBase, AppTheme.overlayMedium)
        buttonText: AppTheme.primaryText
        brightText: AppTheme.onAccent
        highlight: AppTheme.accent
        highlightedText: AppTheme.onAccent
        toolTipBase: Qt.tint(AppTheme.windowBase, AppTheme.panelFillSoft)
        toolTipText: AppTheme.primaryText
        placeholderText: AppTheme.secondaryText
        light: Qt.tint(AppTheme.windowBase, AppTheme.panelFill)
        midlight: Qt.tint(AppTheme.windowBase, AppTheme.panelFillSoft)
        mid: Qt.tint(AppTheme.windowBase, AppTheme.overlayStrong)
        dark: Qt.tint(AppTheme.windowBase, AppTheme.transportFill)
        shadow: AppTheme.shadow
        link: AppTheme.accent
    }
    Accessible.role: Accessible.Pane
    Accessible.name: "Lunavo"
    // Escape that nothing inside took (an open popup or menu closes on its own first) closes
    // the panel.
    focus: true
    Keys.onEscapePressed: root.model.close()
    // When the focus falls back to the window (a popup or menu closed), the root takes it, so
    // Escape still reaches it, and hands it back to the control that had it from the keyboard,
    // if that control is still shown. A control in the scrolling area that takes the focus is
    // scrolled into view.
    property Item keyboardFocusItem: null
    Connections {
        target: root.Window.window
        function onActiveFocusItemChanged() {
            const window = root.Window.window
            if (!window)
                return
            const item = window.activeFocusItem
            if (!item || item === window.contentItem || (!item.activeFocusOnTab && root.holds(item) && item !== root)) {
                root.forceActiveFocus()
                if (root.keyboardFocusItem)
                    refocusLater.restart()
            } else if (item !== root && root.holds(item)) {
                const fromKeyboard = item.visualFocus === undefined ? item.activeFocusOnTab : item.visualFocus
                root.keyboardFocusItem = fromKeyboard ? item : null
                root.scrollIntoView(item)
            }
        }
    }

    // Once the popup that had the focus has closed: on the next turn of the event loop.
    Timer {
        id: refocusLater
        interval: 0
        onTriggered: root.refocus()
    }

    // Whether `item` lies in the panel's own tree (popups and menus lie outside it).
    function holds(item) {
        for (let ancestor = item; ancestor; ancestor = ancestor.parent) {
            if (ancestor === root)
                return true
        }
        return false
    }

    function refocus() {
        // Something else took the focus meanwhile: it stays there.
        if (root.Window.activeFocusItem !== root)
            return
        const control = root.keyboardFocusItem
        if (control && control.visible && control.enabled)
            control.forceActiveFocus(Qt.TabFocusReason)
    }

    function scrollIntoView(item) {
        const flickable = scroller.contentItem
        let ancestor = item.parent
        while (ancestor && ancestor !== contentLoader)
            ancestor = ancestor.parent
        if (!ancestor || !flickable)
            return
        const margin = 8
        const top = item.mapToItem(flickable.contentItem, 0, 0).y
        const bottom = top + item.height
        let y = flickable.contentY
        if (top - margin < y)
            y = top - margin
        else if (bottom + margin > y + flickable.height)
            y = bottom + margin - flickable.height
        flickable.contentY = Math.max(0, Math.min(y, flickable.contentHeight - flickable.height))
    }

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
            Layout.preferredWidth: AppTheme.columnWidth
            spacing: AppTheme.spacingL

            PanelButton {
                id: closeDot
                implicitWidth: 24
                implicitHeight: 24
                focusRingRadius: 12
                Accessible.name: "Close"
                help: "Close"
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
            }

            Row {
                spacing: AppTheme.spacingXS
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
                    font.pixelSize: AppTheme.bodySize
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

            // qmllint disable unqualified
            Repeater {
                model: root.model.tabs
                delegate: PanelButton {
                    id: tabButton
                    required property var modelData
                    readonly property bool selected: root.model.selectedTab === modelData.tab
                    implicitWidth: 28
                    implicitHeight: 28
                    checkable: false
                    Accessible.role: Accessible.PageTab
                    Accessible.name: modelData.title
                    Accessible.selected: selected
                    help: modelData.title
                    background: Rectangle {
                        radius: AppTheme.radiusS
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
                            color: AppTheme.systemRed
                            x: parent.width - width - 5
                            y: 5
                            Accessible.role: Accessible.Indicator
                            Accessible.name: "Update available"
                        }
                    }
                    onClicked: root.model.selectTab(modelData.tab)
                }
            }
            // qmllint enable unqualified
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

            // Built at the first opening and kept: at the next ones the view models start their
            // view state afresh (PanelViews::resetViewState).
            // qmllint disable unqualified
            Loader {
                id: contentLoader
                width: scroller.availableWidth
                active: root.model.openCount > 0
                sourceComponent: Column {
                    width: contentLoader.width
                    leftPadding: 14
                    rightPadding: 14
                    bottomPadding: 14
                    spacing: AppTheme.blockSpacing
                    Repeater {
                        model: root.model.blocks
                        delegate: PanelContent {
                            required property string modelData
                            block: modelData
                            panelModel: root.model
                            views: root.views
                            settingsViews: root.settingsViews
                            width: AppTheme.columnWidth
                        }
                    }
                }
            }
            // qmllint enable unqualified
        }
    }

    // A notice over whatever the panel shows, at the bottom.
    Rectangle {
        id: noticeBox
        visible: root.model.notice.length > 0
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: AppTheme.spacingM
        width: noticeText.width + 20
        height: noticeText.implicitHeight + 14
        radius: AppTheme.radiusS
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
            size: AppTheme.footnoteSize
            weight: Font.DemiBold
            wrapMode: Text.Wrap
            maximumLineCount: 3
            horizontalAlignment: Text.AlignHCenter
        }
    }
}
