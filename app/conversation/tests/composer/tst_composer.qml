import QtQuick
import QtQuick.Controls
import QtTest
import Velmora.Chat
import Velmora.Conversation

Item {
    id: root
    width: 1200
    height: 700

    // the context's settings under another name: the composer's own property shadows it
    readonly property QtObject appSettings: settings

    Component {
        id: composerComponent
        ChatComposer { width: root.width; settings: root.appSettings }
    }

    TestCase {
        name: "Composer"
        when: windowShown

        function init() {
            settings.chatStyle = "standard"
            settings.chatFont = "system"
            settings.chatWidth = "standard"
            settings.terminalFont = "System"
            settings.chatTextScale = 1
            composerTest.setCommands([])
            composerTest.answerFiles([])
        }

        function sameFont(actual, expected) {
            compare(actual.family, expected.family)
            compare(actual.pointSize, expected.pointSize)
        }

        function make() {
            const view = composerTest.makeView()
            const composer = createTemporaryObject(composerComponent, root, { view: view })
            return { view: view, composer: composer, field: findChild(composer, "composerField"),
                     frame: findChild(composer, "composerFieldFrame"), send: findChild(composer, "sendButton"),
                     panel: findChild(composer, "composerPanel") }
        }

        function test_field_font_padding_and_growth() {
            const t = make()
            compare(t.field.placeholderText, "Message")
            compare(t.field.textFormat, TextEdit.PlainText)
            compare(t.field.leftPadding, 6)
            compare(t.field.rightPadding, 6)
            compare(t.field.background, null)
            sameFont(t.field.font, ChatLook.fontForDesign("system", 1))
            verify(t.frame.height >= 40)
            const one = t.frame.height

            settings.chatTextScale = 1.4
            sameFont(t.field.font, ChatLook.fontForDesign("system", 1.4))
            settings.chatStyle = "terminal"
            sameFont(t.field.font, ChatLook.fontForDesign("mono", 1.4))
            settings.terminalFont = "DejaVu Sans Mono"
            sameFont(t.field.font, ChatLook.chatFont("terminal", "system", "DejaVu Sans Mono", 1.4))
            compare(t.field.font.family, "DejaVu Sans Mono")
            settings.chatStyle = "Terminal"  // exact text only
            sameFont(t.field.font, ChatLook.fontForDesign("system", 1.4))
            settings.chatTextScale = 1

            // one line up to six, then it scrolls inside
            const heights = []
            for (let lines = 1; lines <= 9; ++lines) {
                t.view.draft = Array(lines).fill("line").join("\n")
                waitForRendering(t.frame)
                heights.push(t.frame.height)
            }
            compare(heights[0], one)
            verify(heights[2] > heights[1] && heights[1] > heights[0], JSON.stringify(heights))
            verify(heights[5] > heights[4], JSON.stringify(heights))
            compare(heights[6], heights[5])
            compare(heights[8], heights[5])
            compare(t.field.text, t.view.draft)
        }

        function test_typing_and_focus_follow_the_view() {
            const t = make()
            mouseClick(t.field)
            tryCompare(t.view, "composing", true)
            keyClick("h")
            keyClick("i")
            compare(t.view.draft, "hi")
            t.view.composing = false
            tryCompare(t.field, "activeFocus", false)
            t.view.composing = true
            tryCompare(t.field, "activeFocus", true)

            // a draft set from outside lands in the field, the cursor at its end
            t.view.draft = "edited text"
            compare(t.field.text, "edited text")
            compare(t.field.cursorPosition, 11)
            keyClick("!")
            compare(t.view.draft, "edited text!")
        }

        function test_return_sends_shift_return_breaks_the_line() {
            const t = make()
            const before = composerTest.sentTexts().length
            t.view.composing = true
            tryCompare(t.field, "activeFocus", true)
            keyClick("a")
            keyClick(Qt.Key_Return, Qt.ShiftModifier)
            keyClick("b")
            compare(t.view.draft, "a\nb")
            compare(composerTest.sentTexts().length, before)
            keyClick(Qt.Key_Return)
            compare(t.view.draft, "")
            compare(t.field.text, "")
            tryVerify(() => composerTest.sentTexts().length === before + 1)
            compare(composerTest.sentTexts()[before], "a\nb")

            // Enter too; a blank draft sends nothing
            keyClick("c")
            keyClick(Qt.Key_Enter)
            tryVerify(() => composerTest.sentTexts().length === before + 2)
            compare(composerTest.sentTexts()[before + 1], "c")
            keyClick(Qt.Key_Space)
            keyClick(Qt.Key_Return, Qt.ShiftModifier)
            compare(t.view.draft, " \n")
            keyClick(Qt.Key_Return)
            compare(t.view.draft, " \n")
            compare(composerTest.sentTexts().length, before + 2)
        }

        function test_return_during_an_input_methods_composition_does_not_send() {
            const t = make()
            t.view.composing = true
            tryCompare(t.field, "activeFocus", true)
            const before = composerTest.sentTexts().length
            t.view.draft = "ni "
            composerTest.compose(t.field, "hao")
            verify(t.field.inputMethodComposing)
            keyClick(Qt.Key_Return)
            composerTest.commit(t.field, "好")
            verify(!t.field.inputMethodComposing)
            verify(t.view.draft.startsWith("ni "), t.view.draft)
            verify(t.view.draft.indexOf("好") >= 0, t.view.draft)
            compare(composerTest.sentTexts().length, before)
        }

        function test_send_button_states() {
            const t = make()
            compare(t.send.Accessible.name, "Send")
            compare(t.send.symbol, "arrow.up")
            compare(t.send.enabled, false)
            compare(t.send.fill, Styles.withAlpha(Styles.secondary, 0.18))
            compare(t.send.tint, Styles.secondary)
            t.view.draft = "  \n "
            compare(t.send.enabled, false)
            t.view.draft = "go"
            compare(t.send.enabled, true)
            compare(t.send.fill, Styles.accent)
            compare(t.send.tint, Qt.color("white"))

            // a message with a file: busy and disabled while the upload hangs, then all kept
            // when it fails, and Send is back
            const attachments = findChild(t.composer, "composerAttachments")
            compare(attachments.visible, false)
            composerTest.attach(t.view, "notes.txt")
            compare(attachments.visible, true)
            const progress = findChild(t.composer, "sendProgress")
            compare(progress.visible, false)
            composerTest.holdUploads(true)
            mouseClick(t.send)
            compare(t.view.sending, true)
            compare(progress.visible, true)
            compare(t.send.enabled, false)
            compare(t.send.symbol, "")
            verify(progress.width <= 36 && progress.height <= 36)
            tryVerify(() => composerTest.uploadsWaiting() === 1)
            t.view.draft = "go on"  // typed while it uploads
            keyClick(Qt.Key_Return)  // nothing while sending
            composerTest.release()
            tryCompare(t.view, "sending", false)
            compare(progress.visible, false)
            compare(t.send.enabled, true)
            compare(t.send.symbol, "arrow.up")
            compare(t.view.draft, "go on")
            compare(t.view.pending.count, 1)
            compare(attachments.visible, true)

            composerTest.stopFailing()
            const before = composerTest.sentTexts().length
            mouseClick(t.send)
            tryCompare(t.view, "sending", false)
            tryVerify(() => composerTest.sentTexts().length === before + 1)
            verify(composerTest.sentTexts()[before].startsWith("go on\n\nAttached files"), composerTest.sentTexts()[before])
            compare(t.view.draft, "")
            compare(t.view.pending.count, 0)
            compare(attachments.visible, false)
            compare(t.send.enabled, false)
        }

        function test_panel_width_padding_and_place_data() {
            return [
                { tag: "narrow", width: "narrow", column: 620 },
                { tag: "standard", width: "standard", column: 760 },
                { tag: "wide", width: "wide", column: 1040 },
                { tag: "full", width: "full", column: 1200 },
                { tag: "other", width: "Wide", column: 760 },
            ]
        }
        function test_panel_width_padding_and_place(data) {
            settings.chatWidth = data.width
            const t = make()
            compare(t.panel.width, data.column - 24)
            compare(t.panel.x + t.panel.width / 2, root.width / 2)
            compare(t.panel.padding, 14)
            compare(t.panel.parent.height, t.panel.height + 8)
            compare(t.panel.y, 0)
        }

        function test_panel_in_a_narrow_column() {
            const t = make()
            t.composer.width = 500
            compare(t.panel.width, 476)
            compare(t.panel.x, 12)
        }

        function test_commands_and_files_complete_the_draft() {
            composerTest.setCommands([["Review", "Look it over"], ["compact", ""], ["resume", "Pick up"]])
            const t = make()
            const loader = findChild(t.composer, "suggestionLoader")
            compare(loader.active, false)
            t.view.draft = "/r"
            tryCompare(loader, "status", Loader.Ready)
            const list = loader.item
            compare(list.rows.map((r) => r.text), ["/Review", "/resume"])
            const rows = findChild(list, "suggestionRows")
            waitForRendering(t.composer)  // the column has placed the list above the panel
            mouseClick(rows.itemAt(0))
            compare(t.view.draft, "/Review ")
            compare(loader.active, false)

            composerTest.answerFiles(["src/main.cpp", "src/make.py"])
            t.view.draft = "look at @ma"
            composerTest.advance(250)
            tryCompare(loader, "active", true)
            tryVerify(() => loader.item && loader.item.rows.length === 2)
            waitForRendering(t.composer)
            mouseClick(findChild(loader.item, "suggestionRows").itemAt(1))
            compare(t.view.draft, "look at @src/make.py ")
            compare(loader.active, false)
            compare(t.field.text, "look at @src/make.py ")
        }
    }
}
