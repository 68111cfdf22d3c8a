// The app's own panel for choosing local files and folders, a modal dialog over its window
// in the window's look (opaque, its rows readable in every look). `mode` says what it is for:
// "openFile" (one file), "openFiles" (one or more), "folder" (a folder) or "save" (a folder
// and a name: "Save", or "Replace" when a file of that name is there; it creates nothing).
// The path field names the folder whose rows are listed under it: a click on a folder's row
// opens it, "Up" (Backspace, Alt+Up) goes to the parent, a typed path and Enter goes there.
// A click on a file's row picks it (in "openFiles" it adds the file or takes it out again),
// a double click or Enter opens it. Accepting emits accepted() with selectedFile(s) or
// selectedFolder set; Cancel or Escape emits rejected() and chooses nothing.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Files
import "Contrast.js" as Contrast

Dialog {
    id: panel
    objectName: "filePanel"

    property string mode: "openFile"
    // The folder listed; empty at open: `startIn` when it is a folder, else the home folder.
    property url currentFolder
    // A path, "~" for the home folder ("~/.ssh").
    property string startIn: "~"
    // The name field's text ("save"), else the name of the file last picked.
    property string fileName
    // As a file dialog names them, "Images (*.png *.jpg)"; the patterns in the parentheses
    // keep files of other names out of the list. Empty: every file.
    property var nameFilters: []
    property alias showHidden: listing.showHidden

    readonly property bool saving: mode === "save"
    readonly property bool choosingFolder: mode === "folder"
    readonly property bool many: mode === "openFiles"
    readonly property string folderPath: listing.path
    // The files picked, by name, in the listed folder.
    property var chosen: []
    readonly property var selectedFiles: {
        void listing.folder
        return saving ? (name !== "" ? [urlIn(name)] : []) : choosingFolder ? [] : chosen.map(n => urlIn(n))
    }
    readonly property url selectedFile: selectedFiles.length > 0 ? selectedFiles[0] : ""
    readonly property url selectedFolder: listing.folder

    readonly property string name: fileName
    // What an entry of that name in the listed folder is, shown or hidden: "", "file" or
    // "folder".
    readonly property string taken: {
        void listing.entries
        return listing.kindOf(name)
    }
    readonly property string nameProblem: !saving ? ""
                                          : name === "" || name === "." || name === ".." ? "Enter a name for the file."
                                          : name.indexOf("/") >= 0 ? "A file name cannot contain a slash."
                                          : taken === "folder" ? "A folder of that name is here. Choose another name."
                                          : ""
    // A path typed into the path field that is no folder.
    property string pathProblem: ""
    readonly property string acceptText: saving ? (taken === "file" ? "Replace" : "Save")
                                         : choosingFolder ? "Choose" : "Open"
    readonly property bool canAccept: !listing.readable ? false
                                      : saving ? nameProblem === ""
                                      : choosingFolder ? true
                                      : chosen.length > 0

    function urlIn(fileName) {
        return listing.urlOf(fileName)
    }
    function isChosen(fileName) { return chosen.indexOf(fileName) >= 0 }

    // Lists another folder; what was picked in the last one is let go.
    function go(folder) {
        pathProblem = ""
        currentFolder = folder
        entries.currentIndex = listing.entries.length > 0 ? 0 : -1
        // after the cursor moved: a new folder starts with nothing picked
        chosen = []
    }
    function up() {
        if (String(listing.parentFolder) !== "")
            go(listing.parentFolder)
    }
    function goTyped(text) {
        const url = listing.resolve(text, listing.folder)
        if (listing.isFolder(url)) {
            go(url)
            entries.forceActiveFocus()
        } else {
            pathProblem = "There is no folder at " + text.trim() + "."
        }
    }
    // A row's click: a folder opens, a file is picked (added or taken out when many are).
    function pick(entry, toggle) {
        if (entry.dir)
            return go(entry.url)
        if (choosingFolder)
            return
        fileName = entry.name
        if (saving)
            return
        if (many && toggle)
            chosen = isChosen(entry.name) ? chosen.filter(n => n !== entry.name) : chosen.concat([entry.name])
        else
            chosen = [entry.name]
    }
    // Enter or a double click on a row.
    function activate(entry) {
        if (entry.dir)
            return go(entry.url)
        if (choosingFolder)
            return
        if (saving) {
            fileName = entry.name
            return finish()
        }
        if (!isChosen(entry.name))
            chosen = many ? chosen.concat([entry.name]) : [entry.name]
        finish()
    }
    function finish() {
        if (canAccept)
            accept()
    }

    // a cancelled panel chose nothing
    onRejected: chosen = []
    onAboutToShow: {
        pathProblem = ""
        if (String(currentFolder) === "" || !listing.isFolder(currentFolder)) {
            const start = listing.resolve(startIn, listing.home())
            currentFolder = listing.isFolder(start) ? start : listing.home()
        }
        pathField.text = Qt.binding(() => panel.folderPath)
        entries.currentIndex = listing.entries.length > 0 ? 0 : -1
        chosen = []
        if (saving) {
            nameField.forceActiveFocus()
            nameField.selectAll()
        } else {
            entries.forceActiveFocus()
        }
    }

    FolderListing {
        id: listing
        folder: panel.currentFolder
        nameFilters: {
            const out = []
            for (const f of panel.nameFilters) {
                const inner = /\(([^)]*)\)/.exec(f)
                for (const p of (inner ? inner[1] : f).split(/\s+/))
                    if (p !== "" && p !== "*")
                        out.push(p)
            }
            return out
        }
    }

    // The look's colours: the selected row's ground keeps its text at 4.5:1, and so does the
    // dimmed text of rows that cannot be picked.
    readonly property color rowGround: palette.base
    readonly property color rowText: palette.text
    readonly property color selectedGround: Contrast.readableHighlight(palette.highlight, palette.highlightedText)
    readonly property color selectedText: palette.highlightedText
    readonly property color dimText: Contrast.readableOn(Contrast.mix(palette.text, palette.base, 0.45),
                                                         palette.base, palette.text)
    readonly property color noteText: Contrast.readableOn(palette.placeholderText, palette.window, palette.windowText)

    modal: true
    focus: true
    anchors.centerIn: Overlay.overlay
    closePolicy: Popup.CloseOnEscape
    padding: 16
    width: Math.min(600, (Overlay.overlay?.width ?? 600) - 20)
    height: Math.min(480, (Overlay.overlay?.height ?? 480) - 20)
    title: saving ? "Save" : choosingFolder ? "Choose a Folder" : "Open"

    background: Rectangle {
        color: panel.palette.window
        border.color: panel.palette.mid
        radius: 6
    }
    header: Label {
        objectName: "panelTitle"
        topPadding: 12
        horizontalAlignment: Text.AlignHCenter
        text: panel.title
        textFormat: Text.PlainText
        font.bold: true
        color: panel.palette.windowText
    }

    contentItem: ColumnLayout {
        spacing: 10

        Shortcut {
            sequence: "Alt+Up"
            enabled: panel.opened
            onActivated: panel.up()
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            Button {
                objectName: "panelUp"
                text: "Up"
                enabled: String(listing.parentFolder) !== ""
                onClicked: panel.up()
            }
            TextField {
                id: pathField
                objectName: "panelPath"
                Layout.fillWidth: true
                text: panel.folderPath
                font.family: "monospace"
                inputMethodHints: Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
                Accessible.name: "Folder"
                onAccepted: panel.goTyped(text)
                Keys.onEscapePressed: (event) => {
                    if (text !== panel.folderPath) {
                        text = Qt.binding(() => panel.folderPath)
                        panel.pathProblem = ""
                    } else {
                        event.accepted = false
                    }
                }
            }
            CheckBox {
                objectName: "panelHidden"
                text: "Hidden"
                checked: listing.showHidden
                onToggled: listing.showHidden = checked
            }
        }
        Label {
            objectName: "panelPathProblem"
            Layout.fillWidth: true
            visible: text !== ""
            text: panel.pathProblem
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: panel.noteText
        }
        Rectangle {
            Layout.fillWidth: true
            Layout.fillHeight: true
            color: panel.rowGround
            border.color: panel.palette.mid

            ListView {
                id: entries
                objectName: "panelEntries"
                anchors.fill: parent
                anchors.margins: 1
                clip: true
                model: listing.entries
                keyNavigationEnabled: true
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar {}

                onCurrentIndexChanged: {
                    const e = listing.entries[currentIndex]
                    // moving through the rows picks the file under the cursor, as a click does
                    if (activeFocus && e && !e.dir && panel.mode === "openFile")
                        panel.pick(e, false)
                }
                Keys.onPressed: (event) => {
                    const e = listing.entries[currentIndex]
                    if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
                        if (e) panel.activate(e)
                        else panel.finish()
                        event.accepted = true
                    } else if (event.key === Qt.Key_Backspace) {
                        panel.up()
                        event.accepted = true
                    } else if (event.key === Qt.Key_Space && e && !e.dir && panel.many) {
                        panel.pick(e, true)
                        event.accepted = true
                    }
                }

                delegate: ItemDelegate {
                    id: row
                    objectName: "panelEntry"
                    required property var modelData
                    required property int index
                    readonly property string fileName: modelData.name
                    readonly property bool fileIsDir: modelData.dir
                    readonly property bool selected: !fileIsDir && (panel.saving ? panel.fileName === fileName
                                                                                 : panel.isChosen(fileName))
                    readonly property bool dimmed: !fileIsDir && panel.choosingFolder
                    readonly property color textColor: selected ? panel.selectedText
                                                                : dimmed ? panel.dimText : panel.rowText
                    width: ListView.view.width
                    text: fileName
                    focusPolicy: Qt.NoFocus
                    onClicked: {
                        entries.currentIndex = index
                        panel.pick(modelData, panel.many)
                    }
                    onDoubleClicked: panel.activate(modelData)
                    background: Rectangle {
                        color: row.selected ? panel.selectedGround
                               : row.hovered ? Contrast.mix(panel.rowGround, panel.rowText, 0.06) : panel.rowGround
                        // the keyboard's row, when it is not the selected one already
                        border.width: row.ListView.isCurrentItem && entries.activeFocus && !row.selected ? 1 : 0
                        border.color: panel.rowText
                    }
                    contentItem: RowLayout {
                        spacing: 8
                        SymbolIcon {
                            Layout.preferredWidth: 20
                            name: row.fileIsDir ? "folder.fill" : "doc.text"
                            color: row.textColor
                        }
                        Label {
                            objectName: "panelEntryName"
                            Layout.fillWidth: true
                            text: row.fileName
                            textFormat: Text.PlainText
                            elide: Text.ElideMiddle
                            color: row.textColor
                        }
                    }
                }

                Label {
                    objectName: "panelEmpty"
                    anchors.centerIn: parent
                    visible: entries.count === 0
                    text: listing.readable ? "Empty folder" : "This folder cannot be read."
                    textFormat: Text.PlainText
                    color: panel.dimText
                }
            }
        }
        RowLayout {
            Layout.fillWidth: true
            visible: panel.saving
            spacing: 8
            Label { text: "Name"; textFormat: Text.PlainText; color: panel.palette.windowText }
            TextField {
                id: nameField
                objectName: "panelName"
                Layout.fillWidth: true
                text: panel.fileName
                onTextEdited: panel.fileName = text
                onAccepted: panel.finish()
            }
        }
        Label {
            objectName: "panelNote"
            Layout.fillWidth: true
            visible: text !== ""
            text: panel.nameProblem !== "" ? panel.nameProblem
                  : panel.saving && panel.taken === "file" ? "A file of that name is already in this folder. Replace writes over it."
                  : panel.many && panel.chosen.length > 1 ? panel.chosen.length + " files chosen" : ""
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: panel.nameProblem !== "" || !panel.saving ? panel.noteText
                   : Contrast.readableOn("#d93025", panel.palette.window, panel.palette.windowText)
        }
        RowLayout {
            Layout.alignment: Qt.AlignRight
            spacing: 8
            Button {
                objectName: "panelCancel"
                text: "Cancel"
                onClicked: panel.reject()
            }
            Button {
                objectName: "panelAccept"
                text: panel.acceptText
                highlighted: true
                enabled: panel.canAccept
                onClicked: panel.finish()
            }
        }
    }
}
