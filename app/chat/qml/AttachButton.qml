// The composer's round plus button: its menu picks photos (the app's file panel showing
// images, the first six kept) or any files, and each is appended to `pending` once it has
// been read off the GUI thread. A cancelled panel changes nothing.
import QtQuick
import QtQuick.Controls
import Velmora.Chat
import "qrc:/velmora/symbols" as Symbols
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

    // The photo panel's completion: its files in the order they were picked.
    function photosPicked(urls) {
        if (pending && urls.length > 0) pending.loadPhotos(urls)
    }

    // The file panel's completion.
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

    Symbols.FilePanel {
        id: photoDialog
        objectName: "photoDialog"
        title: "Attach Photos"
        mode: "openFiles"
        nameFilters: ["Images (*.png *.jpg *.jpeg *.gif *.webp *.heic *.heif *.bmp)"]
        onAccepted: button.photosPicked(selectedFiles)
    }

    Symbols.FilePanel {
        id: fileDialog
        objectName: "fileDialog"
        title: "Attach Files"
        mode: "openFiles"
        onAccepted: button.importFiles(selectedFiles)
    }
}
