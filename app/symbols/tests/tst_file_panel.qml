import QtQuick
import QtQuick.Controls
import QtTest
import "qrc:/velmora/symbols" as Symbols
import "qrc:/velmora/symbols/Contrast.js" as Contrast

Item {
    id: top
    width: 800
    height: 600

    Component {
        id: panelComponent
        Symbols.FilePanel {
            property int accepts: 0
            property int rejects: 0
            onAccepted: accepts += 1
            onRejected: rejects += 1
        }
    }

    TestCase {
        id: tc
        name: "FilePanel"
        when: windowShown

        function init() { disk.fresh() }

        function part(panel, name) { return findChild(panel.contentItem, name) }
        function rows(panel) {
            const list = part(panel, "panelEntries")
            const out = []
            const kids = list.contentItem.children
            for (let i = 0; i < kids.length; ++i)
                if (kids[i].objectName === "panelEntry" && kids[i].visible)
                    out.push(kids[i])
            return out.sort((a, b) => a.y - b.y)
        }
        function names(panel) { return rows(panel).map(r => r.text) }
        function row(panel, name) { return rows(panel).find(r => r.text === name) }
        function shownPath(panel) { return part(panel, "panelPath").text }
        function pathOf(url) { return decodeURIComponent(String(url).replace(/^file:\/\//, "")) }

        // A folder of two folders and three files, the panel open on it.
        function typeText(text) {
            for (const ch of text)
                keyClick(ch)
        }
        function openOn(props, count) {
            const base = disk.makeFolder("base")
            disk.makeFolder("base/sub")
            disk.makeFolder("base/Other")
            disk.writeFile("base/b.txt", "b")
            disk.writeFile("base/a.txt", "a")
            disk.writeFile("base/pic.png", "p")
            disk.writeFile("base/sub/inner.txt", "i")
            const panel = createTemporaryObject(panelComponent, top, Object.assign({ currentFolder: base }, props))
            panel.open()
            tryVerify(() => panel.opened)
            tryVerify(() => rows(panel).length === (count ?? 5))
            return panel
        }

        // Each mode by clicks on its rows and its button: what it is called, what its
        // button says, and what accepting gives.
        function test_each_mode_by_clicks_data() {
            return [
                { tag: "one file", mode: "openFile", title: "Open", button: "Open", click: ["a.txt", "b.txt"],
                  files: ["base/b.txt"] },
                { tag: "several files", mode: "openFiles", title: "Open", button: "Open",
                  click: ["pic.png", "a.txt", "b.txt", "pic.png"], files: ["base/a.txt", "base/b.txt"] },
                { tag: "a folder", mode: "folder", title: "Choose a Folder", button: "Choose", click: ["a.txt", "sub"],
                  files: [], folder: "base/sub" },
                { tag: "save", mode: "save", title: "Save", button: "Save", click: [], name: "new.txt",
                  files: ["base/new.txt"] },
                { tag: "save over a file", mode: "save", title: "Save", button: "Replace", click: ["a.txt"],
                  files: ["base/a.txt"] },
            ]
        }
        function test_each_mode_by_clicks(data) {
            const panel = openOn({ mode: data.mode, fileName: data.name ?? "" })
            compare(findChild(panel, "panelTitle").text, data.title)
            compare(part(panel, "panelName").visible, data.mode === "save")
            for (const n of data.click) {
                verify(row(panel, n) !== undefined, n)
                mouseClick(row(panel, n))
            }
            const accept = part(panel, "panelAccept")
            tryCompare(accept, "text", data.button)
            verify(accept.enabled)
            mouseClick(accept)
            compare([panel.accepts, panel.rejects], [1, 0])
            verify(!panel.visible)
            compare(panel.selectedFiles.map(String), data.files.map(f => String(disk.localUrl(f))))
            compare(String(panel.selectedFile), data.files.length > 0 ? String(disk.localUrl(data.files[0])) : "")
            if (data.folder !== undefined)
                compare(panel.selectedFolder, disk.localUrl(data.folder))
            // nothing was made or changed on disk
            compare(disk.namesIn(disk.localUrl("base")), ["Other", "a.txt", "b.txt", "pic.png", "sub"])
        }

        function test_nothing_chosen_nothing_to_open() {
            const panel = openOn({ mode: "openFiles" })
            const accept = part(panel, "panelAccept")
            verify(!accept.enabled)
            mouseClick(row(panel, "a.txt"))
            verify(accept.enabled)
            mouseClick(row(panel, "a.txt"))
            verify(!accept.enabled, "a second click takes the file out again")
            mouseClick(row(panel, "a.txt"))
            mouseClick(row(panel, "sub"))
            compare(names(panel), ["inner.txt"])
            verify(!accept.enabled, "a folder opened starts with nothing picked")
            mouseClick(part(panel, "panelCancel"))
            compare([panel.accepts, panel.rejects], [0, 1])
            compare(panel.selectedFiles.length, 0)
        }

        function test_rows_list_folders_first_and_keep_to_the_filters() {
            let panel = openOn({})
            compare(names(panel), ["Other", "sub", "a.txt", "b.txt", "pic.png"])
            panel.close()
            panel = openOn({ nameFilters: ["Images (*.png *.jpg)"] }, 3)
            compare(names(panel), ["Other", "sub", "pic.png"])
            // hidden entries only when asked for
            panel.close()
            disk.writeFile("base/.hidden", "h")
            panel = openOn({})
            verify(row(panel, ".hidden") === undefined)
            verify(!part(panel, "panelHidden").checked)
            mouseClick(part(panel, "panelHidden"))
            tryVerify(() => row(panel, ".hidden") !== undefined)
        }

        // A panel made before its folder is known (as a page's loader makes it) and given the
        // folder later names the folder it lists; a folder made while it shows appears, and a
        // click on its row opens it.
        function test_the_folder_named_is_the_folder_listed() {
            const panel = createTemporaryObject(panelComponent, top, { mode: "save" })
            const base = disk.makeFolder("late")
            disk.writeFile("late/one.txt", "1")
            panel.currentFolder = base
            panel.fileName = "report.pdf"
            panel.open()
            tryVerify(() => panel.opened)
            compare(shownPath(panel), pathOf(base))
            tryCompare(panel, "folderPath", pathOf(base))
            compare(names(panel), ["one.txt"])

            disk.makeFolder("late/fresh")
            disk.writeFile("late/fresh/inside.txt", "x")
            tryVerify(() => row(panel, "fresh") !== undefined, 5000, "a folder made while the panel shows appears")
            mouseClick(row(panel, "fresh"))
            compare(shownPath(panel), pathOf(disk.localUrl("late/fresh")))
            compare(panel.currentFolder, disk.localUrl("late/fresh"))
            tryVerify(() => names(panel).join() === "inside.txt")
            mouseClick(part(panel, "panelAccept"))
            compare(panel.selectedFile, disk.localUrl("late/fresh/report.pdf"))
            compare(panel.currentFolder, disk.localUrl("late/fresh"))
        }

        function test_without_a_folder_it_opens_at_home() {
            disk.writeFile("home/notes.txt", "n")
            const panel = createTemporaryObject(panelComponent, top, {})
            panel.open()
            tryVerify(() => panel.opened)
            compare(shownPath(panel), pathOf(disk.localUrl("home")))
            compare(names(panel), ["notes.txt"])
        }

        function test_up_and_the_path_field() {
            const panel = openOn({ mode: "folder" })
            mouseClick(row(panel, "sub"))
            compare(shownPath(panel), pathOf(disk.localUrl("base/sub")))
            compare(names(panel), ["inner.txt"])
            mouseClick(part(panel, "panelUp"))
            compare(shownPath(panel), pathOf(disk.localUrl("base")))
            compare(names(panel), ["Other", "sub", "a.txt", "b.txt", "pic.png"])

            const field = part(panel, "panelPath")
            // a typed path that is no folder says so and lists what it listed
            mouseClick(field)
            field.selectAll()
            keyClick(Qt.Key_Delete)
            typeText(pathOf(disk.localUrl("base/a.txt")))
            keyClick(Qt.Key_Return)
            compare(part(panel, "panelPathProblem").text, "There is no folder at " + pathOf(disk.localUrl("base/a.txt")) + ".")
            compare(panel.folderPath, pathOf(disk.localUrl("base")))
            compare(names(panel).length, 5)
            // a relative one goes under the folder listed
            field.selectAll()
            keyClick(Qt.Key_Delete)
            typeText("Other")
            keyClick(Qt.Key_Return)
            compare(shownPath(panel), pathOf(disk.localUrl("base/Other")))
            verify(!part(panel, "panelPathProblem").visible)
            compare(names(panel), [])
            verify(part(panel, "panelEmpty").visible)
            compare(part(panel, "panelEmpty").text, "Empty folder")
        }

        // The keys: Down and Enter open a folder, Backspace and Alt+Up go up, Enter on a
        // file opens it, Escape cancels.
        function test_keyboard() {
            let panel = openOn({ mode: "openFile" })
            verify(part(panel, "panelEntries").activeFocus)
            keyClick(Qt.Key_Down)                  // Other, then sub
            keyClick(Qt.Key_Return)
            compare(shownPath(panel), pathOf(disk.localUrl("base/sub")))
            compare(panel.selectedFiles.length, 0)
            keyClick(Qt.Key_Backspace)
            compare(shownPath(panel), pathOf(disk.localUrl("base")))
            keyClick(Qt.Key_Down)
            keyClick(Qt.Key_Return)
            keyClick(Qt.Key_Up, Qt.AltModifier)
            compare(shownPath(panel), pathOf(disk.localUrl("base")))
            for (let i = 0; i < 3; ++i)
                keyClick(Qt.Key_Down)          // Other, sub, a.txt, b.txt
            keyClick(Qt.Key_Return)
            compare([panel.accepts, panel.rejects], [1, 0])
            compare(panel.selectedFile, disk.localUrl("base/b.txt"))

            panel = openOn({ mode: "openFile" })
            keyClick(Qt.Key_Down)
            keyClick(Qt.Key_Down)
            keyClick(Qt.Key_Escape)
            tryCompare(panel, "visible", false)
            compare([panel.accepts, panel.rejects], [0, 1])
            compare(panel.selectedFiles.length, 0)
        }

        // The save mode's name: its problems keep the button off; a click on a file takes
        // its name.
        function test_save_names() {
            const panel = openOn({ mode: "save", fileName: "new.txt" })
            verify(part(panel, "panelName").activeFocus)
            const accept = part(panel, "panelAccept")
            const note = part(panel, "panelNote")
            for (const bad of [["", "Enter a name for the file."], ["a/b", "A file name cannot contain a slash."],
                               ["sub", "A folder of that name is here. Choose another name."]]) {
                panel.fileName = bad[0]
                verify(!accept.enabled, bad[0])
                compare(note.text, bad[1])
            }
            mouseClick(row(panel, "b.txt"))
            compare(part(panel, "panelName").text, "b.txt")
            compare(accept.text, "Replace")
            compare(note.text, "A file of that name is already in this folder. Replace writes over it.")
            // a hidden file is there too, though not listed; a name is only a name
            disk.writeFile("base/.profile", "p")
            panel.fileName = ".profile"
            compare(accept.text, "Replace")
            for (const odd of ["~", "~root", "$HOME", "file:"]) {
                panel.fileName = odd
                compare(accept.text, "Save")
                compare(panel.selectedFile, disk.localUrl("base/" + odd), odd)
            }
        }

        // Every look: the panel is opaque, and each text in it, the selected row's above
        // all, reads at 4.5:1 on what lies behind it.
        function test_every_look_keeps_the_rows_readable_data() {
            return [
                { tag: "light", window: "#efefef", base: "#ffffff", text: "#000000", highlight: "#308cc6", highlightedText: "#ffffff", placeholder: "#a0a0a0", mid: "#b8b8b8" },
                { tag: "light, pale highlight", window: "#f6f5f4", base: "#ffffff", text: "#2e3436", highlight: Qt.tint("#ffffff", "#263584e4"), highlightedText: "#ffffff", placeholder: "#c0c0c0", mid: "#c0bdb8" },
                { tag: "dark", window: "#353535", base: "#2a2a2a", text: "#ffffff", highlight: "#2a82da", highlightedText: "#ffffff", placeholder: "#7f7f7f", mid: "#606060" },
                { tag: "darker", window: "#1e1e1e", base: "#151515", text: "#eff0f1", highlight: "#3daee9", highlightedText: "#fcfcfc", placeholder: "#5a5a5a", mid: "#404040" },
                { tag: "dark, dark text on highlight", window: "#2b2b2b", base: "#202020", text: "#dddddd", highlight: "#99c1f1", highlightedText: "#202020", placeholder: "#606060", mid: "#505050" },
            ]
        }
        function test_every_look_keeps_the_rows_readable(data) {
            disk.makeFolder("look/folder")
            disk.writeFile("look/file.txt", "f")
            disk.writeFile("look/other.txt", "o")
            const panel = createTemporaryObject(panelComponent, top)
            for (const c of ["window", "base", "text", "highlight", "highlightedText", "mid"])
                panel.palette[c] = data[c]
            panel.palette.windowText = data.text
            panel.palette.buttonText = data.text
            panel.palette.placeholderText = data.placeholder
            panel.currentFolder = disk.localUrl("look")
            panel.open()
            tryVerify(() => panel.opened)
            tryVerify(() => rows(panel).length === 3)
            mouseClick(row(panel, "file.txt"))
            const selected = row(panel, "file.txt")
            verify(selected.selected)
            const readable = (fg, bg, what) => {
                compare(bg.a, 1, what + ": opaque ground")
                const r = Contrast.ratio(fg, bg)
                verify(r >= 4.5, what + ": " + fg + " on " + bg + " is " + r.toFixed(2) + ":1")
            }
            const selectedName = findChild(selected, "panelEntryName")
            readable(selectedName.color, selected.background.color, "selected row")
            readable(findChild(row(panel, "other.txt"), "panelEntryName").color, row(panel, "other.txt").background.color, "file row")
            readable(findChild(row(panel, "folder"), "panelEntryName").color, row(panel, "folder").background.color, "folder row")
            readable(findChild(panel, "panelTitle").color, panel.background.color, "title")
            // rows that cannot be picked are dimmed, still readable
            panel.mode = "folder"
            readable(findChild(row(panel, "other.txt"), "panelEntryName").color, row(panel, "other.txt").background.color, "dimmed row")
            const empty = part(panel, "panelEmpty")
            readable(empty.color, panel.rowGround, "empty note")
            panel.mode = "save"
            panel.fileName = ""
            readable(part(panel, "panelNote").color, panel.background.color, "name problem")
            panel.fileName = "other.txt"
            readable(part(panel, "panelNote").color, panel.background.color, "replace note")
        }

        // VL_SHOTS=<folder>: a picture of the panel in a light and a dark look.
        function test_pictures() {
            const folder = disk.shotsFolder()
            if (folder === "")
                skip("VL_SHOTS is not set")
            disk.makeFolder("shot/Documents")
            disk.makeFolder("shot/Pictures")
            disk.writeFile("shot/notes.txt", "n")
            disk.writeFile("shot/report.pdf", "r")
            disk.writeFile("shot/id_ed25519", "k")
            for (const look of [["light", "#efefef", "#ffffff", "#000000", "#308cc6", "#ffffff"],
                                ["dark", "#353535", "#2a2a2a", "#ffffff", "#2a82da", "#ffffff"]]) {
                const panel = createTemporaryObject(panelComponent, top)
                for (const [c, v] of [["window", look[1]], ["base", look[2]], ["text", look[3]], ["windowText", look[3]],
                                      ["buttonText", look[3]], ["button", look[1]], ["highlight", look[4]],
                                      ["highlightedText", look[5]]])
                    panel.palette[c] = v
                panel.mode = "openFile"
                panel.currentFolder = disk.localUrl("shot")
                panel.open()
                tryVerify(() => panel.opened && rows(panel).length === 5)
                mouseClick(row(panel, "report.pdf"))
                wait(100)
                const shot = grabImage(top)
                shot.save(folder + "/file-panel-" + look[0] + ".png")
                panel.close()
            }
        }
    }
}
