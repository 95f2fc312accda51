pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Lunavo.Views

// The search tab: the field, then one state line or the results, tracks first, albums second.
// Searching follows the text alone; the view model debounces and cancels.
Column {
    id: searchView
    required property SearchViewModel model

    width: AppTheme.columnWidth
    spacing: AppTheme.spacingL
    Component.onDestruction: if (model) model.disappear()

    Rectangle {
        width: parent.width
        height: fieldRow.implicitHeight + 16
        radius: AppTheme.radiusL
        color: AppTheme.panelFill

        Row {
            id: fieldRow
            x: 10
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - 20
            spacing: AppTheme.spacingM

            SymbolImage {
                anchors.verticalCenter: parent.verticalCenter
                width: 12
                height: 12
                symbol: "magnifyingglass"
                tint: AppTheme.secondaryText
                opacity: 0.7
            }
            TextField {
                id: field
                objectName: "searchField"
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - 12 - 16 - 2 * 8
                background: null
                padding: 0
                placeholderText: "Search tracks and albums"
                font.family: AppTheme.fontFamily
                font.pixelSize: AppTheme.bodySize
                font.weight: Font.Medium
                color: AppTheme.primaryText
                placeholderTextColor: AppTheme.secondaryText
                text: searchView.model.query
                onTextEdited: searchView.model.query = text
                // Return searches at once instead of after the typing pause.
                onAccepted: searchView.model.submit()
                FocusRing { shown: field.activeFocus; anchors.margins: -5 }
                Accessible.role: Accessible.EditableText
                Accessible.name: "Search tracks and albums"
                Connections {
                    target: searchView.model
                    function onQueryChanged() {
                        if (field.text !== searchView.model.query)
                            field.text = searchView.model.query
                    }
                }
            }
            Item {
                anchors.verticalCenter: parent.verticalCenter
                width: 16
                height: 16
                Spinner {
                    anchors.fill: parent
                    visible: searchView.model.isLoading
                    running: visible
                    Accessible.name: "Searching"
                }
                IconButton {
                    anchors.centerIn: parent
                    visible: searchView.model.showsClearButton
                    symbol: "xmark.circle.fill"
                    help: "Clear Search"
                    tint: AppTheme.secondaryText
                    opacity: 0.72
                    inset: 2
                    onClicked: searchView.model.clear()
                }
            }
        }
    }

    // One state line: waiting, too short, error, searching or nothing found.
    Rectangle {
        objectName: "searchState"
        visible: !searchView.model.showsResults
        width: parent.width
        height: stateRow.implicitHeight + 28
        radius: AppTheme.cardRadius
        color: AppTheme.panelFill
        Accessible.role: Accessible.StaticText
        Accessible.name: searchView.model.stateMessage

        Row {
            id: stateRow
            x: 14
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - 28
            spacing: AppTheme.spacingM
            SymbolImage {
                anchors.verticalCenter: parent.verticalCenter
                width: 14
                height: 14
                symbol: searchView.model.stateSymbol
                objectName: "searchStateSymbol"
                tint: AppTheme.secondaryText
                opacity: 0.72
            }
            PanelText {
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - 22
                text: searchView.model.stateMessage
                size: AppTheme.bodySize
                secondary: true
                opacity: 0.74
                wrapMode: Text.WordWrap
                elide: Text.ElideNone
            }
        }
    }

    Column {
        visible: searchView.model.showsResults
        width: parent.width
        spacing: AppTheme.spacingXL

        ResultSection { section: searchView.model.tracks }
        ResultSection { section: searchView.model.albums }
    }

    // "Tracks" or "Albums": the title over the rows, shown while the section has any.
    component ResultSection: Column {
        id: resultSection
        required property SearchResultSection section
        visible: section.count > 0
        width: parent.width
        spacing: AppTheme.spacingM

        SectionHeading {
            text: resultSection.section.title
            color: AppTheme.primaryText
        }
        Rectangle {
            width: parent.width
            height: rowsColumn.implicitHeight
            radius: AppTheme.cardRadius
            color: AppTheme.panelFill

            Column {
                id: rowsColumn
                width: parent.width
                Accessible.role: Accessible.List
                Accessible.name: resultSection.section.title

                Repeater {
                    model: resultSection.section
                    delegate: Item {
                        id: resultRow
                        required property int index
                        required property string itemId
                        required property string title
                        required property string subtitle
                        required property string artworkSource
                        required property bool isShrunk
                        width: rowsColumn.width
                        height: 54
                        Accessible.role: Accessible.ListItem
                        Accessible.name: title

                        Row {
                            x: 10
                            anchors.verticalCenter: parent.verticalCenter
                            width: parent.width - 20
                            spacing: 9

                            ArtworkImage {
                                width: 38
                                height: 38
                                radius: AppTheme.radiusS
                                anchors.verticalCenter: parent.verticalCenter
                                source: resultRow.artworkSource
                                placeholderSymbol: "music.note"
                            }
                            PanelButton {
                                id: titleArea
                                objectName: "resultTitle-" + resultRow.itemId
                                anchors.verticalCenter: parent.verticalCenter
                                // The row's two gaps: beside the artwork and beside the actions.
                                width: parent.width - 38 - actionButtons.implicitWidth - 2 * parent.spacing
                                height: implicitContentHeight
                                Accessible.name: "Play " + resultRow.title
                                onClicked: resultSection.section.playNow(resultRow.index)
                                PendingPulseEffect { shrunk: resultRow.isShrunk }
                                contentItem: Column {
                                    spacing: AppTheme.spacingXXS
                                    PanelText {
                                        width: titleArea.width
                                        text: resultRow.title
                                        size: AppTheme.bodySize
                                        weight: Font.DemiBold
                                    }
                                    PanelText {
                                        width: titleArea.width
                                        text: resultRow.subtitle
                                        size: AppTheme.captionSize
                                        secondary: true
                                        opacity: 0.68
                                    }
                                }
                            }
                            Row {
                                id: actionButtons
                                objectName: "resultActions"
                                anchors.verticalCenter: parent.verticalCenter
                                spacing: AppTheme.spacingXS
                                Repeater {
                                    model: resultSection.section.actions
                                    delegate: IconButton {
                                        required property var modelData
                                        required property int index
                                        symbol: modelData.symbol
                                        help: modelData.help
                                        symbolSize: 11
                                        frame: 14
                                        inset: 5
                                        background: Rectangle {
                                            radius: AppTheme.radiusS
                                            color: AppTheme.panelFillSoft
                                        }
                                        onClicked: resultSection.section.act(resultRow.index, index)
                                    }
                                }
                            }
                        }
                        Rectangle {
                            visible: resultRow.index < resultSection.section.count - 1
                            anchors.bottom: parent.bottom
                            x: 10
                            width: parent.width - 20
                            height: 1
                            color: AppTheme.settingsDivider
                        }
                    }
                }
            }
        }
    }
}
