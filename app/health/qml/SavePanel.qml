// Where a download goes on this computer: the folder it names (its path at the top, "Up"
// beside it) with what that folder holds (folders open, a file's name is taken), the file
// name, and "Save", or "Replace" when a file of that name is already there. It creates no
// folder. Open it with currentFolder and fileName set; Save calls accepted() with the
// folder and name shown in them, Cancel (or Escape) calls rejected().
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Qt.labs.folderlistmodel
import Velmora.Symbols as Symbols
import "SheetStyle.js" as Style

Popup {
    id: panel
    objectName: "savePanel"

    property string title: "Download"
    // The folder listed, and the name in the field.
    property url currentFolder
    property string fileName

    signal accepted()
    signal rejected()

    readonly property string folderPath: decodeURIComponent(String(currentFolder).replace(/^file:\/\//, ""))
    readonly property string name: fileName
    // What a file or folder of that name in the listed folder is: "", "file" or "folder".
    readonly property string taken: {
        void folderModel.count
        for (let i = 0; i < folderModel.count; ++i)
            if (folderModel.get(i, "fileName") === name)
                return folderModel.get(i, "fileIsDir") ? "folder" : "file"
        return ""
    }
    readonly property string nameProblem: name === "" || name === "." || name === ".." ? "Enter a name for the file."
                                          : name.indexOf("/") >= 0 ? "A file name cannot contain a slash."
                                          : taken === "folder" ? "A folder of that name is here. Choose another name."
                                          : ""

    property bool answered: false

    function save() {
        if (nameProblem !== "")
            return
        answered = true
        close()
        accepted()
    }

    onAboutToShow: {
        answered = false
        nameField.forceActiveFocus()
        nameField.selectAll()
    }
    onClosed: if (!answered) rejected()

    modal: true
    focus: true
    anchors.centerIn: Overlay.overlay
    closePolicy: Popup.CloseOnEscape
    padding: 16
    width: Math.min(560, (parent?.width ?? 560) - 20)
    height: Math.min(460, (parent?.height ?? 460) - 20)

    FolderListModel {
        id: folderModel
        folder: panel.currentFolder
        showDirsFirst: true
        showDotAndDotDot: false
        showHidden: false
        sortCaseSensitive: false
    }

    contentItem: ColumnLayout {
        spacing: 10

        Label {
            objectName: "saveTitle"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: panel.title
            textFormat: Text.PlainText
            font.bold: true
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            Button {
                id: up
                objectName: "saveUp"
                text: "Up"
                enabled: String(folderModel.parentFolder) !== "" && panel.folderPath !== "/"
                onClicked: panel.currentFolder = folderModel.parentFolder
            }
            Label {
                objectName: "saveFolder"
                Layout.fillWidth: true
                text: panel.folderPath
                textFormat: Text.PlainText
                elide: Text.ElideMiddle
                font.family: Style.monospace
            }
        }
        ListView {
            id: entries
            objectName: "saveEntries"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            model: folderModel
            ScrollBar.vertical: ScrollBar {}
            delegate: ItemDelegate {
                id: entry
                objectName: "saveEntry"
                required property string fileName
                required property bool fileIsDir
                required property url fileUrl
                width: ListView.view.width
                onClicked: fileIsDir ? (panel.currentFolder = fileUrl) : (panel.fileName = fileName)
                contentItem: RowLayout {
                    spacing: 8
                    Symbols.SymbolIcon {
                        Layout.preferredWidth: 22
                        name: entry.fileIsDir ? "folder.fill" : "doc.text"
                        color: Style.color(entry.fileIsDir ? "accent" : "secondary", entry.palette)
                    }
                    Label {
                        objectName: "saveEntryName"
                        Layout.fillWidth: true
                        text: entry.fileName
                        textFormat: Text.PlainText
                        elide: Text.ElideMiddle
                        color: entry.fileIsDir ? entry.palette.text : entry.palette.placeholderText
                    }
                }
            }
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            Label { text: "Name"; textFormat: Text.PlainText }
            TextField {
                id: nameField
                objectName: "saveName"
                Layout.fillWidth: true
                text: panel.fileName
                onTextEdited: panel.fileName = text
                onAccepted: panel.save()
            }
        }
        Label {
            objectName: "saveNote"
            Layout.fillWidth: true
            visible: text !== ""
            text: panel.nameProblem !== "" ? panel.nameProblem
                  : panel.taken === "file" ? "A file of that name is already in this folder. Replace writes over it." : ""
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: panel.nameProblem !== "" ? palette.placeholderText : Style.red
        }
        RowLayout {
            Layout.alignment: Qt.AlignRight
            spacing: 8
            Button {
                objectName: "saveCancel"
                text: "Cancel"
                onClicked: panel.close()
            }
            Button {
                objectName: "saveAccept"
                text: panel.taken === "file" ? "Replace" : "Save"
                highlighted: true
                enabled: panel.nameProblem === ""
                onClicked: panel.save()
            }
        }
    }
}
