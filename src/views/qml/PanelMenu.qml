import QtQuick
import QtQuick.Controls
import Lunavo.Views

// A menu in the panel's own look: its entries on the popup surface, in the panel's type.
Menu {
    id: menu
    padding: 5
    margins: 6
    font.family: AppTheme.fontFamily
    font.pixelSize: AppTheme.bodySize
    delegate: PanelMenuItem {}
    background: PopupSurface {
        implicitWidth: 180
        implicitHeight: 30
        radius: AppTheme.radiusM
    }
    // The panel keeps its items from one opening to the next: a menu left open as the panel
    // closed goes with it.
    Connections {
        target: menu.parent ? menu.parent.Window.window : null
        function onVisibleChanged() {
            if (menu.parent && !menu.parent.Window.window.visible)
                menu.close()
        }
    }
}
