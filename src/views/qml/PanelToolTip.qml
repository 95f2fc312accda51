import QtQuick
import QtQuick.Controls
import Lunavo.Views

// A control's help text in the panel's own look, above the control.
ToolTip {
    id: tip
    x: parent ? (parent.width - implicitWidth) / 2 : 0
    y: -implicitHeight - 4
    margins: 6
    leftPadding: AppTheme.spacingM
    rightPadding: AppTheme.spacingM
    topPadding: AppTheme.spacingXS
    bottomPadding: AppTheme.spacingXS
    delay: 600
    contentItem: PanelText {
        text: tip.text
        size: AppTheme.footnoteSize
        elide: Text.ElideNone
        wrapMode: Text.Wrap
        Accessible.ignored: true
    }
    background: PopupSurface { radius: 6 }
}
