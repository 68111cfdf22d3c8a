import QtQuick
import QtQuick.Controls
import QtTest

Item {
    id: root
    width: 480
    height: 480

    TestCase {
        name: "LockScreen"
        when: windowShown

        property var lock: null
        property var screen: null
        property var dialog: null

        function open(spec) {
            lock = locks.make(spec)
            const screenComponent = Qt.createComponent(lockScreenUrl)
            verify(screenComponent.status === Component.Ready, screenComponent.errorString())
            screen = createTemporaryObject(screenComponent, root, { lock: lock, width: root.width, height: root.height })
            verify(screen !== null)
            const promptComponent = Qt.createComponent(ownerPromptUrl)
            verify(promptComponent.status === Component.Ready, promptComponent.errorString())
            dialog = createTemporaryObject(promptComponent, root, { prompt: lock.prompt })
            verify(dialog !== null)
            waitForRendering(screen)
        }

        function item(parent, name) {
            const found = findChild(parent, name)
            verify(found !== null, "no " + name)
            return found
        }

        function type(text) {
            for (let i = 0; i < text.length; ++i)
                keyClick(text[i])
        }

        function test_shows_the_lock_and_asks_at_once() {
            open({})
            compare(item(screen, "titleLabel").text, "Velmora")
            compare(item(screen, "unlockButton").text, "Unlock")
            const icon = item(screen, "lockIcon")
            compare(icon.icon.name, "")
            compare(String(icon.icon.source), "qrc:/velmora/lock/lock.png")
            verify(icon.visible && icon.width >= 40)
            // shown: the prompt is up with the unlock reason
            tryVerify(() => lock.prompt.active)
            compare(locks.checks, 1)
            tryVerify(() => dialog.opened)
            compare(item(dialog.contentItem, "reasonLabel").text, "Unlock Velmora")
        }

        function test_the_right_password_unlocks() {
            open({})
            tryVerify(() => dialog.opened)
            type("secret")
            mouseClick(item(dialog.contentItem, "okButton"))
            tryVerify(() => !lock.locked)
            tryVerify(() => !dialog.visible)
            compare(item(dialog.contentItem, "passwordField").text, "")
        }

        function test_a_wrong_password_says_so_and_asks_again() {
            open({})
            tryVerify(() => dialog.opened)
            verify(!item(dialog.contentItem, "noteLabel").visible)
            type("wrong")
            keyClick(Qt.Key_Return)
            // the prompt is back at once, saying why, with an empty field
            tryCompare(locks, "checks", 2)
            tryVerify(() => lock.prompt.active && dialog.opened)
            const note = item(dialog.contentItem, "noteLabel")
            verify(note.visible)
            compare(note.text, "That password is not right. Try again.")
            compare(note.textFormat, Text.PlainText)
            compare(item(dialog.contentItem, "passwordField").text, "")
            verify(lock.locked)
            type("secret")
            keyClick(Qt.Key_Return)
            tryVerify(() => !lock.locked)
        }

        function test_a_cancel_keeps_the_lock_and_unlock_asks_again() {
            open({})
            tryVerify(() => dialog.opened)
            mouseClick(item(dialog.contentItem, "cancelButton"))
            tryVerify(() => !lock.prompt.active)
            wait(50)
            verify(lock.locked)
            mouseClick(item(screen, "unlockButton"))
            tryVerify(() => lock.prompt.active)
            compare(locks.checks, 2)
            tryVerify(() => dialog.opened)
            verify(!item(dialog.contentItem, "noteLabel").visible)
            mouseClick(item(dialog.contentItem, "cancelButton"))
            tryVerify(() => !lock.prompt.active)
            wait(50)
            verify(lock.locked)
        }

        function test_no_prompt_where_the_owner_cannot_be_checked() {
            open({ available: false })
            tryVerify(() => !lock.locked)
            verify(!lock.prompt.active)
            verify(!dialog.visible)
            compare(locks.checks, 1)
        }
    }
}
