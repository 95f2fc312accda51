import QtQuick
import QtQuick.Controls
import Lunavo.Views

// A control's help text in the panel's own look, above the control.
ToolTip {
    id: tip
    x: parent ? (parent.width - implicitWidth) / 2 : 0
    y: -implicitHeight - 4
    margins: 6
    leftPadding: 8
    rightPadding: 8
    topPadding: 4
    bottomPadding: 4
    delay: 600
    contentItem: PanelText {
        text: tip.text
        size: 11
        elide: Text.ElideNone
        wrapMode: Text.Wrap
        Accessible.ignored: true
    }
    background: PopupSurface { radius: 6 }
}
