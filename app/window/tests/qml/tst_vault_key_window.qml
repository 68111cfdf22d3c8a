import QtQuick
import QtQuick.Controls
import QtTest
import Velmora.Window

// The window's two ways to the vault key's sheet: the offer of a sealed key found in the
// sync folder, and the settings' row "Use on another computer…".
Item {
    id: top
    width: 1200
    height: 760

    property var view: null
    property var root: null

    readonly property string openingText: "Your sync folder holds the vault key of another computer. Type its passphrase to read your saved hosts here."
    readonly property string sealingText: "Another Linux computer can read your saved hosts once it has this vault key. Choose a passphrase: the key goes into your sync folder, locked with it. The passphrase is not stored; type it once on the other computer."
    readonly property string words: "the other computer's words"

    Component {
        id: rootView
        RootView {}
    }

    TestCase {
        id: tc
        name: "VaultKeyWindow"
        when: windowShown

        function show(spec, locked) {
            top.root = windows.make(spec)
            top.view = rootView.createObject(top, { root: top.root, scene: windows.vaultKeys, locked: locked === true,
                                                    width: 1200, height: 760 })
            verify(top.view !== null)
        }

        function cleanup() {
            if (top.view) {
                top.view.destroy()
                top.view = null
                wait(0)
            }
            windows.reset()
        }

        // The window's popups are in its data, not its children.
        function popup(name) {
            for (let i = 0; i < top.view.data.length; ++i)
                if (top.view.data[i].objectName === name)
                    return top.view.data[i]
            fail("no popup " + name)
        }
        function sheetUp() {
            const p = popup("vaultKeySheet")
            return p.visible && p.contentItem.item !== null
        }
        function inSheet(name) {
            const found = findChild(popup("vaultKeySheet").contentItem.item, name)
            verify(found !== null, "no " + name)
            return found
        }
        function typeInto(name, text) {
            const field = inSheet(name).field
            field.forceActiveFocus()
            field.selectAll()
            keyClick(Qt.Key_Backspace)
            for (let i = 0; i < text.length; ++i)
                keyClick(text[i])
        }
        function clickSettingsRow() {
            top.root.showSettings = true
            tryVerify(() => popup("settingsSheet").contentItem.item !== null)
            const row = findChild(popup("settingsSheet").contentItem.item, "vaultKeyButton")
            verify(row !== null)
            compare(row.text, "Use on another computer\u2026")
            row.clicked()
        }
        function expectOpeningForm() {
            tryVerify(sheetUp, 10000, "the opening form is offered")
            verify(top.view.vaultKeySheet.opening)
            compare(inSheet("explanation").text, top.openingText)
            compare(inSheet("passphraseField").label, "Passphrase")
            verify(!inSheet("againField").visible)
            compare(inSheet("actionButton").text, "Open")
            compare(inSheet("cancelButton").text, "Cancel")
        }

        function test_offeredAtStartOnlyToANewComputer_data() {
            return [
                { tag: "new computer, key in the folder", spec: { sealed: top.words }, offered: true },
                { tag: "hosts of its own", spec: { servers: 1, sealed: top.words }, offered: false },
                { tag: "no key in the folder", spec: {}, offered: false },
            ]
        }
        function test_offeredAtStartOnlyToANewComputer(data) {
            show(data.spec)
            const share = windows.vaultKeys.vaultKeyShare
            compare(share.sealedKeyPresent, data.spec.sealed !== undefined)
            if (!data.offered) {
                windows.vaultKeys.refresh()
                wait(50)
                verify(!sheetUp())
                return
            }
            expectOpeningForm()
            // Escape does not count as an answer
            keyClick(Qt.Key_Escape)
            verify(sheetUp())

            mouseClick(inSheet("cancelButton"))
            tryVerify(() => !sheetUp())
            verify(!share.offerOpen)
            verify(share.sealedKeyPresent, "Cancel leaves the key in the folder")
            // a later look at the folder, as after a sync pass, does not ask again
            windows.vaultKeys.refresh()
            wait(50)
            verify(!sheetUp())
        }

        function test_offerWaitsWhileTheAppIsLocked() {
            show({ sealed: top.words }, true)
            verify(windows.vaultKeys.vaultKeyShare.offerOpen)
            verify(!sheetUp())
            top.view.locked = false
            expectOpeningForm()
            // locked again while the sheet is up: hidden under the lock, back after it
            top.view.locked = true
            tryVerify(() => !popup("vaultKeySheet").visible)
            top.view.locked = false
            tryVerify(sheetUp)
            verify(top.view.vaultKeySheet.opening)
        }

        function test_offerArrivingLaterOpensAfterAWrongPassphrase() {
            show({})
            verify(!sheetUp())
            windows.vaultKeys.plantSealedKey(top.words)
            windows.vaultKeys.refresh()
            expectOpeningForm()

            typeInto("passphraseField", "not the words at all")
            mouseClick(inSheet("actionButton"))
            tryCompare(inSheet("errorText"), "text", "That passphrase does not open the key.", 60000)
            verify(sheetUp(), "a wrong passphrase may be typed again")

            typeInto("passphraseField", top.words)
            mouseClick(inSheet("actionButton"))
            tryVerify(() => !sheetUp(), 60000)
            verify(!windows.vaultKeys.vaultKeyShare.offerOpen)
            windows.vaultKeys.refresh()
            wait(50)
            verify(!sheetUp())
        }

        function test_settingsRowOpensTheSealingFormUnlessOffered() {
            show({ sealed: top.words })
            expectOpeningForm()
            mouseClick(inSheet("cancelButton"))
            tryVerify(() => !sheetUp())

            clickSettingsRow()
            tryVerify(sheetUp)
            verify(!top.view.vaultKeySheet.opening)
            compare(inSheet("explanation").text, top.sealingText)
            compare(inSheet("passphraseField").label, "Passphrase")
            compare(inSheet("againField").label, "Passphrase again")
            compare(inSheet("actionButton").text, "Put key in sync folder")
            compare(inSheet("replaceNote").text, "This replaces the key already in the sync folder.")
            verify(inSheet("replaceNote").visible)
            mouseClick(inSheet("cancelButton"))
            tryVerify(() => !sheetUp())
            verify(windows.vaultKeys.vaultKeyShare.sealedKeyPresent)
        }

        function test_offerThatArrivesDuringSealingWaitsForItsCancel() {
            show({})
            clickSettingsRow()
            tryVerify(sheetUp)
            const sealing = top.view.vaultKeySheet
            verify(!sealing.opening)
            windows.vaultKeys.plantSealedKey(top.words)
            windows.vaultKeys.refresh()
            verify(windows.vaultKeys.vaultKeyShare.offerOpen)
            verify(top.view.vaultKeySheet === sealing, "the form up is not swapped")

            mouseClick(inSheet("cancelButton"))
            expectOpeningForm()
            verify(top.view.vaultKeySheet !== sealing)
        }
    }
}
