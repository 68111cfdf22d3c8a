import QtQuick
import QtQuick.Controls
import QtTest

Item {
    id: root
    width: 480
    height: 420

    TestCase {
        name: "VaultKeySheet"
        when: windowShown

        property var sheet: null
        property var controller: null

        SignalSpy { id: closedSpy; signalName: "closed" }

        function open(setup) {
            controller = sheets.make(setup)
            const component = Qt.createComponent(sheetUrl)
            verify(component.status === Component.Ready, component.errorString())
            sheet = createTemporaryObject(component, root, { controller: controller, width: root.width, height: root.height })
            verify(sheet !== null)
            closedSpy.target = sheet
            closedSpy.clear()
            waitForRendering(sheet)
        }

        function item(name) {
            const found = findChild(sheet, name)
            verify(found !== null, "no " + name)
            return found
        }

        function typeInto(name, text) {
            const field = item(name).field
            field.forceActiveFocus()
            field.selectAll()
            keyClick(Qt.Key_Backspace)
            for (let i = 0; i < text.length; ++i)
                keyClick(text[i])
        }

        function act() {
            verify(item("actionButton").enabled)
            mouseClick(item("actionButton"))
        }

        function test_sealing_refuses_short_or_differing_passphrases_then_seals() {
            open({})
            compare(item("explanation").text, "Another Linux computer can read your saved hosts once it has this vault key. Choose a passphrase: the key goes into your sync folder, locked with it. The passphrase is not stored; type it once on the other computer.")
            compare(item("passphraseField").label, "Passphrase")
            compare(item("againField").label, "Passphrase again")
            compare(item("actionButton").text, "Put key in sync folder")
            compare(item("cancelButton").text, "Cancel")
            verify(!item("replaceNote").visible)
            verify(!item("errorText").visible)
            verify(item("passphraseField").field.echoMode === TextInput.Password)

            typeInto("passphraseField", "eleven char")
            typeInto("againField", "eleven char")
            act()
            compare(item("errorText").text, "Use at least 12 characters.")
            verify(!sheets.sealedKeyPresent)

            typeInto("passphraseField", "twelve chars")
            typeInto("againField", "twelve charz")
            act()
            compare(item("errorText").text, "The two passphrases differ.")
            verify(!sheets.sealedKeyPresent)

            typeInto("againField", "twelve chars")
            act()
            tryCompare(item("doneText"), "text", "The key is in the sync folder.", 120000)
            verify(!item("errorText").visible)
            verify(!item("passphraseField").visible)
            verify(!item("actionButton").visible)
            verify(sheets.sealedKeyPresent)
            mouseClick(item("cancelButton"))
            compare(closedSpy.count, 1)
        }

        function test_sealing_says_it_replaces_a_key_already_there() {
            open({ sealed: "another computer's words", hosts: ["Mine"] })
            verify(!controller.opening)
            verify(item("replaceNote").visible)
            compare(item("replaceNote").text, "This replaces the key already in the sync folder.")
            mouseClick(item("cancelButton"))
            compare(closedSpy.count, 1)
            verify(sheets.sealedKeyPresent)
        }

        function test_without_a_folder() {
            open({ folder: false })
            verify(item("errorText").visible)
            compare(item("errorText").text, "Choose a sync folder in Settings to sync.")
        }

        function test_opening_a_wrong_then_the_right_passphrase() {
            open({ sealed: "the other computer's words" })
            verify(controller.opening)
            compare(item("explanation").text, "Your sync folder holds the vault key of another computer. Type its passphrase to read your saved hosts here.")
            compare(item("passphraseField").label, "Passphrase")
            verify(!item("againField").visible)
            verify(!item("replaceNote").visible)
            compare(item("actionButton").text, "Open")

            typeInto("passphraseField", "not the words")
            act()
            tryCompare(item("errorText"), "text", "That passphrase does not open the key.", 60000)
            verify(sheets.offerOpen)
            compare(closedSpy.count, 0)

            typeInto("passphraseField", "the other computer's words")
            act()
            tryCompare(closedSpy, "count", 1, 60000)
            verify(!sheets.offerOpen)
        }

        function test_cancel_leaves_the_key_and_does_not_ask_again() {
            open({ sealed: "the other computer's words" })
            verify(controller.opening)
            verify(sheets.offerOpen)
            mouseClick(item("cancelButton"))
            compare(closedSpy.count, 1)
            verify(!sheets.offerOpen)
            verify(sheets.sealedKeyPresent)
        }
    }
}
