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
            property string fileName
            property url currentFolder
            property int opened: 0
            signal accepted()
            signal rejected()
            function open() { opened += 1 }
        }
    }
    Component {
        id: savePanelComponent
        Health.SavePanel {}
    }
    Component {
        id: realSaveSheet
        Health.FilesSheet {
            width: 640
            height: 500
            filePicker: pickerStandIn
        }
    }
    Component {
        id: realPickSheet
        Health.FilesSheet {
            width: 640
            height: 500
            savePanel: saveStandIn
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
        // Every item named `name` under `from`, in the order of the visual tree.
        function all(from, name) {
            const out = []
            const walk = (it) => {
                if (it.objectName === name)
                    out.push(it)
                for (let i = 0; i < it.children.length; ++i)
                    walk(it.children[i])
            }
            walk(from)
            return out
        }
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
            // the body text's size, not a caption of it
            compare(body.font.pointSize, Qt.application.font.pointSize)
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

            // a new name: sent so that it never replaces a file
            files.reply("fs put -path '/home/dev/report.pdf' -new", '{"ok":true,"size":6}')
            mouseClick(header(view, "pageAction"))
            compare(picker.opened, 2)
            picker.selectedFile = files.writeFile("report.pdf", "%PDF-1")
            picker.accepted()
            tryCompare(part(view, "folderList"), "count", 2)
            compare(files.lastInput(), "%PDF-1")
            verify(!findChild(part(view, "folderList"), "folderNote").visible)

            // a short reply: its text under the rows, the list unchanged
            files.reply("fs put -path '/home/dev/b.txt' -new", '{"ok":true,"size":1}')
            mouseClick(header(view, "pageAction"))
            picker.selectedFile = files.writeFile("b.txt", "bb")
            picker.accepted()
            const note = findChild(part(view, "folderList"), "folderNote")
            tryCompare(note, "visible", true)
            compare(note.text, "The upload arrived incomplete.")
            compare(part(view, "folderList").count, 2)
        }

        function test_an_upload_asks_before_it_replaces_a_file_on_the_server() {
            files.fresh()
            files.reply("fs list -path '/home/dev'", files.listing([["a.txt", false, 1]]))
            const view = open("/home/dev", "dev")
            tryCompare(part(view, "folderList"), "count", 1)
            const picker = findChild(current(view), "pickerStandIn")
            const dialog = part(view, "replaceDialog")

            // listed already: asked before anything is sent; Cancel sends nothing
            mouseClick(header(view, "pageAction"))
            picker.selectedFile = files.writeFile("a.txt", "new bytes")
            picker.accepted()
            tryVerify(() => dialog.opened)
            compare(findChild(dialog.contentItem, "confirmTitle").text,
                    "a.txt is already in this folder on the server. Replace it?")
            compare(findChild(dialog.contentItem, "confirmDestructive").text, "Replace")
            mouseClick(findChild(dialog.contentItem, "confirmCancel"))
            tryVerify(() => !dialog.visible)
            compare(count("fs put"), 0)

            // Replace: the plain put that replaces
            files.reply("fs put -path '/home/dev/a.txt'", '{"ok":true,"size":9}')
            files.reply("fs list -path '/home/dev'", files.listing([["a.txt", false, 9]]))
            mouseClick(header(view, "pageAction"))
            picker.accepted()
            tryVerify(() => dialog.opened)
            mouseClick(findChild(dialog.contentItem, "confirmDestructive"))
            tryVerify(() => count("fs put") === 1)
            compare(files.lastInput(), "new bytes")
            compare(files.commands().filter(c => c.startsWith("fs put")), ["fs put -path '/home/dev/a.txt'"])

            // not listed yet, but there when the bytes arrive: asked then
            files.reply("fs put -path '/home/dev/b.txt' -new", '{"ok":false,"code":"exists","error":"a file of that name is already there"}')
            mouseClick(header(view, "pageAction"))
            picker.selectedFile = files.writeFile("b.txt", "bb")
            picker.accepted()
            tryVerify(() => dialog.opened)
            compare(findChild(dialog.contentItem, "confirmTitle").text,
                    "b.txt is already in this folder on the server. Replace it?")
            verify(!findChild(part(view, "folderList"), "folderNote").visible)
            // and the folder is listed again, so the row shows
            tryVerify(() => files.commands().filter(c => c.startsWith("fs list")).length === 3)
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
            compare(panel.fileName, "img.png")
            compare(panel.currentFolder, current(view).model.proposedFolder)
            panel.currentFolder = files.localUrl("")
            panel.fileName = "saved.png"
            panel.accepted()
            compare(files.contents(files.localUrl("saved.png")), "PNG\u0001")
            verify(!part(view, "fileProblem").visible)

            // cancelled: nothing written; a later press downloads again
            mouseClick(header(view, "pageAction"))
            tryCompare(panel, "opened", 2)
            panel.currentFolder = files.localUrl("")
            panel.fileName = "never.png"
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
            panel.currentFolder = files.localUrl("no/such/folder")
            panel.fileName = "x.png"
            panel.accepted()
            tryCompare(problem, "visible", true)
            verify(problem.text.startsWith("Could not save the file: "), problem.text)

            // while the bytes come: the progress line, and Stop ends it with nothing to save
            const progress = part(view, "downloadProgress")
            verify(!progress.visible)
            const closes = files.shellCloses()
            files.streamHolds("PNG")
            mouseClick(header(view, "pageAction"))
            tryCompare(progress, "visible", true)
            verify(!problem.visible)
            const line = findChild(progress, "downloadText")
            verify(line.text.startsWith("Downloading: "), line.text)
            verify(line.text.endsWith(" of 9 bytes"), line.text)
            compare(line.textFormat, Text.PlainText)
            compare(findChild(progress, "downloadBar").to, 9)
            const stop = findChild(progress, "downloadStop")
            compare(stop.text, "Stop")
            mouseClick(stop)
            tryCompare(progress, "visible", false)
            compare(files.shellCloses(), closes + 1)
            verify(!problem.visible)
            verify(!current(view).model.exporting)
            wait(50)
            compare(panel.opened, 3)
        }

        function test_the_save_panel_lists_the_folder_it_names_and_says_what_its_button_does() {
            files.fresh()
            const base = files.makeFolder("base")
            files.makeFolder("base/sub")
            files.writeFile("base/exists.txt", "old")
            const panel = createTemporaryObject(savePanelComponent, top, { currentFolder: base, fileName: "report.pdf" })
            let accepted = 0, rejected = 0
            panel.accepted.connect(() => accepted += 1)
            panel.rejected.connect(() => rejected += 1)
            panel.open()
            tryVerify(() => panel.opened)
            compare(findChild(panel, "panelTitle").text, "Download")
            compare(findChild(panel.contentItem, "panelPath").text, base.toString().replace("file://", ""))
            const list = findChild(panel.contentItem, "panelEntries")
            tryCompare(list, "count", 2)
            const names = () => all(list.contentItem, "panelEntryName").map(l => l.text)
            tryVerify(() => names().length === 2)
            compare(names(), ["sub", "exists.txt"])
            const accept = findChild(panel.contentItem, "panelAccept")
            const note = findChild(panel.contentItem, "panelNote")
            compare(findChild(panel.contentItem, "panelName").text, "report.pdf")
            compare(accept.text, "Save")
            verify(accept.enabled)
            verify(!note.visible)

            // a name that is there: the button says Replace
            panel.fileName = "exists.txt"
            compare(accept.text, "Replace")
            verify(note.visible)
            compare(note.text, "A file of that name is already in this folder. Replace writes over it.")
            for (const bad of [["", "Enter a name for the file."], ["a/b", "A file name cannot contain a slash."],
                               ["sub", "A folder of that name is here. Choose another name."]]) {
                panel.fileName = bad[0]
                verify(!accept.enabled, bad[0])
                compare(note.text, bad[1])
            }

            // into a folder and back up, by the rows and by Up
            panel.fileName = "report.pdf"
            const subRow = () => all(list.contentItem, "panelEntry").find(e => e.fileName === "sub")
            tryVerify(() => subRow() !== undefined)
            mouseClick(subRow())
            tryCompare(findChild(panel.contentItem, "panelPath"), "text", base.toString().replace("file://", "") + "/sub")
            tryCompare(list, "count", 0)
            mouseClick(findChild(panel.contentItem, "panelUp"))
            tryCompare(list, "count", 2)
            tryVerify(() => subRow() !== undefined)
            mouseClick(subRow())
            tryCompare(list, "count", 0)
            mouseClick(accept)
            compare([accepted, rejected], [1, 0])
            verify(!panel.visible)
            compare(panel.currentFolder, files.localUrl("base/sub"))
            compare(panel.fileName, "report.pdf")
            // choosing made nothing
            compare(files.namesIn(base), ["exists.txt", "sub"])
            compare(files.namesIn(files.localUrl("base/sub")), [])

            panel.open()
            tryVerify(() => panel.opened)
            mouseClick(findChild(panel.contentItem, "panelCancel"))
            compare([accepted, rejected], [1, 1])
        }

        function test_a_download_goes_to_the_folder_and_name_chosen() {
            files.fresh()
            files.reply("fs list -path '/d'", files.listing([["img.png", false, 9]]))
            files.reply("fs read -path '/d/img.png'", '{"ok":true,"kind":"binary","size":9}')
            const sheet = files.make("/d", "d")
            const view = createTemporaryObject(realSaveSheet, top, { sheet: sheet })
            tryCompare(part(view, "folderList"), "count", 1)
            mouseClick(rowsOf(view)[0])
            tryCompare(view.stack, "busy", false)
            tryVerify(() => part(view, "fileNote").visible)
            files.streamPlays("PNG\u0001", 0)
            mouseClick(header(view, "pageAction"))
            const panel = findChild(current(view), "savePanel")
            tryVerify(() => panel !== null && panel.opened)
            compare(panel.currentFolder, current(view).model.proposedFolder)
            compare(findChild(panel.contentItem, "panelName").text, "img.png")
            const target = files.makeFolder("chosen")
            panel.currentFolder = target
            panel.fileName = "renamed.png"
            mouseClick(findChild(panel.contentItem, "panelAccept"))
            tryVerify(() => files.contents(files.localUrl("chosen/renamed.png")) === "PNG\u0001")
            compare(files.namesIn(target), ["renamed.png"])
            verify(!part(view, "fileProblem").visible)
        }

        // The rows of one of the app's file panels, top to bottom.
        function panelRows(panel) {
            const list = findChild(panel.contentItem, "panelEntries")
            return all(list.contentItem, "panelEntry").sort((a, b) => a.y - b.y)
        }
        function panelRow(panel, name) { return panelRows(panel).find(r => r.text === name) }

        // The page's own save panel, made before a download offers its folder: it names the
        // folder it lists (HOME here, no downloads folder being there), a folder made while it
        // shows appears, and a click on that folder's row opens it; the download goes there.
        function test_the_download_panel_lists_the_folder_it_names_and_opens_a_new_folder() {
            files.fresh()
            files.writeFile("home/old.txt", "o")
            files.makeFolder("home/Projects")
            files.reply("fs list -path '/d'", files.listing([["img.png", false, 9]]))
            files.reply("fs read -path '/d/img.png'", '{"ok":true,"kind":"binary","size":9}')
            const sheet = files.make("/d", "d")
            const view = createTemporaryObject(realSaveSheet, top, { sheet: sheet })
            tryCompare(part(view, "folderList"), "count", 1)
            mouseClick(rowsOf(view)[0])
            tryCompare(view.stack, "busy", false)
            tryVerify(() => part(view, "fileNote").visible)
            files.streamPlays("PNG\u0001", 0)
            mouseClick(header(view, "pageAction"))
            const panel = findChild(current(view), "savePanel")
            tryVerify(() => panel !== null && panel.opened)
            const home = files.localUrl("home")
            compare(current(view).model.proposedFolder, home)
            compare(findChild(panel.contentItem, "panelPath").text, home.toString().replace("file://", ""))
            tryVerify(() => panelRows(panel).length === 2)
            compare(panelRows(panel).map(r => r.text), ["Projects", "old.txt"])

            files.makeFolder("home/fresh")
            tryVerify(() => panelRow(panel, "fresh") !== undefined, 5000)
            mouseClick(panelRow(panel, "fresh"))
            compare(findChild(panel.contentItem, "panelPath").text, files.localUrl("home/fresh").toString().replace("file://", ""))
            tryVerify(() => panelRows(panel).length === 0)
            verify(findChild(panel.contentItem, "panelEmpty").visible)
            mouseClick(findChild(panel.contentItem, "panelAccept"))
            tryVerify(() => files.contents(files.localUrl("home/fresh/img.png")) === "PNG\u0001")
            verify(!part(view, "fileProblem").visible)
        }

        // "Upload" opens the app's file panel; the file clicked in it goes to the server.
        function test_the_upload_panel_sends_the_file_clicked() {
            files.fresh()
            files.writeFile("home/report.pdf", "%PDF-1")
            files.writeFile("home/other.txt", "x")
            files.reply("fs list -path '/home/dev'", files.listing([]))
            files.reply("fs put -path '/home/dev/report.pdf' -new", '{"ok":true,"size":6}')
            const view = createTemporaryObject(realPickSheet, top, { sheet: files.make("/home/dev", "dev") })
            tryVerify(() => part(view, "emptyFolder").visible)
            mouseClick(header(view, "pageAction"))
            const panel = findChild(current(view), "uploadPanel")
            tryVerify(() => panel !== null && panel.opened)
            compare(panel.mode, "openFile")
            compare(findChild(panel, "panelTitle").text, "Upload")
            tryVerify(() => panelRows(panel).length === 2)
            mouseClick(panelRow(panel, "report.pdf"))
            const open = findChild(panel.contentItem, "panelAccept")
            compare(open.text, "Open")
            mouseClick(open)
            tryVerify(() => count("fs put") === 1)
            compare(files.lastInput(), "%PDF-1")

            // a cancelled panel sends nothing
            mouseClick(header(view, "pageAction"))
            tryVerify(() => panel.opened)
            mouseClick(findChild(panel.contentItem, "panelCancel"))
            tryVerify(() => !panel.visible)
            compare(current(view).model.picking, false)
            compare(count("fs put"), 1)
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
