import QtQuick
import QtQuick.Controls
import QtTest
import Velmora.Window

Item {
    id: top
    width: 600
    height: 900

    property var view: null

    Component {
        id: panelView
        ConnectionPanel {}
    }

    function show() {
        drop()
        const panel = panels.make()
        view = panelView.createObject(top, { panel: panel, room: 600 })
        return panel
    }
    function drop() {
        if (view) {
            view.destroy()
            view = null
            tc.wait(0)
        }
        panels.reset()
    }

    function all(parent, name, out) {
        if (!parent)
            return out
        if (parent.objectName === name && out.indexOf(parent) < 0)
            out.push(parent)
        const kids = parent.data || parent.children || []
        for (let i = 0; i < kids.length; ++i)
            all(kids[i], name, out)
        if (parent.contentItem && parent.contentItem !== parent)
            all(parent.contentItem, name, out)
        return out
    }
    function item(name) {
        const found = all(view, name, [])
        return found.length > 0 ? found[0] : null
    }
    function shown(name) {
        const it = item(name)
        if (it === null)
            return false
        // visible up to the frame
        for (let p = it; p; p = p.parent)
            if (!p.visible)
                return false
        return true
    }
    function click(name) {
        tc.tryVerify(() => shown(name) && item(name).enabled, 5000, name + " shown")
        item(name).clicked()
    }
    function yOf(name) {
        return item(name).mapToItem(top, 0, 0).y
    }

    TestCase {
        id: tc
        name: "ConnectionPanels"
        when: windowShown

        function cleanup() {
            top.drop()
        }

        function test_noPanelWhileIdleConnectingOrConnected() {
            top.show()
            verify(!top.view.visible)
            panels.setState("connected")
            verify(!top.view.visible)
            panels.setState("failed", { message: "x" })
            verify(top.view.visible)
            panels.setState("connected")
            verify(!top.view.visible)
        }

        function test_firstConnectionShowsTheKeyAndTrusts() {
            top.show()
            panels.setState("confirmHostKey")
            verify(top.view.visible)
            // the frame
            verify(top.view.width <= 380)
            compare(top.view.padding, 20)
            compare(top.view.background.radius, 14)
            // opaque: the page's tiles behind it must not show through its text
            compare(top.view.background.color.a, 1)
            compare(top.item("panelTitle").text, "First connection")
            verify(top.item("panelTitle").font.bold)
            verify(!top.shown("panelSymbol"))
            compare(top.item("panelText").text, "Confirm this is your host. Nothing has been sent to it yet.")
            const key = top.item("hostKey")
            compare(key.text, "ssh-ed25519\nSHA256:Zm9vYmFy")
            compare(key.textFormat, TextEdit.PlainText)
            verify(key.readOnly && key.selectByMouse)
            compare(key.font.family, "monospace")
            compare(key.horizontalAlignment, Text.AlignHCenter)
            tryVerify(() => top.yOf("panelTitle") < top.yOf("panelText") && top.yOf("panelText") < top.yOf("hostKey")
                      && top.yOf("hostKey") < top.yOf("panelButton"))
            verify(!top.shown("signInCard"))
            compare(panels.pinnedFingerprint(), "")
            compare(top.item("panelButton").text, "Trust and connect")
            top.click("panelButton")
            compare(panels.pinnedFingerprint(), "SHA256:Zm9vYmFy")
            // the trusted server is tried at once; this one is offline
            tryVerify(() => top.item("panelText").text === "offline 1")
            compare(top.item("panelTitle").text, "Could not connect")
        }

        function test_aChangedIdentityStopsWithoutAButton() {
            top.show()
            panels.setState("hostKeyChanged")
            compare(top.item("panelTitle").text, "Host identity changed")
            verify(Qt.colorEqual(top.item("panelTitle").color, "red"))
            verify(top.shown("panelSymbol"))
            compare(top.item("panelSymbol").name, "exclamationmark.shield.fill")
            compare(top.item("panelText").text, "The host presented a different key than the one you trusted. Connection stopped. If you rebuilt this server, forget the host identity in its settings.")
            compare(top.item("hostKey").text, "Key presented now:\nSHA256:Zm9vYmFy")
            compare(top.item("hostKey").textFormat, TextEdit.PlainText)
            verify(top.shown("hostKey"))
            verify(!top.shown("panelButton"))
            panels.setState("hostKeyChanged", { noKey: true })
            verify(!top.shown("hostKey"))
            verify(top.shown("panelText"))
            verify(!top.shown("panelButton"))
        }

        function test_aFailureTriesAgainOnceAndShowsTheNewMessage() {
            top.show()
            panels.setState("failed", { message: "<b>No route</b>" })
            compare(top.item("panelTitle").text, "Could not connect")
            compare(top.item("panelText").text, "<b>No route</b>")
            compare(top.item("panelText").textFormat, Text.PlainText)
            verify(!top.shown("hostKey"))
            compare(top.item("panelButton").text, "Try again")
            panels.holdRefreshes()
            top.click("panelButton")
            top.click("panelButton")
            compare(panels.refreshes, 1)
            panels.release()
            tryVerify(() => top.item("panelText").text === "offline 1" && !panels.scanning())
            top.click("panelButton")
            tryVerify(() => top.item("panelText").text === "offline 2", 5000, top.item("panelText").text + " " + panels.refreshes)
        }

        // The card's sections for each password offer, with and without a note and a key line.
        function test_cardVariants_data() {
            const out = []
            for (const offered of [true, false, undefined])
                for (const note of [undefined, "The server did not save this device's key."])
                    for (const keyLine of ["ecdsa-sha2-nistp256 AAAAE2VjZHNh velmora:desk-1a2b3c", ""])
                        out.push({ tag: "offered " + offered + (note ? ", note" : "") + (keyLine ? ", key line" : ""),
                                   offered: offered, note: note, keyLine: keyLine })
            return out
        }
        function test_cardVariants(data) {
            top.show()
            const spec = { keyLine: data.keyLine }
            if (data.offered !== undefined)
                spec.offered = data.offered
            if (data.note)
                spec.note = data.note
            panels.setState("signInRefused", spec)
            tryVerify(() => top.shown("signInCard"))
            verify(!top.shown("panelTitle"))
            verify(!top.shown("panelButton"))
            verify(top.view.width <= 380)

            // 1. the main section
            // a note with no known offer: a password sign-in just failed, and the password leads again
            const failed = data.offered === undefined && data.note !== undefined
            const leads = data.offered === true || failed
            compare(top.item("cardHeadline").text, failed ? "Signing in with your password did not work"
                                                 : leads ? "Sign in once with your server password"
                                                         : "This server needs to approve this device")
            verify(top.item("cardHeadline").font.bold)
            compare(top.shown("mainPasswordSlot"), leads)
            compare(top.shown("mainPasswordHint"), leads)
            compare(top.item("mainPasswordHint").text, "Used once to let this device in for good. It is not saved.")
            compare(top.shown("approvalRow"), !leads)
            compare(top.shown("approvalSpinner"), !leads)
            compare(top.item("approvalText").text, "Open Velmora on a device that is already in and choose Approve.")

            // 2. the note, in orange
            compare(top.shown("cardNote"), data.note !== undefined)
            if (data.note) {
                compare(top.item("cardNote").text, data.note)
                compare(top.item("cardNote").textFormat, Text.PlainText)
                verify(Qt.colorEqual(top.item("cardNote").color, "orange"))
                tryVerify(() => top.yOf("cardHeadline") < top.yOf("cardNote")
                          && top.yOf(leads ? "mainPasswordHint" : "approvalRow") < top.yOf("cardNote")
                          && top.yOf("cardNote") < top.yOf("otherWays"))
            }

            // 3. "Other ways in", collapsed at first
            compare(top.item("otherWays").text, "Other ways in")
            verify(top.shown("otherWays"))
            verify(!top.shown("otherWaysContent"))
            top.click("otherWays")
            verify(top.shown("otherWaysContent"))
            compare(top.shown("otherPasswordSlot"), data.offered === undefined && !failed)
            compare(top.shown("otherPasswordHint"), data.offered === undefined && !failed)
            compare(top.item("otherPasswordHint").text, "Used once to let this device in. It is not saved.")
            compare(top.shown("otherApprovalText"), leads)
            compare(top.item("otherApprovalText").text, "Or open Velmora on a device that is already in and choose Approve.")
            // the password row at most once, and nowhere when the offer is false
            compare(top.all(top.view, "passwordField", []).length, data.offered === false ? 0 : 1)
            if (data.offered !== false) {
                compare(top.item("passwordField").placeholderText, "Server password")
                compare(top.item("passwordField").echoMode, TextInput.Password)
                compare(top.item("signInOnce").text, "Sign in once")
                verify(!top.item("signInOnce").enabled)
            }
            const hasKey = data.keyLine !== ""
            compare(top.shown("copySetupLine"), hasKey)
            compare(top.shown("copyHint"), hasKey)
            compare(top.shown("showKey"), hasKey)
            if (hasKey) {
                compare(top.item("copySetupLine").text, "Copy setup line")
                compare(top.item("copyHint").text, "Paste it into any terminal that is already signed in to this server.")
                compare(top.item("showKey").text, "Show this device's key")
            }
            verify(!top.shown("keyLine"))
            verify(!top.shown("useTailscale"))

            // 4. "Try again" last
            compare(top.item("cardTryAgain").text, "Try again")
            verify(top.item("cardTryAgain").highlighted)
            tryVerify(() => top.yOf("otherWaysContent") < top.yOf("cardTryAgain"))
        }

        function test_signInOnceEmptiesTheFieldAndTheRefusalComesBack() {
            top.show()
            panels.setState("signInRefused", { offered: true })
            tryVerify(() => top.shown("passwordField"))
            const field = top.item("passwordField")
            field.forceActiveFocus()
            for (const c of "hunter2")
                keyClick(c)
            compare(panels.panel.card.password, "hunter2")
            verify(top.item("signInOnce").enabled)
            // Return in the field does nothing
            keyClick(Qt.Key_Return)
            keyClick(Qt.Key_Enter)
            wait(50)
            compare(panels.passwords.length, 0)
            compare(panels.stateKind(), "signInRefused")
            compare(field.text, "hunter2")

            let emptied = false
            const card = panels.panel.card
            card.passwordChanged.connect(() => { emptied = field.text === "" && !panels.connecting() })
            top.click("signInOnce")
            verify(emptied, "the field is empty before the sign-in starts")
            compare(card.password, "")
            // the card goes while the sign-in runs, and comes back with the note
            tryVerify(() => panels.passwords.length === 1 && panels.stateKind() === "signInRefused" && top.shown("signInCard"))
            compare(panels.passwords.length, 1)
            compare(panels.passwords[0], "hunter2")
            compare(top.item("cardNote").text, "The server did not accept that password.")
            // its own headline, and the password row in the main section to try again at once
            compare(top.item("cardHeadline").text, "Signing in with your password did not work")
            verify(!top.shown("approvalRow"))
            verify(top.shown("mainPasswordSlot"))
            verify(top.shown("mainPasswordHint"))
            compare(top.item("passwordField").text, "")
            tryVerify(() => top.yOf("mainPasswordSlot") < top.yOf("cardNote"))
            verify(!top.shown("otherWaysContent"))
            top.click("otherWays")
            verify(!top.shown("otherPasswordSlot"))
            verify(top.shown("otherApprovalText"))
        }

        function test_copyTheSetupLineAndShowTheKey() {
            top.show()
            const line = "ecdsa-sha2-nistp256 AAAAE2VjZHNh velmora:it's-<b>me</b>"
            panels.setState("signInRefused", { offered: false, keyLine: line })
            tryVerify(() => top.shown("signInCard"))
            top.click("otherWays")
            top.click("copySetupLine")
            compare(top.item("copySetupLine").text, "Copied")
            compare(panels.clipboardText(), panels.setupLine(line))
            compare(panels.clipboardFormats().length, 1)
            compare(panels.clipboardFormats()[0], "text/plain")
            top.click("copySetupLine")
            compare(top.item("copySetupLine").text, "Copied")

            verify(!top.shown("keyLine"))
            top.click("showKey")
            compare(top.item("showKey").text, "Hide this device's key")
            verify(top.shown("keyLine"))
            compare(top.item("keyLine").text, line)
            compare(top.item("keyLine").textFormat, TextEdit.PlainText)
            verify(top.item("keyLine").readOnly && top.item("keyLine").selectByMouse)
            compare(top.item("keyLine").font.family, "monospace")
            verify(top.shown("keyHint"))
            compare(top.item("keyHint").text, "This is the public half. It is safe to share.")
            tryVerify(() => top.yOf("showKey") < top.yOf("keyLine") && top.yOf("keyLine") < top.yOf("keyHint"))
            top.click("showKey")
            compare(top.item("showKey").text, "Show this device's key")
            verify(!top.shown("keyLine"))
            verify(!top.shown("keyHint"))
        }

        function test_tailscaleOnlyWhenItsPortAnswers() {
            top.show()
            panels.setState("signInRefused", { offered: false, tailscale: true })
            tryVerify(() => top.shown("signInCard"))
            top.click("otherWays")
            compare(top.item("useTailscale").text, "Use Tailscale SSH on port 22")
            tryVerify(() => top.yOf("showKey") < top.yOf("useTailscale"))
            compare(panels.savedPort(), 2222)
            top.click("useTailscale")
            compare(panels.savedPort(), 22)
            tryVerify(() => panels.refreshes === 1)
        }
    }
}
