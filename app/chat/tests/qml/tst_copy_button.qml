import QtQuick
import QtTest
import Velmora.Chat

Item {
    id: root
    width: 200
    height: 200

    Component {
        id: buttonComponent
        CopyButton { x: 10; y: 10; text: "let x = 1" }
    }

    TestCase {
        name: "CopyButton"
        when: windowShown

        function test_symbol_and_name_before_and_after_a_click() {
            const button = createTemporaryObject(buttonComponent, root)
            const symbol = findChild(button, "copySymbol")
            compare(button.width, 26)
            compare(button.height, 26)
            compare(findChild(button, "copyBackground").radius, 7)
            compare(findChild(button, "copyBackground").color, Styles.ultraThinMaterial)
            compare(symbol.color, Styles.secondary)
            compare(symbol.name, "doc.on.doc")
            compare(button.Accessible.name, "Copy")

            mouseClick(button)
            compare(chatTest.clipboardText(), "let x = 1")
            compare(symbol.name, "checkmark")
            compare(button.Accessible.name, "Copied")

            chatTest.advance(1499)
            compare(symbol.name, "checkmark")
            chatTest.advance(1)
            compare(symbol.name, "doc.on.doc")
            compare(button.Accessible.name, "Copy")
        }

        // the sizes are fixed: the chat's text size does not reach them
        function test_sizes_do_not_follow_the_text_scale() {
            settings.chatTextScale = 1.6
            const button = createTemporaryObject(buttonComponent, root)
            compare(button.width, 26)
            compare(findChild(button, "copySymbol").size, Styles.caption)
            settings.chatTextScale = 1.0
        }

        // a button closed while its mark shows leaves nothing behind
        function test_closed_while_the_mark_shows() {
            const button = createTemporaryObject(buttonComponent, root)
            mouseClick(button)
            compare(chatTest.pendingWaits(), 1)
            button.destroy()
            wait(0)
            compare(chatTest.pendingWaits(), 0)
            chatTest.advance(2000)
        }
    }
}
