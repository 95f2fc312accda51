import QtQuick
import Lunavo.Views

// The library is connected but returned nothing to show.
CardFrame {
    spacing: AppTheme.spacingL
    Accessible.role: Accessible.Grouping
    Accessible.name: "Library connected"

    PanelText {
        width: parent.width
        text: "Library connected"
        size: 16
        weight: Font.Bold
        Accessible.role: Accessible.Heading
    }
    PanelText {
        width: parent.width
        text: "No recent albums or playlists were returned. Try another library in settings or refresh."
        size: AppTheme.bodySize
        secondary: true
        opacity: 0.75
        wrapMode: Text.WordWrap
        elide: Text.ElideNone
    }
}
