import QtQuick
import Lunavo.Views

// The open dialog picks files or folders, one kind at a time: the two entries of this menu.
PanelMenu {
    id: menu
    property QueueImportModel importModel

    PanelMenuItem {
        text: "Choose Files..."
        onTriggered: if (menu.importModel) menu.importModel.chooseFiles()
    }
    PanelMenuItem {
        text: "Choose Folders..."
        onTriggered: if (menu.importModel) menu.importModel.chooseFolders()
    }
}
