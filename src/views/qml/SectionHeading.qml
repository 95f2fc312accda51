import QtQuick
import Lunavo.Views

// The title of a section or card: 12 bold, in the accent unless told otherwise.
PanelText {
    size: AppTheme.bodySize
    weight: Font.Bold
    color: AppTheme.accent
    Accessible.role: Accessible.Heading
}
