import QtQuick
import QtQuick.Controls
import QtTest
import "qrc:/velmora/health" as Health
import "qrc:/velmora/health/SheetStyle.js" as Style

Item {
    id: top
    width: 700
    height: 600

    // Recording stand-ins for the file picker and the save dialog.
    Component {
        id: pickerStandIn
        Item {
            objectName: "pickerStandIn"
            property url selectedFile
            property url currentFolder
            property int opened: 0
            signal accepted()
            signal rejected()
            function open() { opened += 1 }
        }
    }
    Component {
        id: saveStandIn
        Item {
            objectName: "saveStandIn"
            property url selectedFile
            property url currentFolder
            property int opened: 0
            signal accepted()
            signal rejected()
            function open() { opened += 1 }
        }
    }
    Component {
        id: sheetComponent
        Health.FilesSheet {
            width: 640
            height: 500
            filePicker: pickerStandIn
            savePanel: saveStandIn
        }
    }

    TestCase {
        id: tc
        name: "FilesSheet"
        when: windowShown

        // Each test starts with files.fresh(), then scripts its replies, then opens.
        function open(root, title) {
            const sheet = files.make(root, title)
            const view = createTemporaryObject(sheetComponent, top, { sheet: sheet })
            verify(view !== null)
            return view
        }
        function current(view) { return view.stack.currentItem }
        function part(view, name) { return findChild(current(view), name) }
        function header(view, name) { return findChild(view.header, name) }
        function rowsOf(view) {
            const list = part(view, "folderList")
            const out = []
            for (let i = 0; i < list.count; ++i) {
                list.positionViewAtIndex(i, ListView.Contain)
                out.push(list.itemAtIndex(i))
            }
            return out
        }
        function count(prefix) { return files.commands().filter((c) => c.startsWith(prefix)).length }

        function test_first_page_states_and_rows() {
            files.fresh()
            const gate = files.late("fs list -path '/srv/it'\\''s'",
                                    files.listing([["src", true, 4096], ["<b>a</b>\n\u202Ename.txt", false, 600000]], true))
            const view = open("/srv/it's", "api")
            verify(view.implicitWidth >= 620 && view.implicitHeight >= 480)
            compare(header(view, "sheetTitle").text, "api")
            verify(header(view, "sheetDone").visible)
            verify(!header(view, "filesBack").visible)
            compare(header(view, "pageAction").text, "Upload")
            compare(header(view, "pageAction").symbol, "square.and.arrow.up")
            // before any listing: the spinner
            tryVerify(() => files.waiting(gate))
            verify(part(view, "folderSpinner").visible)
            verify(!part(view, "couldNotOpen").visible)
            files.open(gate)

            tryVerify(() => part(view, "folderList").visible)
            verify(!part(view, "folderSpinner").visible)
            verify(!part(view, "emptyFolder").visible)
            const rows = rowsOf(view)
            compare(rows.length, 2)
            compare(findChild(rows[0], "rowSymbol").name, "folder.fill")
            compare(findChild(rows[0], "rowSymbol").color, Style.color("accent", rows[0].palette))
            verify(!findChild(rows[0], "rowSize").visible)
            compare(findChild(rows[1], "rowSymbol").name, "doc.text")
            compare(findChild(rows[1], "rowSymbol").color, Style.color("secondary", rows[1].palette))
            const size = findChild(rows[1], "rowSize")
            verify(size.visible)
            compare(size.text, "600 KB")
            // outside text: plain, on one line, shortened in the middle
            const name = findChild(rows[1], "rowName")
            compare(name.text, "<b>a</b> \u202Ename.txt")
            compare(name.textFormat, Text.PlainText)
            compare(name.maximumLineCount, 1)
            compare(name.elide, Text.ElideMiddle)
            compare(name.lineCount, 1)
            const note = findChild(part(view, "folderList"), "folderNote")
            verify(note.visible)
            compare(note.text, "This folder is very large. Only the first part is shown.")
            verify(note.font.pointSize < name.font.pointSize)
        }

        function test_empty_and_failed_folders() {
            files.fresh()
            files.reply("fs list -path '/empty'", files.listing([]))
            const empty = open("/empty", "Empty")
            tryVerify(() => part(empty, "emptyFolder").visible)
            compare(findChild(part(empty, "emptyFolder"), "emptyTitle").text, "Empty folder")
            compare(findChild(part(empty, "emptyFolder"), "emptySymbol").name, "folder")
            verify(part(empty, "folderList").visible)

            files.reply("fs list -path '/gone'", files.failureLine("cannot open this folder"))
            const gone = open("/gone", "Gone")
            tryVerify(() => part(gone, "couldNotOpen").visible)
            const panel = part(gone, "couldNotOpen")
            compare(findChild(panel, "emptyTitle").text, "Could not open")
            compare(findChild(panel, "emptySymbol").name, "exclamationmark.triangle")
            compare(findChild(panel, "emptyDescription").text, "cannot open this folder")
            verify(!part(gone, "folderList").visible)
            verify(!part(gone, "folderSpinner").visible)
        }

        function test_rows_push_folders_and_files_and_back_lists_again() {
            files.fresh()
            files.reply("fs list -path '/'", files.listing([["etc", true, 4096], ["notes.txt", false, 5]]))
            files.reply("fs list -path '/etc'", files.listing([["hosts", false, 20]]))
            files.reply("fs read -path '/notes.txt'", '{"ok":true,"kind":"text","size":5,"text":"hello"}')
            const view = open("/", "Home")
            tryCompare(part(view, "folderList"), "count", 2)

            mouseClick(rowsOf(view)[0])
            tryCompare(view.stack, "depth", 2)
            tryCompare(view.stack, "busy", false)
            compare(header(view, "sheetTitle").text, "etc")
            verify(header(view, "filesBack").visible)
            verify(!header(view, "sheetDone").visible)
            compare(header(view, "pageAction").text, "Upload")
            tryCompare(part(view, "folderList"), "count", 1)
            verify(files.commands().indexOf("fs list -path '/etc'") >= 0)

            mouseClick(header(view, "filesBack"))
            tryCompare(view.stack, "depth", 1)
            tryCompare(view.stack, "busy", false)
            tryCompare(header(view, "sheetTitle"), "text", "Home")
            verify(header(view, "sheetDone").visible)
            // the first page lists again as it comes back into view
            tryVerify(() => files.commands().filter((c) => c === "fs list -path '/'").length === 2)

            mouseClick(rowsOf(view)[1])
            tryCompare(view.stack, "depth", 2)
            tryCompare(view.stack, "busy", false)
            compare(header(view, "sheetTitle").text, "notes.txt")
            compare(header(view, "pageAction").text, "Download")
            compare(header(view, "pageAction").symbol, "square.and.arrow.down")
            tryVerify(() => part(view, "fileScroller").visible)
            const body = part(view, "fileText")
            compare(body.text, "hello")
            compare(body.textFormat, TextEdit.PlainText)
            verify(body.selectByMouse)
            verify(body.readOnly)
            compare(body.padding, 10)
            compare(body.font.family, "monospace")
            compare(part(view, "fileScroller").ScrollBar.horizontal.policy, ScrollBar.AlwaysOn)
        }

        function test_upload_through_the_picker() {
            files.fresh()
            // the first listing, then the one after the upload that arrives whole
            files.reply("fs list -path '/home/dev'", files.listing([["a", false, 1]]))
            files.reply("fs list -path '/home/dev'", files.listing([["a", false, 1], ["report.pdf", false, 6]]))
            const view = open("/home/dev", "dev")
            tryCompare(part(view, "folderList"), "count", 1)
            const picker = findChild(current(view), "pickerStandIn")
            verify(picker !== null)

            // a cancelled picker changes nothing
            mouseClick(header(view, "pageAction"))
            compare(picker.opened, 1)
            compare(current(view).model.picking, true)
            picker.rejected()
            compare(current(view).model.picking, false)
            compare(count("fs put"), 0)
            compare(part(view, "folderList").count, 1)

            files.reply("fs put -path '/home/dev/report.pdf'", '{"ok":true,"size":6}')
            mouseClick(header(view, "pageAction"))
            compare(picker.opened, 2)
            picker.selectedFile = files.writeFile("report.pdf", "%PDF-1")
            picker.accepted()
            tryCompare(part(view, "folderList"), "count", 2)
            compare(files.lastInput(), "%PDF-1")
            verify(!findChild(part(view, "folderList"), "folderNote").visible)

            // a short reply: its text under the rows, the list unchanged
            files.reply("fs put -path '/home/dev/b.txt'", '{"ok":true,"size":1}')
            mouseClick(header(view, "pageAction"))
            picker.selectedFile = files.writeFile("b.txt", "bb")
            picker.accepted()
            const note = findChild(part(view, "folderList"), "folderNote")
            tryCompare(note, "visible", true)
            compare(note.text, "The upload arrived incomplete.")
            compare(part(view, "folderList").count, 2)
        }

        function test_file_page_notes_download_and_save() {
            files.fresh()
            files.reply("fs list -path '/d'", files.listing([["img.png", false, 9], ["big.log", false, 600000]]))
            files.reply("fs read -path '/d/img.png'", '{"ok":true,"kind":"binary","size":9}')
            const view = open("/d", "d")
            tryCompare(part(view, "folderList"), "count", 2)
            mouseClick(rowsOf(view)[0])
            tryCompare(view.stack, "busy", false)
            tryVerify(() => part(view, "fileNote").visible)
            compare(findChild(part(view, "fileNote"), "emptyTitle").text, "Not a text file.")
            compare(findChild(part(view, "fileNote"), "emptySymbol").name, "doc")
            verify(!findChild(part(view, "fileNote"), "emptyDescription").visible)
            verify(!part(view, "fileScroller").visible)

            const panel = findChild(current(view), "saveStandIn")
            files.streamPlays("PNG\u0001", 0)
            mouseClick(header(view, "pageAction"))
            tryCompare(panel, "opened", 1)
            verify(String(panel.selectedFile).endsWith("/img.png"))
            panel.selectedFile = files.localUrl("saved.png")
            panel.accepted()
            compare(files.contents(files.localUrl("saved.png")), "PNG\u0001")
            verify(!part(view, "fileProblem").visible)

            // cancelled: nothing written; a later press downloads again
            mouseClick(header(view, "pageAction"))
            tryCompare(panel, "opened", 2)
            panel.selectedFile = files.localUrl("never.png")
            panel.rejected()
            compare(files.contents(files.localUrl("never.png")), "<none>")
            verify(!current(view).model.exporting)

            // a failed download and a failed save: the red line at the top
            files.streamPlays("", 1)
            mouseClick(header(view, "pageAction"))
            const problem = part(view, "fileProblem")
            tryCompare(problem, "visible", true)
            compare(problem.text, "Could not download this file.")
            compare(problem.color, Qt.color(Style.red))
            compare(problem.textFormat, Text.PlainText)
            compare(panel.opened, 2)
            files.streamPlays("x", 0)
            mouseClick(header(view, "pageAction"))
            tryCompare(panel, "opened", 3)
            verify(!problem.visible)
            panel.selectedFile = files.localUrl("no/such/folder/x.png")
            panel.accepted()
            tryCompare(problem, "visible", true)
            verify(problem.text.startsWith("Could not save the file: "), problem.text)
        }

        function test_large_file_and_the_problem_line_over_the_text() {
            files.fresh()
            files.reply("fs list -path '/d'", files.listing([["big.log", false, 600000], ["t.txt", false, 2]]))
            files.reply("fs read -path '/d/big.log'", '{"ok":true,"kind":"large","size":600000}')
            files.reply("fs read -path '/d/t.txt'", '{"ok":true,"kind":"text","size":2,"text":"<i>hi</i>"}')
            const view = open("/d", "d")
            tryCompare(part(view, "folderList"), "count", 2)
            mouseClick(rowsOf(view)[0])
            tryCompare(view.stack, "busy", false)
            tryVerify(() => part(view, "fileNote").visible)
            compare(findChild(part(view, "fileNote"), "emptyTitle").text, "Too large to show here (600 KB).")
            mouseClick(header(view, "filesBack"))
            tryCompare(view.stack, "depth", 1)
            tryCompare(view.stack, "busy", false)
            mouseClick(rowsOf(view)[1])
            tryCompare(view.stack, "busy", false)
            tryVerify(() => part(view, "fileScroller").visible)
            compare(part(view, "fileText").text, "<i>hi</i>")
            files.streamPlays("", 1)
            mouseClick(header(view, "pageAction"))
            tryCompare(part(view, "fileProblem"), "visible", true)
            verify(part(view, "fileScroller").visible, "the text stays under the line")
        }

        function test_done_closes_the_sheet() {
            files.fresh()
            files.reply("fs list -path '/'", files.listing([]))
            const view = open("/", "Home")
            let closed = 0
            view.sheet.closed.connect(() => closed += 1)
            mouseClick(header(view, "sheetDone"))
            compare(closed, 1)
        }
    }
}
