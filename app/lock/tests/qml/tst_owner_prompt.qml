import QtQuick
import QtQuick.Controls
import QtTest

Item {
    id: root
    width: 480
    height: 480

    TestCase {
        name: "OwnerPrompt"
        when: windowShown

        property var dialog: null

        function open() {
            const component = Qt.createComponent(ownerPromptUrl)
            verify(component.status === Component.Ready, component.errorString())
            dialog = createTemporaryObject(component, root, { prompt: prompts.prompt })
            verify(dialog !== null)
            verify(!dialog.visible, "hidden until asked")
        }

        function item(name) {
            const found = findChild(dialog.contentItem, name)
            verify(found !== null, "no " + name)
            return found
        }

        function test_the_typed_password_goes_to_the_check() {
            open()
            prompts.ask("Let <b>laptop</b> in to example.org")
            tryVerify(() => dialog.opened)
            const reason = item("reasonLabel")
            compare(reason.text, "Let <b>laptop</b> in to example.org")
            compare(reason.textFormat, Text.PlainText)
            const field = item("passwordField")
            compare(field.echoMode, TextInput.Password)
            verify(field.activeFocus)
            verify(!item("okButton").enabled, "nothing typed yet")
            keyClick("p")
            keyClick("w")
            verify(item("okButton").enabled)
            keyClick(Qt.Key_Return)
            tryVerify(() => prompts.answered)
            verify(prompts.given)
            compare(prompts.password, "pw")
            compare(field.text, "")
            tryVerify(() => !dialog.visible)
        }

        function test_escape_and_cancel_give_no_password() {
            open()
            prompts.ask("Turn off app lock")
            tryVerify(() => dialog.opened)
            keyClick("x")
            keyClick(Qt.Key_Escape)
            tryVerify(() => prompts.answered)
            verify(!prompts.given)
            compare(item("passwordField").text, "")

            prompts.ask("Turn off app lock")
            tryVerify(() => dialog.opened)
            mouseClick(item("cancelButton"))
            tryVerify(() => prompts.answered)
            verify(!prompts.given)
            tryVerify(() => !dialog.visible)
        }
    }
}
