import QtQuick

// Alternates `phase` every `interval` while `active`: true at once, then back and forth.
Item {
    id: driver
    property bool active: false
    property int interval: 600
    property bool phase: false

    visible: false
    onActiveChanged: phase = active
    Component.onCompleted: phase = active
    Timer {
        interval: driver.interval
        repeat: true
        running: driver.active
        onTriggered: driver.phase = !driver.phase
    }
}
