import QtQuick
import QtQuick.Controls
import Lunavo.Views

// The search tab: the field, then one state line or the results, tracks first, albums second.
// Searching follows the text alone; the view model debounces and cancels.
Column {
    id: searchView
    required property SearchViewModel model

    width: 436
    spacing: 10
    Component.onDestruction: if (model) model.disappear()

    Rectangle {
        width: parent.width
        height: fieldRow.implicitHeight + 16
        radius: 12
        color: AppTheme.panelFill

        Row {
            id: fieldRow
            x: 10
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - 20
            spacing: 8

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
                font.pixelSize: 12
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
                BusyIndicator {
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
        radius: 14
        color: AppTheme.panelFill
        Accessible.role: Accessible.StaticText
        Accessible.name: searchView.model.stateMessage

        Row {
            id: stateRow
            x: 14
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - 28
            spacing: 8
            SymbolImage {
                anchors.verticalCenter: parent.verticalCenter
                width: 14
                height: 14
                symbol: searchView.model.stateSymbol
                tint: searchView.model.showsError ? "#e0a800" : AppTheme.secondaryText
                opacity: 0.72
            }
            PanelText {
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - 22
                text: searchView.model.stateMessage
                size: 12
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
        spacing: 12

        Repeater {
            model: [
                { title: "Tracks", rows: searchView.model.trackRows, isTrack: true },
                { title: "Albums", rows: searchView.model.albumRows, isTrack: false }
            ]
            delegate: Column {
                id: section
                required property var modelData
                visible: modelData.rows.length > 0
                width: parent.width
                spacing: 8

                PanelText {
                    text: section.modelData.title
                    size: 12
                    weight: Font.Bold
                    Accessible.role: Accessible.Heading
                }
                Rectangle {
                    width: parent.width
                    height: rowsColumn.implicitHeight
                    radius: 14
                    color: AppTheme.panelFill

                    Column {
                        id: rowsColumn
                        width: parent.width
                        Accessible.role: Accessible.List
                        Accessible.name: section.modelData.title

                        Repeater {
                            model: section.modelData.rows
                            delegate: Item {
                                id: resultRow
                                required property var modelData
                                required property int index
                                readonly property bool isTrack: section.modelData.isTrack
                                width: rowsColumn.width
                                height: 54
                                Accessible.role: Accessible.ListItem
                                Accessible.name: modelData.title

                                function playNow() {
                                    if (isTrack)
                                        searchView.model.playTrack(index)
                                    else
                                        searchView.model.playAlbum(index)
                                }
                                function enqueue(next) {
                                    if (isTrack)
                                        searchView.model.enqueueTrack(index, next)
                                    else
                                        searchView.model.enqueueAlbum(index, next)
                                }

                                Row {
                                    x: 10
                                    anchors.verticalCenter: parent.verticalCenter
                                    width: parent.width - 20
                                    spacing: 9

                                    Rectangle {
                                        width: 38
                                        height: 38
                                        radius: 8
                                        clip: true
                                        color: AppTheme.artworkPlaceholder
                                        anchors.verticalCenter: parent.verticalCenter
                                        ArtworkImage {
                                            anchors.fill: parent
                                            source: resultRow.modelData.artworkSource
                                            placeholderSymbol: "music.note"
                                        }
                                    }
                                    PanelButton {
                                        id: titleArea
                                        objectName: "resultTitle-" + resultRow.modelData.id
                                        anchors.verticalCenter: parent.verticalCenter
                                        width: parent.width - 38 - 3 * 24 - 2 * 4 - 4 * 9
                                        height: titles.implicitHeight
                                        Accessible.name: "Play " + resultRow.modelData.title
                                        onClicked: resultRow.playNow()
                                        transformOrigin: Item.Center
                                        scale: pulse.phase ? 0.96 : 1
                                        opacity: pulse.phase ? 0.68 : 1
                                        Behavior on scale { NumberAnimation { duration: 600; easing.type: Easing.InOutQuad } }
                                        Behavior on opacity { NumberAnimation { duration: 600; easing.type: Easing.InOutQuad } }
                                        PulseDriver {
                                            id: pulse
                                            active: searchView.model.pendingPlaybackID === resultRow.modelData.pendingID
                                        }
                                        contentItem: Column {
                                            id: titles
                                            spacing: 2
                                            PanelText {
                                                width: titleArea.width
                                                text: resultRow.modelData.title
                                                size: 12
                                                weight: Font.DemiBold
                                            }
                                            PanelText {
                                                width: titleArea.width
                                                text: resultRow.modelData.subtitle
                                                size: 10
                                                secondary: true
                                                opacity: 0.68
                                            }
                                        }
                                    }
                                    Row {
                                        anchors.verticalCenter: parent.verticalCenter
                                        spacing: 4
                                        Repeater {
                                            model: [
                                                { symbol: "play.fill", help: "Play Now" },
                                                { symbol: "text.line.first.and.arrowtriangle.forward", help: "Play Next" },
                                                { symbol: "text.badge.plus", help: "Add to Queue" }
                                            ]
                                            delegate: IconButton {
                                                required property var modelData
                                                required property int index
                                                symbol: modelData.symbol
                                                help: modelData.help
                                                symbolSize: 14
                                                inset: 5
                                                background: Rectangle {
                                                    radius: 8
                                                    color: AppTheme.panelFillSoft
                                                }
                                                onClicked: index === 0 ? resultRow.playNow() : resultRow.enqueue(index === 1)
                                            }
                                        }
                                    }
                                }
                                Rectangle {
                                    visible: resultRow.index < section.modelData.rows.length - 1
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
    }
}
