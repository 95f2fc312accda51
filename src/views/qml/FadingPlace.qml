import QtQuick

// The place of a section in a column, with the gap under it: it fades in and opens, or fades
// out and closes, over 0.25 s, so the sections below slide along instead of jumping. A place
// shown from the start is open at once. The section decides whether it shows.
Item {
    id: place
    required property bool shown
    required property real sectionHeight
    property real gap: 14
    property real reveal: shown ? 1 : 0
    readonly property bool revealing: reveal > 0 && reveal < 1
    Behavior on reveal { NumberAnimation { duration: 250; easing.type: Easing.InOutQuad } }
    // The section's height while it shows. A section that goes may lose its content a moment
    // before it is told to go (its list empties first): a place that shrinks does so once the
    // events of the moment are handled, and a place told to go by then keeps the height it had
    // until the fade has closed it.
    property real openHeight: sectionHeight
    onShownChanged: if (shown) openHeight = sectionHeight
    onSectionHeightChanged: {
        if (sectionHeight >= openHeight)
            openHeight = sectionHeight
        else
            settle.restart()
    }
    Timer {
        id: settle
        interval: 0
        onTriggered: if (place.shown) place.openHeight = place.sectionHeight
    }
    width: parent ? parent.width : 0
    height: (openHeight + gap) * reveal
    opacity: reveal
    visible: reveal > 0
    clip: revealing
}
