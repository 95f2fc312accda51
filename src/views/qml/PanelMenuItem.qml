import QtQuick
import QtQuick.Controls
import Lunavo.Views

// An entry of a panel menu: its text (plain, as titles from servers are) and, when checked,
// a checkmark at its trailing end; the entry under the pointer or the keys on the accent.
MenuItem {
    id: entry
    leftPadding: AppTheme.spacingM
    rightPadding: AppTheme.spacingM
    topPadding: 5
    bottomPadding: 5
    implicitHeight: 26
    indicator: null
    contentItem: MenuEntryLabel {
        text: entry.text
        checked: entry.checked
        highlighted: entry.highlighted
    }
    background: MenuEntryBackground { highlighted: entry.highlighted }
}
