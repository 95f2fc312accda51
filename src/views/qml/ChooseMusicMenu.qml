import QtQuick
import QtQuick.Controls
import Lunavo.Views

// The open dialog picks files or folders, one kind at a time: the two entries of this menu.
Menu {
    id: menu
    property QueueImportModel importModel

    MenuItem {
        text: "Choose Files..."
        onTriggered: if (menu.importModel) menu.importModel.chooseFiles()
    }
    MenuItem {
        text: "Choose Folders..."
        onTriggered: if (menu.importModel) menu.importModel.chooseFolders()
    }
}
