pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Lunavo.Views

// The player: artwork, title lines, transport buttons, the seek slider and the audio popover.
Rectangle {
    id: card
    required property NowPlayingCardModel model

    width: AppTheme.columnWidth
    implicitHeight: content.implicitHeight + 24
    radius: AppTheme.cardRadius
    color: AppTheme.panelFill
    Accessible.role: Accessible.Grouping
    Accessible.name: "Now Playing"

    Column {
        id: content
        x: 12
        y: 12
        width: parent.width - 24
        spacing: AppTheme.spacingL

        Row {
            width: parent.width
            spacing: AppTheme.spacingXL

            ArtworkImage {
                width: 128
                height: 128
                radius: AppTheme.radiusS
                source: card.model.artworkSource
                placeholderSymbol: "music.note.list"
            }

            Item {
                width: parent.width - 128 - 12
                height: 128

                Column {
                    width: parent.width
                    spacing: AppTheme.spacingXS
                    Item {
                        width: parent.width
                        height: title.implicitHeight
                        PanelText {
                            id: title
                            width: parent.width - (number.visible ? number.implicitWidth + 8 : 0)
                            text: card.model.trackName
                            size: 17
                            weight: Font.DemiBold
                            Accessible.role: Accessible.Heading
                        }
                        PanelText {
                            id: number
                            anchors.right: parent.right
                            anchors.baseline: title.baseline
                            visible: text.length > 0
                            text: card.model.trackNumberLabel
                            size: AppTheme.footnoteSize
                            weight: Font.DemiBold
                            secondary: true
                            opacity: 0.68
                        }
                    }
                    PanelText {
                        width: parent.width
                        text: card.model.artistName
                        size: AppTheme.calloutSize
                        secondary: true
                        opacity: 0.82
                    }
                    PanelText {
                        width: parent.width
                        text: card.model.albumName
                        size: AppTheme.bodySize
                        weight: Font.Normal
                        secondary: true
                        opacity: 0.68
                    }
                }

                Row {
                    anchors.bottom: parent.bottom
                    anchors.horizontalCenter: parent.horizontalCenter
                    spacing: 16

                    TransportButton {
                        anchors.verticalCenter: parent.verticalCenter
                        symbol: "shuffle"
                        help: "Shuffle"
                        toggle: true
                        isOn: card.model.isShuffleEnabled
                        active: isOn
                        enabled: card.model.canShuffle
                        circleSize: 34
                        iconSize: 11
                        onClicked: card.model.toggleShuffle()
                    }
                    TransportButton {
                        anchors.verticalCenter: parent.verticalCenter
                        symbol: "backward.fill"
                        help: "Previous Track"
                        enabled: card.model.canGoToPreviousTrack
                        onClicked: card.model.previous()
                    }
                    TransportButton {
                        anchors.verticalCenter: parent.verticalCenter
                        symbol: card.model.playPauseSymbol
                        help: card.model.playPauseHelp
                        showsProgress: card.model.isBuffering
                        onClicked: card.model.playPause()
                    }
                    TransportButton {
                        anchors.verticalCenter: parent.verticalCenter
                        symbol: "forward.fill"
                        help: "Next Track"
                        enabled: card.model.canGoToNextTrack
                        onClicked: card.model.next()
                    }
                    TransportButton {
                        id: audioButton
                        anchors.verticalCenter: parent.verticalCenter
                        symbol: card.model.volumeSymbol
                        help: "Audio Controls"
                        active: card.model.isAudioPanelExpanded
                        circleSize: 34
                        iconSize: 11
                        onClicked: card.model.isAudioPanelExpanded = !card.model.isAudioPanelExpanded

                        Popup {
                            id: audioPopup
                            objectName: "audioControls"
                            // Under the button, its arrow pointing up at it, kept inside the panel.
                            width: 220
                            y: audioButton.height + 2
                            x: (audioButton.width - width) / 2
                            margins: 8
                            padding: AppTheme.spacingL
                            // Below the arrow's 8 points.
                            topPadding: 10 + 8
                            // Where the button's centre lies along the popover's top edge, once
                            // the popover has been kept inside the panel.
                            property real arrowX: width / 2
                            function placeArrow() {
                                arrowX = audioButton.mapToItem(audioPopup.background, audioButton.width / 2, 0).x
                            }
                            onOpened: placeArrow()
                            onXChanged: if (opened) placeArrow()
                            focus: true
                            visible: card.model.isAudioPanelExpanded
                            closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutsideParent
                            // Opened from the keyboard, closed: the keyboard goes back to the button.
                            property bool openedFromKeyboard: false
                            onAboutToShow: {
                                openedFromKeyboard = audioButton.visualFocus
                                placeArrow()
                            }
                            onClosed: {
                                card.model.isAudioPanelExpanded = false
                                if (openedFromKeyboard)
                                    audioButton.forceActiveFocus(Qt.TabFocusReason)
                            }
                            // The dialog a screen reader announces: the popup's own item.
                            Component.onCompleted: audioPopup.background.parent.Accessible.name = "Audio Controls"
                            // Opaque: the card's seek bar must not show through.
                            background: PopupSurface {
                                radius: AppTheme.radiusL
                                arrowX: audioPopup.arrowX
                            }
                            Column {
                                width: audioPopup.availableWidth
                                spacing: AppTheme.spacingL
                                Row {
                                    width: parent.width
                                    spacing: AppTheme.spacingM
                                    SymbolImage {
                                        anchors.verticalCenter: parent.verticalCenter
                                        width: 12
                                        height: 12
                                        symbol: card.model.volumeSymbol
                                        tint: AppTheme.secondaryText
                                    }
                                    AccentSlider {
                                        id: volumeSlider
                                        objectName: "volumeSlider"
                                        anchors.verticalCenter: parent.verticalCenter
                                        width: parent.width - 12 - 34 - 2 * parent.spacing
                                        from: 0
                                        to: 100
                                        stepSize: card.model.volumeStep
                                        pageStep: card.model.volumePageStep
                                        value: card.model.volumePercent
                                        valueText: card.model.volumeLabel
                                        focusPolicy: Qt.TabFocus
                                        Accessible.name: "Volume"
                                        onMoved: card.model.setVolumePercent(value)
                                        onKeyMoved: (target) => card.model.setVolumePercent(target)
                                        FocusRing { shown: volumeSlider.visualFocus }
                                    }
                                    PanelText {
                                        anchors.verticalCenter: parent.verticalCenter
                                        width: 34
                                        horizontalAlignment: Text.AlignRight
                                        text: card.model.volumeLabel
                                        size: AppTheme.captionSize
                                        secondary: true
                                        opacity: 0.78
                                    }
                                }
                                Column {
                                    width: parent.width
                                    spacing: AppTheme.spacingXS
                                    PanelText {
                                        text: "Output"
                                        size: AppTheme.captionSize
                                        weight: Font.DemiBold
                                        secondary: true
                                        opacity: 0.72
                                    }
                                    ComboBox {
                                        id: outputPicker
                                        objectName: "outputPicker"
                                        width: parent.width
                                        focusPolicy: Qt.TabFocus
                                        model: card.model.outputDeviceNames
                                        currentIndex: card.model.selectedOutputDeviceIndex
                                        Accessible.name: "Audio Output"
                                        Accessible.description: displayText
                                        onActivated: (index) => card.model.selectOutputDevice(index)
                                        FocusRing { shown: outputPicker.visualFocus }
                                        implicitHeight: 26
                                        leftPadding: 0
                                        rightPadding: AppTheme.spacingM
                                        background: Rectangle {
                                            radius: AppTheme.radiusS
                                            color: AppTheme.overlayMedium
                                        }
                                        indicator: SymbolImage {
                                            x: outputPicker.width - width - 8
                                            y: (outputPicker.height - height) / 2
                                            width: 10
                                            height: 10
                                            symbol: "chevron.up.chevron.down"
                                            tint: AppTheme.primaryText
                                        }
                                        popup: Popup {
                                            objectName: "outputPickerMenu"
                                            // A popup in a popup takes no palette from the panel
                                            // by itself: it takes the audio controls'.
                                            palette: audioPopup.palette
                                            y: outputPicker.height + 2
                                            width: outputPicker.width
                                            implicitHeight: contentItem.implicitHeight + topPadding + bottomPadding
                                            padding: 5
                                            margins: 6
                                            background: PopupSurface { radius: AppTheme.radiusM }
                                            contentItem: ListView {
                                                implicitHeight: contentHeight
                                                clip: true
                                                interactive: false
                                                // qmllint disable type
                                                model: outputPicker.popup.visible ? outputPicker.delegateModel : null
                                                // qmllint enable type
                                                currentIndex: outputPicker.highlightedIndex
                                            }
                                        }
                                        // Device names come from the sound server and the devices
                                        // themselves: shown as plain text, never as markup.
                                        contentItem: PanelText {
                                            leftPadding: AppTheme.spacingM
                                            rightPadding: outputPicker.indicator ? outputPicker.indicator.width : 0
                                            verticalAlignment: Text.AlignVCenter
                                            text: outputPicker.displayText
                                            size: AppTheme.bodySize
                                            Accessible.ignored: true
                                        }
                                        delegate: ItemDelegate {
                                            id: outputEntry
                                            required property string modelData
                                            required property int index
                                            width: outputPicker.width - 10
                                            implicitHeight: 26
                                            leftPadding: AppTheme.spacingM
                                            rightPadding: AppTheme.spacingM
                                            highlighted: outputPicker.highlightedIndex === index
                                            Accessible.role: Accessible.MenuItem
                                            Accessible.name: modelData
                                            contentItem: MenuEntryLabel {
                                                text: outputEntry.modelData
                                                checked: outputEntry.index === outputPicker.currentIndex
                                                highlighted: outputEntry.highlighted
                                            }
                                            background: MenuEntryBackground { highlighted: outputEntry.highlighted }
                                        }
                                    }
                                }
                            }
                        }
                    }
                }
            }
        }

        PanelText {
            objectName: "playbackMessage"
            width: parent.width
            visible: text.length > 0
            text: card.model.playbackMessage
            size: AppTheme.bodySize
            weight: Font.DemiBold
            wrapMode: Text.WordWrap
        }

        Column {
            width: parent.width
            spacing: AppTheme.spacingXS

            AccentSlider {
                id: seekSlider
                objectName: "seekSlider"
                width: parent.width
                from: 0
                to: card.model.sliderMaximum
                stepSize: card.model.sliderStep
                pageStep: card.model.sliderPageStep
                value: card.model.sliderSeconds
                valueText: card.model.positionValueText
                enabled: card.model.canSeek
                opacity: enabled ? 1 : 0.55
                focusPolicy: Qt.TabFocus
                Accessible.name: "Playback Position"
                // A drag previews and seeks once at its end; a key seeks at once.
                onMoved: pressed ? card.model.moveSliderToSeconds(value) : card.model.stepSliderToSeconds(value)
                onKeyMoved: (target) => card.model.stepSliderToSeconds(target)
                onPressedChanged: card.model.setSliderEditing(pressed)
                FocusRing { shown: seekSlider.visualFocus }
            }
            Item {
                width: parent.width
                height: elapsed.implicitHeight
                PanelText {
                    id: elapsed
                    text: card.model.elapsedText
                    size: AppTheme.captionSize
                    secondary: true
                    opacity: 0.68
                }
                PanelText {
                    anchors.right: parent.right
                    text: card.model.durationText
                    size: AppTheme.captionSize
                    secondary: true
                    opacity: 0.68
                }
            }
        }
    }
}
