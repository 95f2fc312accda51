import QtQuick
import Lunavo.Views

// The panel's card: content stretched to 436 points, inset 14, on the panel fill.
Rectangle {
    id: frame
    default property alias cardContent: column.data
    property real spacing: 12
    property real inset: 14

    width: AppTheme.columnWidth
    implicitHeight: column.implicitHeight + 2 * inset
    radius: AppTheme.cardRadius
    color: AppTheme.panelFill

    Column {
        id: column
        x: frame.inset
        y: frame.inset
        width: frame.width - 2 * frame.inset
        spacing: frame.spacing
    }
}
