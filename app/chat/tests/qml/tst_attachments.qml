import QtQuick
import QtQuick.Controls
import QtTest
import Velmora.Chat

Item {
    id: root
    width: 500
    height: 300

    Component {
        id: listComponent
        PendingAttachmentList {}
    }
    Component {
        id: buttonComponent
        AttachButton { x: 20; y: 20 }
    }
    // The button in a chat look: the palette the chat view gives its items.
    Component {
        id: lookComponent
        Item {
            id: look
            property string style: "standard"
            property string theme: "default"
            readonly property var ground: ChatLook.ground(style, theme, Styles.palette.window, Styles.palette.windowText)
            readonly property bool terminal: style === "terminal"
            width: 500
            height: 300
            palette.window: terminal ? ground.background : undefined
            palette.windowText: terminal ? ground.text : undefined
            palette.base: terminal ? ground.background : undefined
            palette.text: terminal ? ground.text : undefined
            palette.buttonText: terminal ? ground.text : undefined
            property alias button: lookButton
            AttachButton { id: lookButton; x: 20; y: 20 }
        }
    }
    Component {
        id: stripComponent
        PendingAttachments { x: 0; y: 100; width: 500; height: 40 }
    }

    TestCase {
        name: "Attachments"
        when: windowShown

        function chipsOf(strip) {
            // the repeater's items: a removed chip may linger among the row's children
            const chips = findChild(strip, "attachmentChips")
            const out = []
            for (let i = 0; i < chips.count; ++i) out.push(chips.itemAt(i))
            return out
        }

        function setUp() {
            const pending = createTemporaryObject(listComponent, root)
            const button = createTemporaryObject(buttonComponent, root, { pending: pending })
            const strip = createTemporaryObject(stripComponent, root, { pending: pending })
            return { pending: pending, button: button, strip: strip }
        }

        function test_button_and_its_menu() {
            const t = setUp()
            const button = t.button
            compare(button.symbol, "plus")
            compare(button.fill, Styles.withAlpha(Styles.secondary, 0.18))
            compare(button.tint, Styles.primary)
            compare(button.width, 36)
            compare(button.Accessible.name, "Attach")
            compare(button.Accessible.role, Accessible.ButtonMenu)

            const menu = findChild(button, "attachMenu")
            compare(menu.count, 2)
            const photo = menu.itemAt(0)
            const file = menu.itemAt(1)
            compare(photo.text, "Photo")
            compare(photo.symbol, "photo")
            compare(file.text, "File")
            compare(file.symbol, "doc")

            mouseClick(button)
            tryCompare(menu, "visible", true)
            const photoDialog = findChild(button, "photoDialog")
            compare(photoDialog.mode, "openFiles")
            compare(photoDialog.nameFilters[0], "Images (*.png *.jpg *.jpeg *.gif *.webp *.heic *.heif *.bmp)")
            photo.triggered()
            tryCompare(photoDialog, "visible", true)
            photoDialog.reject()
            tryCompare(photoDialog, "visible", false)

            const fileDialog = findChild(button, "fileDialog")
            compare(fileDialog.mode, "openFiles")
            verify(fileDialog.nameFilters.every((f) => f.endsWith("(*)")), JSON.stringify(fileDialog.nameFilters))
            file.triggered()
            tryCompare(fileDialog, "visible", true)
            fileDialog.reject()
            tryCompare(fileDialog, "visible", false)
            // cancelled pickers change nothing
            compare(t.pending.count, 0)
            compare(t.pending.loading, 0)
        }

        // A row of a file panel, scrolled into view.
        function panelRow(panel, name) {
            const list = findChild(panel.contentItem, "panelEntries")
            for (let i = 0; i < list.count; ++i) {
                list.positionViewAtIndex(i, ListView.Contain)
                const row = list.itemAtIndex(i)
                if (row && row.text === name)
                    return row
            }
            return null
        }
        function folderOf(url) { return String(url).replace(/\/[^/]*$/, "") }

        // Photos and files are picked by clicks in the app's file panel; the photo panel
        // lists images only.
        function test_photos_and_files_picked_by_clicks() {
            const t = setUp()
            const folder = folderOf(chatTest.writeFile("sea.png", "png"))
            chatTest.writeFile("hill.png", "png")
            chatTest.writeFile("plan.txt", "the plan")

            const photos = findChild(t.button, "photoDialog")
            photos.currentFolder = folder
            photos.open()
            tryCompare(photos, "opened", true)
            const photoList = findChild(photos.contentItem, "panelEntries")
            tryVerify(() => photoList.count >= 2)
            verify(panelRow(photos, "plan.txt") === null, "no text files among the photos")
            mouseClick(panelRow(photos, "sea.png"))
            mouseClick(panelRow(photos, "hill.png"))
            mouseClick(findChild(photos.contentItem, "panelAccept"))
            tryCompare(t.pending, "loading", 0)
            compare(t.pending.count, 2)
            tryCompare(photos, "visible", false)

            const files = findChild(t.button, "fileDialog")
            files.currentFolder = folder
            files.open()
            tryCompare(files, "opened", true)
            tryVerify(() => panelRow(files, "plan.txt") !== null)
            mouseClick(panelRow(files, "plan.txt"))
            mouseClick(findChild(files.contentItem, "panelAccept"))

            tryCompare(t.pending, "count", 3)
            tryCompare(t.pending, "loading", 0)
            const names = chipsOf(t.strip).map((c) => findChild(c, "attachmentName").text)
            verify(names.indexOf("plan.txt") >= 0, JSON.stringify(names))
        }

        // In every chat look the file panel lies opaque over the chat and its rows, the
        // selected one above all, read at 4.5:1.
        function test_the_file_panel_reads_in_every_look_data() {
            const rows = [{ tag: "standard", style: "standard", theme: "default" }]
            for (const th of TerminalLook.themes)
                rows.push({ tag: "terminal " + th.id, style: "terminal", theme: th.id })
            return rows
        }
        function test_the_file_panel_reads_in_every_look(data) {
            const folder = folderOf(chatTest.writeFile("look-a.txt", "a"))
            chatTest.writeFile("look-b.txt", "b")
            const look = createTemporaryObject(lookComponent, root, { style: data.style, theme: data.theme })
            const panel = findChild(look.button, "fileDialog")
            panel.currentFolder = folder
            panel.open()
            tryCompare(panel, "opened", true)
            tryVerify(() => panelRow(panel, "look-a.txt") !== null && panelRow(panel, "look-b.txt") !== null)
            mouseClick(panelRow(panel, "look-a.txt"))
            const readable = (row, what) => {
                const fg = findChild(row, "panelEntryName").color
                const bg = row.background.color
                compare(bg.a, 1, what + " opaque")
                const r = ChatLook.contrastRatio(fg, bg)
                verify(r >= 4.5, what + ": " + fg + " on " + bg + " is " + r.toFixed(2) + ":1")
            }
            verify(panelRow(panel, "look-a.txt").selected)
            readable(panelRow(panel, "look-a.txt"), "selected row")
            readable(panelRow(panel, "look-b.txt"), "row")
            compare(panel.background.color.a, 1)
            const title = findChild(panel, "panelTitle")
            verify(ChatLook.contrastRatio(title.color, panel.background.color) >= 4.5, "title")
            // (the panel takes the look's palette from the chat it is opened in)
            compare(panel.palette.base, look.palette.base)
            panel.reject()
        }

        // the same file twice, a pipe between: two chips of one name, removed one at a time
        function test_chips_of_one_name_are_removed_by_id() {
            const t = setUp()
            const a = chatTest.writeFile("notes.txt", "some notes")
            t.button.importFiles([a, chatTest.makePipe("fifo"), a])
            tryCompare(t.pending, "loading", 0)
            compare(t.pending.count, 2)
            let chips = chipsOf(t.strip)
            compare(chips.length, 2)
            const second = chips[1].attachmentId
            verify(chips[0].attachmentId !== second)
            for (const chip of chips) {
                const name = findChild(chip, "attachmentName")
                compare(name.text, "notes.txt")
                compare(name.textFormat, Text.PlainText)
                compare(name.maximumLineCount, 1)
                compare(findChild(chip, "removeAttachment").Accessible.name, "Remove notes.txt")
            }

            // the strip has laid the chips side by side: a click meets the first one only
            tryVerify(() => chips[1].x >= chips[0].x + chips[0].width)
            mouseClick(findChild(chips[0], "removeAttachment"))
            compare(t.pending.count, 1)
            chips = chipsOf(t.strip)
            compare(chips.length, 1)
            compare(chips[0].attachmentId, second)
            t.strip.remove(second)
            compare(t.pending.count, 0)
            compare(chipsOf(t.strip).length, 0)
        }

        function test_photo_pick_with_a_pipe_leaves_a_gap() {
            const t = setUp()
            t.button.photosPicked([chatTest.writeFile("one.png", "png"), chatTest.makePipe("two"),
                                   chatTest.writeFile("three.png", "png")])
            tryCompare(t.pending, "loading", 0)
            const names = chipsOf(t.strip).map((c) => findChild(c, "attachmentName").text)
            compare(names, ["photo-1.png", "photo-3.png"])
        }

        function test_chip_layout_and_outside_names_as_plain_text() {
            const t = setUp()
            const odd = "<b>it's<b> $(x)\nnext"
            t.button.importFiles([chatTest.writeFile("a", "x"), chatTest.writeFile(odd, "y")])
            tryCompare(t.pending, "count", 2)
            const row = findChild(t.strip, "attachmentRow")
            compare(row.spacing, 8)
            compare(row.leftPadding, 12)
            compare(row.rightPadding, 12)
            // the row places its chips when it is next polished, not at once
            tryVerify(function() {
                const c = chipsOf(t.strip)
                return c.length === 2 && c[1].x === c[0].x + c[0].width + 8
            })
            const chips = chipsOf(t.strip)
            compare(chips[0].x, 12)
            compare(chips[0].color, Styles.withAlpha(Styles.quaternary, 0.6))
            compare(chips[0].radius, chips[0].height / 2)
            const parts = chips[0].children[0]
            compare(parts.spacing, 6)
            compare(parts.x, 10)
            compare(parts.y, 6)
            compare(chips[0].width, parts.width + 20)
            compare(chips[0].height, parts.height + 12)
            const name = findChild(chips[1], "attachmentName")
            compare(name.text, "<b>it's<b> $(x) next")
            compare(name.textFormat, Text.PlainText)
            compare(name.lineCount, 1)
            compare(findChild(chips[1], "removeAttachment").Accessible.name, "Remove " + odd)
        }
    }
}
