pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Lunavo.Views

// The small circular progress indicator: eight spokes fading round a circle. Fusion's own
// indicator keeps a padding of 6 and draws a dot at the 14 to 18 points the panel uses.
BusyIndicator {
    id: control
    property color tint: AppTheme.secondaryText
    readonly property real side: Math.min(availableWidth, availableHeight)

    padding: 0
    implicitWidth: 16
    implicitHeight: 16
    Accessible.role: Accessible.Animation

    contentItem: Item {
        visible: control.running
        RotationAnimator on rotation {
            from: 0
            to: 360
            duration: 900
            loops: Animation.Infinite
            running: control.running && control.visible
        }
        // Each spoke on a square of the indicator's side, turned about its centre.
        Repeater {
            model: 8
            Item {
                required property int index
                x: (control.availableWidth - width) / 2
                y: (control.availableHeight - height) / 2
                width: control.side
                height: control.side
                rotation: index * 45
                opacity: 0.25 + 0.75 * index / 7
                Rectangle {
                    x: (parent.width - width) / 2
                    width: Math.max(1.5, control.side * 0.13)
                    height: control.side * 0.3
                    radius: width / 2
                    antialiasing: true
                    color: control.tint
                }
            }
        }
    }
}
