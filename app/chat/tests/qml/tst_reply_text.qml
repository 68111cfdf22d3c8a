import QtQuick
import QtTest
import Velmora.Chat

Item {
    id: root
    width: 500
    height: 600

    Component {
        id: replyComponent
        ReplyText {
            width: 480
            settings: root.settingsObject
            font: Qt.font({ family: "DejaVu Sans", pixelSize: 13 })
        }
    }

    readonly property QtObject settingsObject: settings

    function near(a, b) { return Math.abs(a - b) < 0.01 }

    TestCase {
        id: testCase
        name: "ReplyText"
        when: windowShown

        function init() {
            settings.chatTextScale = 1.0
            settings.chatFont = "system"
            settings.chatStyle = "standard"
            chatTest.takeOpenedUrls()
        }
        function cleanupTestCase() { init() }

        // The item `name` of block `i`.
        function blockText(reply, i, name) {
            const block = findChild(reply, "replyBlock" + i)
            verify(block, "block " + i)
            const item = findChild(block, name)
            verify(item, name + " of block " + i)
            return item
        }

        function make(text) {
            const reply = createTemporaryObject(replyComponent, root, { text: text })
            verify(reply)
            return reply
        }

        function test_blocks_in_order_with_their_spacing() {
            const reply = make("Intro\n# Head\n- one\n- two\n---\n```\nx\n```")
            compare(reply.blockCount, 6)
            const u = 13 * 0.38
            const want = [0, 4.5 * u, 1.8 * u, 1.5 * u, 2.8 * u, 2.8 * u]
            let y = 0
            for (let i = 0; i < 6; ++i) {
                const block = findChild(reply, "replyBlock" + i)
                verify(near(block.topPadding, want[i]), i + ": " + block.topPadding)
                verify(near(block.y, y), i + " at " + block.y)
                y += block.height
            }
            verify(near(reply.implicitHeight, y))
            // paragraph and item text keep the surrounding font; lines are spaced by u
            const para = blockText(reply, 0, "replyParagraph")
            compare(para.font.family, reply.font.family)
            verify(near(chatTest.lineSpacingOf(para.textDocument), u))
            compare(para.readOnly, true)
            compare(para.selectByMouse, true)
            verify(findChild(findChild(reply, "replyBlock4"), "replyRule"))
        }

        function test_code_span_background() {
            const reply = make("a `code` b")
            const para = blockText(reply, 0, "replyParagraph")
            compare(para.getText(0, para.length), "a code b")
            const want = Styles.withAlpha(Styles.secondary, Styles.secondary.a * 0.18)
            verify(Qt.colorEqual(chatTest.backgroundAt(para.textDocument, 2), want))
            verify(Qt.colorEqual(chatTest.backgroundAt(para.textDocument, 5), want))
            verify(Qt.colorEqual(chatTest.backgroundAt(para.textDocument, 0), "transparent"))
            verify(Qt.colorEqual(chatTest.backgroundAt(para.textDocument, 7), "transparent"))
        }

        // markup from outside is never read as rich text
        function test_markup_looking_text_shows_literally() {
            const reply = make("<b>x</b> &amp; <img src=\"https://x.io/i.png\"> ![i](https://x.io/i.png)")
            const para = blockText(reply, 0, "replyParagraph")
            compare(para.getText(0, para.length), "<b>x</b> &amp; <img src=\"https://x.io/i.png\"> ![i](https://x.io/i.png)")
        }

        function test_heading_sizes_in_both_styles_data() {
            return [
                { tag: "level 1", level: 1, factor: 1.3 },
                { tag: "level 2", level: 2, factor: 1.18 },
                { tag: "level 3", level: 3, factor: 1.06 },
                { tag: "level 6", level: 6, factor: 1.06 },
            ]
        }
        function test_heading_sizes_in_both_styles(data) {
            settings.chatTextScale = 1.25
            settings.chatFont = "serif"
            const reply = make("#".repeat(data.level) + " Title")
            let heading = blockText(reply, 0, "replyHeading")
            let want = ChatLook.fontForDesign("serif", data.factor * 1.25)
            verify(near(heading.font.pointSize, want.pointSize), heading.font.pointSize + " vs " + want.pointSize)
            compare(heading.font.family, want.family)
            compare(heading.font.weight, Font.DemiBold)
            verify(near(chatTest.lineSpacingOf(heading.textDocument), 0.6 * 13 * 0.38 * 1.25))

            // the terminal style: the surrounding font, semibold, no size change; live
            settings.chatStyle = "terminal"
            heading = blockText(reply, 0, "replyHeading")
            compare(heading.font.family, reply.font.family)
            compare(heading.font.pixelSize, 13)
            compare(heading.font.weight, Font.DemiBold)

            // and back, with a new text size
            settings.chatStyle = "standard"
            settings.chatTextScale = 1.5
            want = ChatLook.fontForDesign("serif", data.factor * 1.5)
            verify(near(heading.font.pointSize, want.pointSize))
        }

        function test_item_markers_and_indents() {
            const reply = make("9. nine\n10. ten\n  - sub")
            const m9 = blockText(reply, 0, "replyMarker")
            const m10 = blockText(reply, 1, "replyMarker")
            const sub = blockText(reply, 2, "replyMarker")
            compare(m9.text, "9.")
            compare(m9.textFormat, Text.PlainText)
            compare(m9.color.toString(), Styles.secondary.toString())
            // "9." and "10." end at the same place, in a frame at least 13 × 1.3 × 0.8 wide
            verify(near(m9.x + m9.width, m10.x + m10.width))
            verify(m9.width >= 13 * 1.3 * 0.8 - 0.01)
            verify(near(sub.x, 13 * 1.3))
            const t9 = blockText(reply, 0, "replyItemText")
            verify(near(t9.x, m9.x + m9.width + 13 * 1.3 * 0.45))
            verify(near(t9.y + t9.baselineOffset, m9.y + m9.baselineOffset))
            compare(t9.getText(0, t9.length), "nine")
            // sizes follow the setting
            settings.chatTextScale = 1.5
            verify(near(sub.x, 13 * 1.3 * 1.5))
        }

        function test_code_block_copies_the_uncoloured_text() {
            const code = "let x = \"a\" // note\n    for i in 1"
            const reply = make("Text\n```swift\n" + code + "\n```\nafter")
            const block = findChild(reply, "replyBlock1")
            const codeText = findChild(block, "replyCode")
            compare(codeText.getText(0, codeText.length), code)
            // coloured on screen: "let" is a keyword
            verify(Qt.colorEqual(chatTest.foregroundAt(codeText.textDocument, 0), ChatLook.namedColor("pink")))
            compare(codeText.wrapMode, TextEdit.NoWrap)
            compare(codeText.leftPadding, 12)
            compare(codeText.topPadding, 12)
            compare(codeText.rightPadding, 40)
            verify(near(codeText.font.pointSize, ChatLook.fontForDesign("mono", 0.88).pointSize))
            verify(near(chatTest.lineSpacingOf(codeText.textDocument), 0.5 * 13 * 0.38))
            const background = findChild(block, "replyCodeBackground")
            compare(background.radius, 10)
            compare(background.opacity, 0.13)

            const copy = findChild(block, "replyCopy")
            verify(near(copy.x + copy.width, block.width - 6))
            mouseClick(copy)
            compare(chatTest.clipboardText(), code)
            chatTest.advance(2000)
        }

        function test_long_code_scrolls_sideways_and_paragraphs_wrap() {
            const wide = "x".repeat(2000)
            const reply = make(wide + "\n```\n" + wide + "\n```")
            const para = blockText(reply, 0, "replyParagraph")
            verify(para.width <= reply.width)
            verify(para.lineCount > 1)
            const scroll = findChild(findChild(reply, "replyBlock1"), "replyCodeScroll")
            compare(scroll.width, reply.width)
            verify(scroll.contentWidth > scroll.width * 4)
            compare(scroll.flickableDirection, Flickable.HorizontalFlick)
            compare(findChild(scroll, "replyCode").lineCount, 1)
        }

        function test_https_link_opens_and_a_file_link_reaches_nothing() {
            const reply = make("[site](https://example.com/x) and [file](file:///etc/passwd) <ssh://host>")
            const para = blockText(reply, 0, "replyParagraph")
            compare(para.getText(0, para.length), "site and file ssh://host")
            let r = para.positionToRectangle(2)
            mouseClick(para, r.x + 1, r.y + r.height / 2)
            compare(chatTest.takeOpenedUrls(), ["https://example.com/x"])
            for (const pos of [11, 16]) {
                r = para.positionToRectangle(pos)
                mouseClick(para, r.x + 1, r.y + r.height / 2)
            }
            wait(50)
            compare(chatTest.takeOpenedUrls(), [])
        }

        // a growing text keeps the views of unchanged blocks and ends like a full rebuild
        function test_growing_text_reuses_views_and_equals_a_rebuild() {
            const full = "# T\npara *one*\n\n- a\n  b\n```\ncode\n"
            const reply = make("")
            compare(reply.blockCount, 0)
            let first = null
            for (let n = 1; n <= full.length; ++n) {
                reply.text = full.slice(0, n)
                if (n === 4)
                    first = findChild(reply, "replyBlock0")
                // the settings change while the reply streams
                if (n === 12)
                    settings.chatTextScale = 1.4
                if (n === 20)
                    settings.chatStyle = "terminal"
            }
            compare(findChild(reply, "replyBlock0"), first)
            const fresh = make(full)
            compare(fresh.textScale, 1.4)
            compare(reply.blockCount, fresh.blockCount)
            for (let i = 0; i < fresh.blockCount; ++i) {
                const a = findChild(reply, "replyBlock" + i), b = findChild(fresh, "replyBlock" + i)
                compare(a.kind, b.kind)
                compare(a.text, b.text)
                compare(a.height, b.height)
                compare(a.topPadding, b.topPadding)
            }
            compare(findChild(reply, "replyHeading").font.pixelSize, 13)
            compare(findChild(findChild(reply, "replyBlock3"), "replyCode").getText(0, 4), "code")
        }

        function test_empty_and_blank_texts_show_nothing() {
            for (const text of ["", "\n\n  \n\t"]) {
                const reply = make(text)
                compare(reply.blockCount, 0)
                compare(reply.implicitHeight, 0)
            }
        }
    }
}
