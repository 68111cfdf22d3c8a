// The composer's round plus button: its menu picks photos (an image dialog, the first six
// kept) or any files, and each is appended to `pending` once it has been read off the GUI
// thread. A cancelled dialog changes nothing.
import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import Velmora.Chat
import "qrc:/velmora/symbols/Symbols.js" as SymbolTable

ComposerIcon {
    id: button

    // the composer's PendingAttachmentList
    property var pending

    symbol: "plus"
    fill: Styles.withAlpha(Styles.secondaryIn(palette), 0.18)
    tint: Styles.primaryIn(palette)

    Accessible.role: Accessible.ButtonMenu
    Accessible.name: "Attach"

    onClicked: menu.popup(button, 0, button.height)

    // The image dialog's completion: its files in the order it gives them.
    function photosPicked(urls) {
        if (pending && urls.length > 0) pending.loadPhotos(urls)
    }

    // The file dialog's completion.
    function importFiles(urls) {
        if (pending && urls.length > 0) pending.importFiles(urls)
    }

    Menu {
        id: menu
        objectName: "attachMenu"
        MenuItem {
            objectName: "attachPhoto"
            readonly property string symbol: "photo"
            text: "Photo"
            icon.source: SymbolTable.iconSource(symbol)
            onTriggered: photoDialog.open()
        }
        MenuItem {
            objectName: "attachFile"
            readonly property string symbol: "doc"
            text: "File"
            icon.source: SymbolTable.iconSource(symbol)
            onTriggered: fileDialog.open()
        }
    }

    FileDialog {
        id: photoDialog
        objectName: "photoDialog"
        fileMode: FileDialog.OpenFiles
        nameFilters: ["Images (*.png *.jpg *.jpeg *.gif *.webp *.heic *.heif *.bmp)"]
        onAccepted: button.photosPicked(selectedFiles)
    }

    FileDialog {
        id: fileDialog
        objectName: "fileDialog"
        fileMode: FileDialog.OpenFiles
        onAccepted: button.importFiles(selectedFiles)
    }
}
