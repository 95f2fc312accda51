pragma ComponentBehavior: Bound
import QtQuick
import Lunavo.Views

// The settings tab on its soft fill: header with refresh, the updates card, then the source's
// cards, sign-out and quit.
Rectangle {
    id: panel
    required property SettingsPanelModel model
    readonly property color warning: AppTheme.systemYellow
    // What a card or a row reads while its count catches up with a shorter list.
    readonly property var noCard: ({ title: "", rows: [] })
    readonly property var noRow: ({ key: "", title: "", kind: "", isPicker: false, isToggle: false, items: [],
                                    selectedIndex: -1, label: "", labelWidth: 0, hasItems: false, enabled: false,
                                    on: false })

    width: AppTheme.columnWidth
    implicitHeight: column.implicitHeight + 20
    radius: AppTheme.radiusL
    color: AppTheme.panelFillSoft
    Accessible.role: Accessible.Pane
    Accessible.name: "Settings"

    component CardSection: Column {
        id: section
        property string title
        default property alias body: rows.data
        width: parent.width
        spacing: AppTheme.spacingL
        SectionHeading {
            text: section.title
            color: AppTheme.primaryText
        }
        Rectangle {
            width: parent.width
            height: rows.implicitHeight
            radius: AppTheme.cardRadius
            color: AppTheme.settingsFieldFill
            Column { id: rows; width: parent.width }
        }
    }
    component Divider: Rectangle {
        x: 12
        width: parent.width - 24
        height: 1
        color: AppTheme.settingsDivider
    }

    Column {
        id: column
        x: 10
        y: 10
        width: parent.width - 20
        spacing: AppTheme.spacingXL

        Row {
            width: parent.width
            PanelText {
                width: parent.width - (refreshButton.visible ? refreshButton.width : 0)
                anchors.verticalCenter: parent.verticalCenter
                text: "Settings"
                size: 14
                weight: Font.Bold
                color: AppTheme.accent
                Accessible.role: Accessible.Heading
            }
            TextButton {
                id: refreshButton
                visible: panel.model.showsRefreshButton
                enabled: panel.model.canRefreshLibrary
                symbol: "arrow.clockwise"
                size: AppTheme.bodySize
                horizontalInset: 6
                verticalInset: 6
                Accessible.name: panel.model.refreshToolTip
                help: panel.model.refreshToolTip
                opacity: enabled ? 1 : 0.4
                onClicked: panel.model.refresh()
            }
        }

        CardSection {
            id: updates
            title: "Updates"
            // The status changing (sentence, spinner, button) fades its new face in over
            // 0.18 s; the details row comes and goes over 0.22 s.
            property string animationKey: panel.model.updateDetailsAnimationKey
            property bool settled: false
            onAnimationKeyChanged: if (settled) statusFade.restart()
            Component.onCompleted: settled = true

            Item {
                width: parent.width
                height: versionRow.implicitHeight + 20
                Column {
                    id: versionRow
                    x: 12; y: 10
                    spacing: AppTheme.spacingXS
                    PanelText { text: "Current Version"; size: AppTheme.bodySize }
                    PanelText { text: panel.model.currentVersionDisplay; size: AppTheme.footnoteSize; secondary: true; opacity: 0.78 }
                    PanelText {
                        visible: text.length > 0
                        text: panel.model.lastUpdateCheckText
                        size: 10; secondary: true; opacity: 0.62
                    }
                }
                TextButton {
                    id: updateButton
                    anchors.right: parent.right
                    anchors.rightMargin: AppTheme.spacingXL
                    y: 10
                    label: panel.model.showsDownloadButton ? "Download" : "Check for Updates"
                    symbol: panel.model.showsDownloadButton ? "arrow.down.circle.fill" : "arrow.triangle.2.circlepath"
                    tint: panel.model.showsDownloadButton ? AppTheme.onAccent : AppTheme.primaryText
                    fill: panel.model.showsDownloadButton ? AppTheme.accent : AppTheme.overlayMedium
                    horizontalInset: 8
                    verticalInset: 6
                    enabled: panel.model.updateButtonEnabled
                    opacity: enabled ? 1 : 0.5
                    onClicked: panel.model.pressUpdateButton()
                }
            }
            Item {
                id: details
                objectName: "updateDetails"
                readonly property bool shown: panel.model.shouldShowUpdateDetails
                width: parent.width
                height: shown ? detailsColumn.implicitHeight : 0
                opacity: shown ? 1 : 0
                visible: height > 0
                clip: true
                Behavior on height { NumberAnimation { duration: 220; easing.type: Easing.InOutQuad } }
                Behavior on opacity { NumberAnimation { duration: 220; easing.type: Easing.InOutQuad } }

                Column {
                    id: detailsColumn
                    width: parent.width
                    // Moves in from the top edge.
                    y: details.shown ? 0 : -implicitHeight
                    Behavior on y { NumberAnimation { duration: 220; easing.type: Easing.InOutQuad } }
                    Divider {}
                    Row {
                        id: statusRow
                        objectName: "updateStatus"
                        x: 12
                        width: parent.width - 24
                        height: implicitHeight + 20
                        spacing: AppTheme.spacingM
                        topPadding: AppTheme.spacingL
                        Spinner {
                            visible: panel.model.isCheckingForUpdates
                            running: visible
                            width: 16; height: 16
                            scale: 0.72
                            Accessible.name: "Checking for updates"
                        }
                        PanelText {
                            width: parent.width - 24
                            wrapMode: Text.Wrap
                            text: panel.model.updateStatusText.length > 0 ? panel.model.updateStatusText : "Checking for updates..."
                            size: AppTheme.footnoteSize
                            color: panel.model.updateStatusIsFailure ? panel.warning : AppTheme.secondaryText
                            opacity: panel.model.updateStatusIsFailure ? 1 : 0.78
                        }
                    }
                }
            }
            ParallelAnimation {
                id: statusFade
                NumberAnimation { target: statusRow; property: "opacity"; from: 0; to: 1; duration: 180; easing.type: Easing.InOutQuad }
                NumberAnimation { target: updateButton.contentItem; property: "opacity"; from: 0; to: 1; duration: 180; easing.type: Easing.InOutQuad }
            }
        }

        Column {
            width: parent.width
            spacing: 16

            // Repeated by count, so a change of the cards (a switch flipped) redraws them in
            // place: the control under the keyboard stays, and keeps the focus.
            Repeater {
                model: panel.model.cards.length
                delegate: CardSection {
                    id: card
                    required property int index
                    readonly property var modelData: panel.model.cards[index] ?? panel.noCard
                    title: modelData.title
                    Repeater {
                        model: card.modelData.rows.length
                        delegate: Column {
                            id: rowItem
                            required property int index
                            readonly property var modelData: card.modelData.rows[index] ?? panel.noRow
                            width: card.width
                            Divider { visible: rowItem.index > 0 }
                            Item {
                                width: parent.width
                                height: 38
                                enabled: rowItem.modelData.enabled
                                opacity: enabled ? 1 : 0.5
                                PanelText {
                                    x: 12
                                    anchors.verticalCenter: parent.verticalCenter
                                    text: rowItem.modelData.title
                                    size: AppTheme.bodySize
                                    Accessible.ignored: true
                                }
                                // Picker: the current item's title and the chevrons; a menu of the items.
                                PanelButton {
                                    id: pickerButton
                                    objectName: "picker-" + rowItem.modelData.key
                                    visible: rowItem.modelData.isPicker
                                    anchors.right: parent.right
                                    anchors.rightMargin: AppTheme.spacingXL
                                    anchors.verticalCenter: parent.verticalCenter
                                    leftPadding: 6; rightPadding: 6; topPadding: 4; bottomPadding: 4
                                    width: rowItem.modelData.labelWidth
                                    Accessible.role: Accessible.ComboBox
                                    Accessible.name: rowItem.modelData.title
                                    Accessible.description: rowItem.modelData.label
                                    background: Rectangle { radius: AppTheme.radiusM; color: AppTheme.settingsFieldFill }
                                    contentItem: Row {
                                        layoutDirection: Qt.RightToLeft
                                        spacing: AppTheme.spacingS
                                        SymbolImage {
                                            anchors.verticalCenter: parent.verticalCenter
                                            width: 10; height: 10
                                            symbol: "chevron.up.chevron.down"
                                            tint: AppTheme.primaryText
                                        }
                                        PanelText {
                                            width: Math.min(implicitWidth, pickerButton.width - 28)
                                            anchors.verticalCenter: parent.verticalCenter
                                            text: rowItem.modelData.label
                                            Accessible.ignored: true
                                        }
                                    }
                                    onClicked: menu.open()
                                    cursorDisabled: !rowItem.modelData.hasItems
                                    PanelMenu {
                                        id: menu
                                        y: pickerButton.height
                                        Repeater {
                                            model: rowItem.modelData.items
                                            delegate: PanelMenuItem {
                                                id: entry
                                                required property string modelData
                                                required property int index
                                                // The mark shows the model's selection: choosing the marked
                                                // entry again must not take it away, as a checkable item's
                                                // own toggle would.
                                                checkable: true
                                                checked: index === rowItem.modelData.selectedIndex
                                                onToggled: checked = Qt.binding(() => entry.index === rowItem.modelData.selectedIndex)
                                                Accessible.name: modelData
                                                onTriggered: panel.model.choose(rowItem.modelData.key, index)
                                                // Server and library names are the server's text: shown plain.
                                                text: entry.modelData
                                            }
                                        }
                                    }
                                }
                                // Switch: the compact accent track with its knob.
                                PanelButton {
                                    visible: rowItem.modelData.isToggle
                                    anchors.right: parent.right
                                    anchors.rightMargin: AppTheme.spacingXL
                                    anchors.verticalCenter: parent.verticalCenter
                                    width: 34; height: 18
                                    toggle: true
                                    isOn: rowItem.modelData.on
                                    focusRingRadius: 12
                                    Accessible.role: Accessible.CheckBox
                                    Accessible.name: rowItem.modelData.title
                                    onClicked: panel.model.toggle(rowItem.modelData.key)
                                    background: Rectangle {
                                        radius: 9
                                        color: rowItem.modelData.on ? AppTheme.accent
                                             : Qt.rgba(AppTheme.secondaryText.r, AppTheme.secondaryText.g, AppTheme.secondaryText.b, 0.28)
                                        Rectangle {
                                            width: 14; height: 14; radius: 7
                                            color: AppTheme.knob
                                            y: 2
                                            x: rowItem.modelData.on ? parent.width - 16 : 2
                                        }
                                    }
                                }
                            }
                        }
                    }
                }
            }

            TextButton {
                x: 4
                label: panel.model.signOutTitle
                symbol: panel.model.signOutIconName
                tint: Qt.rgba(AppTheme.secondaryText.r, AppTheme.secondaryText.g, AppTheme.secondaryText.b, 0.85)
                onClicked: panel.model.signOut()
            }
            TextButton {
                x: 4
                label: "Quit"
                symbol: "power"
                tint: AppTheme.systemRed
                opacity: 0.9
                onClicked: panel.model.quit()
            }
        }
    }
}
