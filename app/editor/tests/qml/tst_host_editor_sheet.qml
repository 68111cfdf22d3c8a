import QtQuick
import QtQuick.Controls
import QtTest

Item {
    id: root
    width: 520
    height: 900

    Component {
        id: plainText
        Text { textFormat: Text.PlainText }
    }

    TestCase {
        name: "HostEditorSheet"
        when: windowShown

        property var sheet: null
        property var editor: null

        SignalSpy { id: closedSpy; signalName: "closed" }

        function open(spec) {
            editors.reset()
            editor = editors.make(spec)
            const component = Qt.createComponent(sheetUrl)
            verify(component.status === Component.Ready, component.errorString())
            sheet = createTemporaryObject(component, root, { editor: editor, width: root.width, height: root.height })
            verify(sheet !== null)
            closedSpy.target = sheet
            closedSpy.clear()
            waitForRendering(sheet)
            return sheet
        }

        function item(name) {
            const found = findChild(sheet, name)
            verify(found !== null, "no " + name)
            return found
        }

        function shown(name) {
            return item(name).visible
        }

        function typeInto(name, text) {
            const field = item(name).field
            field.forceActiveFocus()
            field.selectAll()
            keyClick(Qt.Key_Backspace)
            for (let i = 0; i < text.length; ++i)
                keyClick(text[i])
        }

        function clickSave() {
            mouseClick(item("saveButton"))
        }

        function test_a_new_host() {
            open({ jumps: 1 })
            compare(item("titleLabel").text, "New host")
            compare(item("portField").text, "22")
            compare(item("methodPicker").box.displayText, "Tailscale identity")
            compare(item("networkPicker").box.currentText, "System network")
            verify(shown("jumpPicker"))
            compare(item("jumpPicker").box.currentText, "Nothing (direct)")
            verify(item("tmuxSwitch").checked)
            verify(shown("hostSection") && shown("signInSection") && shown("tmuxSection"))
            verify(!shown("identitySection"))
            verify(!shown("removeSection"))
            verify(!shown("localSection"))
            verify(!shown("keyRows"))
            verify(sheet.minimumWidth >= 420 && sheet.minimumHeight >= 420)
        }

        function test_save_follows_address_and_user() {
            open({})
            verify(!item("saveButton").enabled)
            typeInto("addressField", "  example.org  ")
            verify(!item("saveButton").enabled)
            compare(item("titleLabel").text, "  example.org  ")
            typeInto("userField", "   ")
            verify(!item("saveButton").enabled)
            typeInto("userField", "ada")
            verify(item("saveButton").enabled)
            clickSave()
            compare(editors.saves, 1)
            compare(editors.lastHostname, "example.org")
            compare(closedSpy.count, 1)
        }

        function test_an_address_and_port_no_server_has_are_refused_in_words() {
            open({})
            verify(!shown("problemText"))
            typeInto("addressField", "bad host!!")
            typeInto("userField", "ada")
            typeInto("portField", "99999")
            clickSave()
            compare(editors.saves, 0)
            compare(closedSpy.count, 0)
            verify(shown("problemText"))
            compare(item("problemText").text,
                    "\u201Cbad host!!\u201D is not a server address. Type a name like server.example.com, or an IP address.")
            compare(item("problemText").textFormat, Text.PlainText)
            // nothing typed is lost
            compare(item("addressField").field.text, "bad host!!")
            compare(item("portField").field.text, "99999")
            typeInto("addressField", "example.org")
            verify(!shown("problemText"))
            clickSave()
            compare(editors.saves, 0)
            compare(item("problemText").text, "Enter a port between 1 and 65535.")
            typeInto("portField", "2222")
            verify(!shown("problemText"))
            clickSave()
            compare(editors.saves, 1)
            compare(editors.lastHostname, "example.org")
            compare(closedSpy.count, 1)
        }

        function test_an_existing_host_with_pins() {
            open({ hostname: "example.org", user: "ada", name: "<b>Box</b>", fingerprint: "SHA256:<i>x</i>" })
            compare(item("titleLabel").text, "<b>Box</b>")
            const reference = createTemporaryObject(plainText, root, { text: "<b>Box</b>", font: item("titleLabel").font })
            compare(item("titleLabel").contentWidth, reference.contentWidth)
            verify(shown("identitySection"))
            compare(item("fingerprintText").text, "SHA256:<i>x</i>")
            verify(item("fingerprintText").textFormat === TextEdit.PlainText)
            mouseClick(item("forgetButton"))
            verify(!shown("identitySection"))
            mouseClick(item("cancelButton"))
            compare(editors.saves, 0)
            compare(closedSpy.count, 1)
        }

        function test_removal_asks_first() {
            open({ hostname: "example.org", user: "ada", name: "Box" })
            verify(shown("removeSection"))
            mouseClick(item("removeButton"))
            const dialog = item("removeDialog")
            tryCompare(dialog, "opened", true)
            compare(item("removeQuestion").text, "Remove Box from this app? Nothing on the server changes.")
            compare(editors.removals, 0)
            mouseClick(item("confirmRemoveButton"))
            compare(editors.removals, 1)
            compare(editors.saves, 0)
            compare(closedSpy.count, 1)
        }

        function test_no_removal_without_the_action_or_for_a_new_host() {
            open({ hostname: "example.org", user: "ada", removable: false })
            verify(!shown("removeSection"))
            open({ removable: true })
            verify(!shown("removeSection"))
        }

        function test_this_computer() {
            open({ hostname: "localhost", user: "ada", local: true, fingerprint: "SHA256:x" })
            verify(shown("localSection"))
            compare(item("localNameField").placeholderText, editor.namePlaceholder)
            verify(item("localNameField").placeholderText !== "")
            compare(item("localSection").footer, "Terminals and Claude run right on this computer, as you.")
            verify(!shown("hostSection"))
            verify(!shown("signInSection"))
            verify(!shown("tmuxSection"))
            verify(!shown("identitySection"))
            verify(shown("removeSection"))
            verify(item("saveButton").enabled)
        }

        function test_method_and_pickers() {
            open({ hostname: "example.org", user: "ada", auth: "password" })
            compare(item("methodPicker").box.displayText, "Password")
            verify(!shown("jumpPicker"))
            verify(!shown("keyRows"))
            compare(item("methodPicker").box.count, 3)
            compare(item("networkPicker").box.count, 2)
        }

        function test_key_rows_without_a_saved_key() {
            open({ hostname: "example.org", user: "ada", auth: "importedKey" })
            verify(shown("keyRows"))
            verify(!shown("keySavedLabel"))
            compare(item("keyFieldTitle").text, "Paste the private key")
            compare(item("keyNote").text, "Stays in this device's keyring. It is not synced.")
            compare(item("keyPassField").echoMode, TextInput.Password)
            verify(shown("chooseKeyButton"))
            verify(!item("saveButton").enabled)
            const field = item("keyField")
            field.text = "ssh-ed25519 AAAA ada@box"
            verify(shown("keyWarning"))
            compare(item("keyWarning").text, "That does not look like a private key.")
            verify(!item("saveButton").enabled)
            field.text = "-----BEGIN OPENSSH PRIVATE KEY-----\nAAAA\n-----END OPENSSH PRIVATE KEY-----\n"
            verify(!shown("keyWarning"))
            verify(item("saveButton").enabled)
        }

        function test_key_rows_with_a_saved_key() {
            open({ hostname: "example.org", user: "ada", auth: "importedKey", savedKey: true })
            verify(shown("keySavedLabel"))
            compare(item("keyFieldTitle").text, "Paste a different key")
            verify(item("saveButton").enabled)
            item("keyField").text = "not a key"
            verify(!shown("keySavedLabel"))
            verify(shown("keyWarning"))
            verify(item("saveButton").enabled)
        }

        function test_the_key_file_chooser_takes_any_file() {
            open({ hostname: "example.org", user: "ada", auth: "importedKey" })
            const dialog = item("keyFileDialog")
            // no filter of ours: at most the toolkit's own "All Files (*)"
            verify(dialog.nameFilters.every((f) => f.endsWith("(*)")), JSON.stringify(dialog.nameFilters))
            item("keyField").text = "typed"
            mouseClick(item("chooseKeyButton"))
            tryCompare(dialog, "visible", true)
            dialog.reject()
            tryCompare(dialog, "visible", false)
            compare(editor.keyText, "typed")
            compare(dialog.mode, "openFile")
        }

        // The chooser opens in ~/.ssh with its hidden files; the key clicked fills the field.
        function test_a_key_file_clicked_in_the_chooser_fills_the_key() {
            const ssh = editors.homeWithKey(".id_work", "-----BEGIN OPENSSH PRIVATE KEY-----\nAAAA\n")
            open({ hostname: "example.org", user: "ada", auth: "importedKey" })
            const dialog = item("keyFileDialog")
            mouseClick(item("chooseKeyButton"))
            tryCompare(dialog, "opened", true)
            compare(findChild(dialog.contentItem, "panelPath").text, ssh.toString().replace("file://", ""))
            const list = findChild(dialog.contentItem, "panelEntries")
            tryCompare(list, "count", 2)
            let key = null
            for (let i = 0; i < list.count; ++i)
                if (list.itemAtIndex(i).text === ".id_work")
                    key = list.itemAtIndex(i)
            verify(key !== null, "the hidden key file is listed")
            mouseClick(key)
            mouseClick(findChild(dialog.contentItem, "panelAccept"))
            tryCompare(dialog, "visible", false)
            compare(editor.keyText, "-----BEGIN OPENSSH PRIVATE KEY-----\nAAAA\n")
        }
    }
}
