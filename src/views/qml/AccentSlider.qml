import QtQuick
import QtQuick.Controls
import Lunavo.Views

// A slider tinted with the accent: the track fills with the accent up to the knob.
Slider {
    id: control

    implicitHeight: 18
    padding: 0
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
