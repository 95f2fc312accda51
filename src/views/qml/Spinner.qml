import QtQuick
import QtQuick.Controls
import Lunavo.Views

// The small circular progress indicator: eight spokes fading round a circle. Fusion's own
// indicator keeps a padding of 6 and draws a dot at the 14 to 18 points the panel uses.
BusyIndicator {
    id: control
    property color tint: AppTheme.secondaryText

    padding: 0
    implicitWidth: 16
    implicitHeight: 16
    Accessible.role: Accessible.Animation

    contentItem: Item {
        id: spokes
        readonly property real side: Math.min(width, height)
        visible: control.running
        RotationAnimator on rotation {
            from: 0
            to: 360
            duration: 900
            loops: Animation.Infinite
            running: control.running && control.visible
        }
        Repeater {
            model: 8
            Rectangle {
                id: spoke
                required property int index
                x: (spokes.width - width) / 2
                y: (spokes.height - spokes.side) / 2
                width: Math.max(1.5, spokes.side * 0.13)
                height: spokes.side * 0.3
                radius: width / 2
                antialiasing: true
                color: control.tint
                opacity: 0.25 + 0.75 * spoke.index / 7
                transform: Rotation {
                    origin.x: spoke.width / 2
                    origin.y: spokes.side / 2
                    angle: spoke.index * 45
                }
            }
        }
    }
}
