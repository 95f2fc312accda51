import QtQuick
import Lunavo.Views

// Text of the panel: plain text always (titles come from servers and files), the theme's font.
Text {
    property real size: AppTheme.bodySize
    property int weight: Font.Medium
    property bool secondary: false

    textFormat: Text.PlainText
    elide: Text.ElideRight
    font.family: AppTheme.fontFamily
    font.pixelSize: size
    font.weight: weight
    color: secondary ? AppTheme.secondaryText : AppTheme.primaryText
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
