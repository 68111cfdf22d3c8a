import QtQuick
import QtQuick.Dialogs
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
            compare(photoDialog.fileMode, FileDialog.OpenFiles)
            compare(photoDialog.nameFilters[0], "Images (*.png *.jpg *.jpeg *.gif *.webp *.heic *.heif *.bmp)")
            photo.triggered()
            tryCompare(photoDialog, "visible", true)
            photoDialog.reject()
            tryCompare(photoDialog, "visible", false)

            const fileDialog = findChild(button, "fileDialog")
            compare(fileDialog.fileMode, FileDialog.OpenFiles)
            verify(fileDialog.nameFilters.every((f) => f.endsWith("(*)")), JSON.stringify(fileDialog.nameFilters))
            file.triggered()
            tryCompare(fileDialog, "visible", true)
            fileDialog.reject()
            tryCompare(fileDialog, "visible", false)
            // cancelled pickers change nothing
            compare(t.pending.count, 0)
            compare(t.pending.loading, 0)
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
