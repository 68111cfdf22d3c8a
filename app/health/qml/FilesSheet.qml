// The files sheet: a stack of folder and file pages. The header holds the back button on
// pushed pages, the page's title, its action ("Upload" or "Download") and, on the first
// page only, "Done". The file picker and the save panel are components the pages make;
// tests hand in stand-ins with the same members (open(), accepted(), rejected(), and
// selectedFile for the picker, currentFolder and fileName for the save panel).
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Health
import Velmora.Symbols as Symbols

Page {
    id: view

    // The FilesSheet controller.
    required property FilesSheetController sheet
    property Component filePicker: defaultPicker
    property Component savePanel: defaultSavePanel

    readonly property alias stack: stack

    title: stack.currentItem?.title ?? ""
    implicitWidth: sheet?.minimumWidth ?? 0
    implicitHeight: sheet?.minimumHeight ?? 0

    Component.onDestruction: if (sheet) sheet.disappeared()

    // Opens what a row leads to.
    function push(path, dir) {
        if (!sheet) return
        const model = sheet.pageFor(path, dir)
        stack.push(dir ? folderPage : filePage, { model: model })
    }

    header: ToolBar {
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 6
            anchors.rightMargin: 6
            spacing: 4
            ToolButton {
                id: back
                objectName: "filesBack"
                visible: stack.depth > 1
                text: "Back"
                readonly property string symbol: "chevron.left"
                contentItem: RowLayout {
                    spacing: 4
                    Symbols.SymbolIcon { name: back.symbol; color: back.palette.buttonText }
                    Label { text: back.text; textFormat: Text.PlainText }
                }
                onClicked: stack.pop()
            }
            Label {
                objectName: "sheetTitle"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: view.title
                textFormat: Text.PlainText
                font.bold: true
                elide: Text.ElideMiddle
                maximumLineCount: 1
            }
            ToolButton {
                id: action
                objectName: "pageAction"
                visible: text !== ""
                text: stack.currentItem?.actionText ?? ""
                readonly property string symbol: stack.currentItem?.actionSymbol ?? ""
                contentItem: RowLayout {
                    spacing: 4
                    Symbols.SymbolIcon { name: action.symbol; color: action.palette.buttonText }
                    Label { text: action.text; textFormat: Text.PlainText }
                }
                onClicked: stack.currentItem.primaryAction()
            }
            ToolButton {
                objectName: "sheetDone"
                visible: stack.depth === 1
                text: "Done"
                font.bold: true
                onClicked: if (view.sheet) view.sheet.done()
            }
        }
    }

    StackView {
        id: stack
        objectName: "filesStack"
        anchors.fill: parent
        clip: true
    }

    Component.onCompleted: if (sheet) stack.push(folderPage, { model: sheet.rootPage() }, StackView.Immediate)

    Component {
        id: folderPage
        FolderView {
            picker: view.filePicker
            onOpen: (path, dir) => view.push(path, dir)
            Component.onDestruction: if (view.sheet) view.sheet.release(model)
        }
    }
    Component {
        id: filePage
        FileTextView {
            savePanel: view.savePanel
            Component.onDestruction: if (view.sheet) view.sheet.release(model)
        }
    }

    Component {
        id: defaultPicker
        Symbols.FilePanel {
            objectName: "uploadPanel"
            title: "Upload"
            mode: "openFile"
        }
    }
    Component {
        id: defaultSavePanel
        SavePanel {}
    }
}
