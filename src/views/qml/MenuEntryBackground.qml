import QtQuick
import Lunavo.Views

// Behind a menu or picker entry: the accent while it is the highlighted one, else nothing.
Rectangle {
    property bool highlighted: false
    radius: 6
    color: AppTheme.accent
    visible: highlighted
}
