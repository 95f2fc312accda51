import QtQuick
import QtQuick.Controls
import Lunavo.Views

// A slider tinted with the accent: the track fills with the accent up to the knob. Besides the
// arrow keys, Home and End go to either end and Page Up and Page Down move by `pageStep`; those
// moves are reported by `keyMoved` with their target, and the owner's model decides.
Slider {
    id: control
    property real pageStep: (to - from) / 10
    // The value in words, for a screen reader ("1:23 of 3:45", "60%").
    property string valueText
    signal keyMoved(real target)

    implicitHeight: 18
    padding: 0
    Accessible.description: valueText
    Keys.onPressed: (event) => {
        let target
        switch (event.key) {
        case Qt.Key_Home: target = control.from; break
        case Qt.Key_End: target = control.to; break
        case Qt.Key_PageUp: target = Math.min(control.to, control.value + control.pageStep); break
        case Qt.Key_PageDown: target = Math.max(control.from, control.value - control.pageStep); break
        default: return
        }
        event.accepted = true
        control.keyMoved(target)
    }
    background: Item {
        x: control.leftPadding
        width: control.availableWidth
        height: control.height
        Rectangle {
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width
            height: 4
            radius: 2
            color: AppTheme.overlayStrong
            Rectangle {
                width: control.handle.x + control.handle.width / 2 - control.leftPadding
                height: parent.height
                radius: 2
                color: AppTheme.accent
            }
        }
    }
    handle: Rectangle {
        x: control.leftPadding + control.visualPosition * (control.availableWidth - width)
        anchors.verticalCenter: parent.verticalCenter
        width: 14
        height: 14
        radius: 7
        color: control.pressed ? Qt.darker(AppTheme.knob, 1.08) : AppTheme.knob
        border.width: 1
        border.color: AppTheme.overlayStrong
    }
}
