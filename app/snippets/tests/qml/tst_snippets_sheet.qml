import QtQuick
import QtQuick.Controls
import QtTest

Item {
    id: root
    width: 640
    height: 640

    TestCase {
        name: "SnippetsSheet"
        when: windowShown

        property var sheet: null
        property var controller: null

        function open(snippets) {
            controller = sheets.make(snippets)
            const component = Qt.createComponent(sheetUrl)
            verify(component.status === Component.Ready, component.errorString())
            sheet = createTemporaryObject(component, root, { sheet: controller, width: root.width, height: root.height })
            verify(sheet !== null)
            waitForRendering(sheet)
            return sheet
        }

        function item(name, parent) {
            const found = findChild(parent || sheet, name)
            verify(found !== null, "no " + name)
            return found
        }

        function list() { return item("snippetsList") }

        function rowAt(i) {
            list().forceLayout()
            const r = list().itemAtIndex(i)
            verify(r !== null, "no row " + i)
            return r
        }

        // The editor's view, once the sheet shows it.
        function editorView() {
            const popup = item("snippetEditorSheet")
            tryVerify(() => popup.opened && popup.contentItem.item !== null)
            return popup.contentItem.item
        }

        function test_emptyStoreShowsTheHint() {
            open([])
            compare(sheet.title, "Snippets")
            verify(sheet.minimumWidth >= 460 && sheet.minimumHeight >= 380)
            compare(item("snippetsHint").text,
                    "Save a command or message you use often. It then sits in the menu, one click away.")
            verify(item("snippetsHint").visible)
            verify(!list().visible)
            compare(item("snippetsDoneButton").text, "Done")
            compare(item("snippetsAddButton").text, "Add")
            compare(item("snippetsAddButton").icon.source, "qrc:/velmora/snippets/icons/plus.svg")
        }

        function test_rowsShowTitlesAndTextsAsPlainTextAndFollowTheStore() {
            open([{ name: "", text: "<b>ls</b>\necho two" }, { name: "Deploy", text: "make <i>deploy</i>" }])
            verify(!item("snippetsHint").visible)
            compare(list().count, 2)
            // "<b>ls</b>…" sorts before "Deploy"
            const first = rowAt(0)
            compare(item("snippetTitle", first).text, "<b>ls</b>\necho two")
            compare(item("snippetTitle", first).textFormat, Text.PlainText)
            compare(item("snippetTitle", first).lineCount, 1)
            verify(!item("snippetDetail", first).visible)
            const second = rowAt(1)
            compare(item("snippetTitle", second).text, "Deploy")
            compare(item("snippetDetail", second).text, "make <i>deploy</i>")
            compare(item("snippetDetail", second).textFormat, Text.PlainText)
            verify(item("snippetDetail", second).visible)

            // a snippet that arrives meanwhile shows at once
            sheets.add("Always", "uptime")
            compare(list().count, 3)
            compare(item("snippetTitle", rowAt(1)).text, "Always")
        }

        function test_addEditAndCancelThroughTheEditor() {
            open([{ name: "old", text: "echo old" }])
            mouseClick(item("snippetsAddButton"))
            let editor = editorView()
            compare(editor.title, "New snippet")
            verify(editor.minimumWidth >= 420 && editor.minimumHeight >= 300)
            compare(item("snippetNameField", editor).placeholderText, "Name (optional)")
            compare(item("snippetTextField", editor).placeholderText, "Command or message")
            compare(item("snippetTextField", editor).textFormat, TextEdit.PlainText)
            verify(!item("snippetDeleteButton", editor).visible)
            const save = item("snippetSaveButton", editor)
            verify(!save.enabled)
            item("snippetTextField", editor).text = "\n\n"
            verify(!save.enabled, "line breaks alone are no text")
            item("snippetTextField", editor).text = "  uptime\n"
            item("snippetNameField", editor).text = "\tLoad "
            item("snippetNameField", editor).textEdited()
            verify(save.enabled)
            mouseClick(save)
            tryVerify(() => !item("snippetEditorSheet").visible)
            compare(sheets.stored(), ["Load|  uptime\n", "old|echo old"])

            // a stored row opens with Delete; Cancel keeps it as it was
            mouseClick(rowAt(1))
            editor = editorView()
            compare(editor.title, "Edit snippet")
            compare(item("snippetNameField", editor).text, "old")
            verify(item("snippetDeleteButton", editor).visible)
            compare(item("snippetDeleteButton", editor).text, "Delete")
            item("snippetTextField", editor).text = "changed"
            mouseClick(item("snippetCancelButton", editor))
            tryVerify(() => !item("snippetEditorSheet").visible)
            compare(sheets.stored(), ["Load|  uptime\n", "old|echo old"])

            mouseClick(rowAt(1))
            mouseClick(item("snippetDeleteButton", editorView()))
            tryVerify(() => !item("snippetEditorSheet").visible)
            compare(sheets.stored(), ["Load|  uptime\n"])
        }

        function test_deleteKeyAndRowMenuRemoveTheSelectedRows() {
            open([{ name: "", text: "a" }, { name: "", text: "b" }, { name: "", text: "c" }, { name: "", text: "d" }])
            mouseClick(rowAt(0), 10, 10, Qt.LeftButton, Qt.ControlModifier)
            mouseClick(rowAt(2), 10, 10, Qt.LeftButton, Qt.ControlModifier)
            verify(!item("snippetEditorSheet").visible, "Ctrl+click only picks")
            verify(rowAt(0).highlighted && rowAt(2).highlighted && !rowAt(1).highlighted)
            keyClick(Qt.Key_Delete)
            compare(sheets.stored(), ["|b", "|d"])

            mouseClick(rowAt(1), 10, 10, Qt.RightButton)
            const menu = item("snippetRowMenu", rowAt(1))
            tryVerify(() => menu.opened)
            const del = menu.itemAt(0)
            compare(del.text, "Delete")
            del.triggered()
            compare(sheets.stored(), ["|b"])
        }

        function test_doneClosesTheSheet() {
            open([])
            let closed = 0
            controller.closed.connect(() => ++closed)
            mouseClick(item("snippetsDoneButton"))
            compare(closed, 1)
        }
    }
}
