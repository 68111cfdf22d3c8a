import QtQuick
import QtQuick.Controls
import QtTest

Item {
    id: root
    width: 520
    height: 2400

    TestCase {
        name: "SettingsSheet"
        when: windowShown

        property var sheet: null
        property var view: null

        SignalSpy { id: closedSpy; signalName: "closed" }
        SignalSpy { id: vaultKeySpy; signalName: "vaultKeyRequested" }

        function open(given) {
            // the page a sheet shows goes with the next one made
            if (sheet) {
                sheet.destroy()
                sheet = null
                wait(0)
            }
            view = pages.make(given || {})
            const component = Qt.createComponent(sheetUrl)
            verify(component.status === Component.Ready, component.errorString())
            sheet = createTemporaryObject(component, root, { view: view, width: root.width, height: root.height })
            verify(sheet !== null)
            closedSpy.target = sheet
            closedSpy.clear()
            waitForRendering(sheet)
            return sheet
        }

        function item(name, parent) {
            const found = findChild(parent || sheet, name)
            verify(found !== null, "no " + name)
            return found
        }

        function section(name) {
            const s = item(name)
            return { header: item("sectionHeader", s), footer: item("sectionFooter", s) }
        }

        function pick(picker, label) {
            const p = item(picker)
            const row = p.model.findIndex(o => o.label === label)
            verify(row >= 0, "no choice " + label)
            p.activated(row)
        }

        // The owner's answer to the prompt that is up: the password, another one, or cancel.
        function answer(typed) {
            tryVerify(() => pages.prompt.active, 10000, "no prompt")
            if (typed === null) pages.prompt.cancel()
            else pages.prompt.submit(typed)
            tryVerify(() => !pages.checking(), 10000)
            tryVerify(() => !view.checking, 10000)
        }

        readonly property string shortKeyFooter: "This public half is safe to share: add it to a server to let this device sign in."

        function test_frame() {
            open()
            compare(sheet.title, "Settings")
            compare(item("sheetTitle").text, "Settings")
            compare(item("doneButton").text, "Done")
            compare(sheet.minimumWidth, 460)
            compare(sheet.minimumHeight, 440)

            const want = [
                ["alertsSection", "", "Tells you when Claude finishes or needs your OK in a chat you are not looking at. Works while the app is open, including in the background."],
                ["chatTextSection", "Chat text", ""],
                ["terminalTextSection", "Terminal text", ""],
                ["securitySection", "Security", "Asks for your password when the app opens and after time away."],
                ["deviceKeySection", "This device's key", shortKeyFooter],
                ["tailnetSection", "Built-in tailnet", "Reach your Tailscale hosts without the Tailscale app. Runs inside this app only. Not needed if Tailscale is already on for this device."],
                ["syncSection", "Sync", "Your hosts sync across your devices through a folder that you keep in sync. They are encrypted on this device first. Passwords and device keys never sync."],
                ["aboutSection", "About", ""],
            ]
            // in this order, top to bottom
            let lastY = -1
            for (const [name, header, footer] of want) {
                const s = section(name)
                compare(s.header.text, header, name)
                compare(s.header.visible, header !== "", name)
                compare(s.footer.text, footer, name)
                compare(s.footer.visible, footer !== "", name)
                const y = item(name).mapToItem(sheet, 0, 0).y
                verify(y > lastY, name + " out of order")
                lastY = y
            }

            mouseClick(item("doneButton"))
            compare(closedSpy.count, 1)
        }

        function test_fresh_install_shows_the_defaults_and_writes_nothing() {
            open()
            compare(item("alertsToggle").checked, false)
            compare(item("lockToggle").checked, true)
            compare(item("graceRow").visible, true)
            compare(item("gracePicker").currentText, "15 minutes")
            compare(item("chatFontPicker").currentText, "Standard")
            compare(item("chatScaleSlider").value, 1.0)
            compare(item("bubbleColorPicker").currentText, "Blue")
            compare(item("bubbleOpacitySlider").value, 0.85)
            compare(item("chatWidthPicker").currentText, "Standard")
            compare(item("terminalFontPicker").currentText, "System")
            compare(item("rowTitle", item("terminalSizeRow")).text, "Size 13")
            compare(item("themePicker").currentValue, "default")
            compare(item("terminalLookToggle").checked, false)
            for (const key of ["alertsEnabled", "appLockEnabled", "appLockGrace", "chatTextScale", "chatFont",
                               "chatBubbleOpacity", "terminalFontSize", "terminalTheme", "chatStyle", "cloud.vault.folder"])
                compare(pages.storedText(key), "absent", key)
        }

        function test_stored_values_out_of_range_show_clamped_and_stay_data() {
            return [
                { tag: "scale too big", key: "chatTextScale", stored: "5", control: "chatScaleSlider", shown: 1.8 },
                { tag: "scale too small", key: "chatTextScale", stored: "0.1", control: "chatScaleSlider", shown: 0.8 },
                { tag: "scale NaN", key: "chatTextScale", stored: "nan", control: "chatScaleSlider", shown: 1.0 },
                { tag: "scale infinite", key: "chatTextScale", stored: "-inf", control: "chatScaleSlider", shown: 1.0 },
                { tag: "scale a word", key: "chatTextScale", stored: "big", control: "chatScaleSlider", shown: 1.0 },
                { tag: "opacity too small", key: "chatBubbleOpacity", stored: "0.1", control: "bubbleOpacitySlider", shown: 0.25 },
                { tag: "opacity too big", key: "chatBubbleOpacity", stored: "3", control: "bubbleOpacitySlider", shown: 1.0 },
                { tag: "lock not a Boolean", key: "appLockEnabled", stored: "maybe", control: "lockToggle", checked: true },
                { tag: "alerts not a Boolean", key: "alertsEnabled", stored: "1", control: "alertsToggle", checked: false },
                { tag: "grace zero", key: "appLockGrace", stored: "0", control: "gracePicker", text: "15 minutes" },
                { tag: "grace under a minute", key: "appLockGrace", stored: "59", control: "gracePicker", text: "15 minutes" },
                { tag: "grace an hour", key: "appLockGrace", stored: "3600", control: "gracePicker", text: "1 hour" },
                { tag: "style terminal", key: "chatStyle", stored: "terminal", control: "terminalLookToggle", checked: true },
                { tag: "unknown theme", key: "terminalTheme", stored: "nope", control: "themePicker", value: "default" },
            ]
        }
        function test_stored_values_out_of_range_show_clamped_and_stay(data) {
            const stored = {}
            stored[data.key] = data.stored
            open({ stored: stored })
            const c = item(data.control)
            if (data.shown !== undefined) fuzzyCompare(c.value, data.shown, 1e-9)
            if (data.checked !== undefined) compare(c.checked, data.checked)
            if (data.text !== undefined) compare(c.currentText, data.text)
            if (data.value !== undefined) compare(c.currentValue, data.value)
            wait(0)
            compare(pages.storedText(data.key), data.stored)
        }

        function test_terminal_size_stepper_stops_at_its_ends_data() {
            return [
                { tag: "above", stored: "40", shown: "Size 24", down: true, up: false },
                { tag: "below", stored: "3", shown: "Size 8", down: false, up: true },
                { tag: "fraction", stored: "12.6", shown: "Size 13", down: true, up: true },
            ]
        }
        function test_terminal_size_stepper_stops_at_its_ends(data) {
            open({ stored: { terminalFontSize: data.stored } })
            compare(item("rowTitle", item("terminalSizeRow")).text, data.shown)
            compare(item("sizeDown").enabled, data.down)
            compare(item("sizeUp").enabled, data.up)
            compare(pages.storedText("terminalFontSize"), data.stored)
        }

        function test_every_change_is_stored_at_once() {
            open()
            pick("chatFontPicker", "Serif")
            compare(pages.storedText("chatFont"), "serif")
            pick("bubbleColorPicker", "Teal")
            compare(pages.storedText("chatBubbleColor"), "teal")
            pick("chatWidthPicker", "Full window")
            compare(pages.storedText("chatWidth"), "full")
            pick("terminalFontPicker", "DejaVu Sans Mono")
            compare(pages.storedText("terminalFont"), "DejaVu Sans Mono")
            compare(item("terminalFontPicker").currentText, "DejaVu Sans Mono")

            const scale = item("chatScaleSlider")
            scale.value = 1.45
            scale.moved()
            compare(pages.storedText("chatTextScale"), "1.45")
            const opacity = item("bubbleOpacitySlider")
            opacity.value = 0.5
            opacity.moved()
            compare(pages.storedText("chatBubbleOpacity"), "0.5")

            mouseClick(item("sizeUp"))
            compare(pages.storedText("terminalFontSize"), "14")
            compare(item("rowTitle", item("terminalSizeRow")).text, "Size 14")
            mouseClick(item("sizeDown"))
            mouseClick(item("sizeDown"))
            compare(pages.storedText("terminalFontSize"), "12")

            mouseClick(item("terminalLookToggle"))
            compare(pages.storedText("chatStyle"), "terminal")
            mouseClick(item("terminalLookToggle"))
            compare(pages.storedText("chatStyle"), "standard")
            compare(item("terminalLookToggle").checked, false)

            // a change made elsewhere shows here at once
            pages.writeElsewhere("chatFont", "mono")
            compare(item("chatFontPicker").currentText, "Monospaced")
            pages.writeElsewhere("chatTextScale", 0.9)
            fuzzyCompare(item("chatScaleSlider").value, 0.9, 1e-9)
            pages.writeElsewhere("chatStyle", "terminal")
            compare(item("terminalLookToggle").checked, true)
        }

        function test_alerts_stay_off_without_a_notification_server() {
            open()
            const toggle = item("alertsToggle")
            mouseClick(toggle)
            tryVerify(() => !view.askingAlerts, 10000)
            compare(toggle.checked, false)
            compare(pages.storedText("alertsEnabled"), "absent")

            open({ stored: { alertsEnabled: "true" } })
            compare(item("alertsToggle").checked, true)
            mouseClick(item("alertsToggle"))
            compare(pages.storedText("alertsEnabled"), "false")
            compare(item("alertsToggle").checked, false)
        }

        function test_grace_shorter_applies_at_once_longer_asks_first() {
            open({ stored: { appLockGrace: "0" } })
            pick("gracePicker", "1 minute")
            compare(pages.storedText("appLockGrace"), "60")
            compare(pages.checks(), 0)
            compare(item("gracePicker").currentText, "1 minute")

            pick("gracePicker", "1 hour")
            compare(pages.lastReason(), "Wait longer before locking")
            answer("wrong")
            compare(pages.storedText("appLockGrace"), "60")
            compare(item("gracePicker").currentText, "1 minute")

            pick("gracePicker", "15 minutes")
            answer(null)
            compare(pages.storedText("appLockGrace"), "60")

            pick("gracePicker", "1 hour")
            answer("secret")
            compare(pages.storedText("appLockGrace"), "3600")
            compare(item("gracePicker").currentText, "1 hour")

            // the same again needs no check
            pick("gracePicker", "1 hour")
            compare(pages.checks(), 3)
        }

        function test_turning_the_lock_off_asks_first() {
            open()
            const toggle = item("lockToggle")
            mouseClick(toggle)
            compare(pages.lastReason(), "Turn off app lock")
            answer(null)
            compare(toggle.checked, true)
            compare(pages.storedText("appLockEnabled"), "absent")

            mouseClick(toggle)
            answer("secret")
            compare(pages.storedText("appLockEnabled"), "false")
            compare(toggle.checked, false)
            compare(item("graceRow").visible, false)

            mouseClick(toggle)
            compare(pages.storedText("appLockEnabled"), "true")
            compare(pages.checks(), 2)
            compare(item("graceRow").visible, true)
        }

        function test_sheet_closed_during_an_owner_check_still_stores_the_answer() {
            open()
            mouseClick(item("lockToggle"))
            tryVerify(() => pages.prompt.active, 10000)
            mouseClick(item("doneButton"))
            compare(closedSpy.count, 1)
            pages.prompt.submit("secret")
            tryVerify(() => pages.storedText("appLockEnabled") === "false", 10000)
        }

        function test_device_key_copy_show_and_code() {
            open()
            const copy = item("copyKeyButton")
            tryVerify(() => copy.visible, 10000)
            compare(copy.text, "Copy public key")
            compare(item("keyMissing").visible, false)
            compare(item("rowTitle", item("showKeyRow")).text, "Show key and code")
            compare(section("deviceKeySection").footer.text, shortKeyFooter)
            // hidden until asked for
            const line = item("keyLine")
            const frame = item("keyCodeFrame")
            compare(item("showKeyToggle").checked, false)
            compare(line.visible, false)
            compare(frame.visible, false)

            mouseClick(copy)
            compare(copy.text, "Copied")
            compare(pages.clipboardText(), view.keyLine)

            mouseClick(item("showKeyToggle"))
            compare(view.showKey, true)
            verify(line.visible)
            compare(line.text, view.keyLine)
            verify(line.text.startsWith("ecdsa-sha2-nistp256 "), line.text)
            verify(/ velmora:\S+-[0-9a-f]{6}$/.test(line.text), line.text)
            compare(line.textFormat, TextEdit.PlainText)
            verify(line.readOnly)
            verify(line.selectByMouse)
            compare(line.font.family, view.fixedFont.family)

            // the code: 180 square in a white frame with 8 around it, read back as the line alone
            verify(frame.visible)
            verify(Qt.colorEqual(frame.color, "white"))
            compare(frame.radius, 8)
            const code = item("keyCode")
            tryCompare(code, "status", Image.Ready, 10000)
            compare(code.width, 180)
            compare(code.height, 180)
            compare(code.x, 8)
            compare(frame.width, 196)
            compare(code.smooth, false)
            compare(code.Accessible.name, "This device's public key as a code to scan")
            waitForRendering(frame)
            const path = pages.file("grabbed.png")
            // the frame itself, wherever the sheet has scrolled
            let saved = false
            verify(frame.grabToImage(result => { saved = result.saveToFile(path) }))
            tryVerify(() => saved, 10000)
            compare(pages.scan(path), view.keyLine)

            // shown again: the same line, still "Copied"
            const shownLine = view.keyLine
            view.loadKey()
            compare(view.keyLine, shownLine)
            compare(copy.text, "Copied")

            mouseClick(item("showKeyToggle"))
            compare(line.visible, false)
            compare(frame.visible, false)
        }

        function test_device_key_line_stops_at_four_lines() {
            open()
            view.showKey = true
            const line = item("keyLine")
            tryVerify(() => line.visible, 10000)
            sheet.width = 160
            waitForRendering(sheet)
            verify(line.lineCount > 4, "only " + line.lineCount + " lines")
            verify(line.height <= line.contentHeight * 4 / line.lineCount + 1, line.height + " of " + line.contentHeight)
        }

        function test_without_a_keyring_the_key_is_not_available_data() {
            return [ { tag: "no Secret Service", keyring: "none" }, { tag: "locked", keyring: "locked" } ]
        }
        function test_without_a_keyring_the_key_is_not_available(data) {
            open({ keyring: data.keyring })
            view.showKey = true
            compare(item("keyMissing").visible, true)
            compare(item("keyMissing").text, "Not available")
            verify(Qt.colorEqual(item("keyMissing").color, item("keyMissing").palette.placeholderText))
            for (const name of ["keyLine", "copyKeyButton", "showKeyRow", "keyCodeFrame"])
                compare(item(name).visible, false, name)
            compare(section("deviceKeySection").footer.text, shortKeyFooter)
        }

        function test_many_taps_while_a_check_is_open_start_one_check() {
            open()
            const toggle = item("lockToggle")
            mouseClick(toggle)
            tryVerify(() => pages.prompt.active, 10000)
            mouseClick(toggle)
            mouseClick(toggle)
            view.setLockEnabled(false)
            view.setGrace(3600)
            compare(pages.checks(), 1)
            answer("secret")
            compare(pages.storedText("appLockEnabled"), "false")
            compare(toggle.checked, false)
        }

        // What the tailnet rows show: status, address, link, button text and problem text.
        function tailnetRows() {
            return {
                status: item("tailnetStatus").text,
                address: item("tailnetAddressRow").visible ? item("tailnetAddress").text : null,
                link: item("tailnetSignInLink").visible,
                button: item("tailnetButton").text,
                problem: item("tailnetProblem").visible ? item("tailnetProblem").text : null
            }
        }

        function test_tailnet_reads_nothing_until_turn_on_data() {
            return [
                { tag: "no node", given: {}, after: "Needs sign-in" },
                { tag: "needs login", given: { tailnet: "NeedsLogin" }, after: "Needs sign-in" },
                { tag: "running", given: { tailnet: "Running" }, after: "Connected" },
            ]
        }
        function test_tailnet_reads_nothing_until_turn_on(data) {
            open(data.given)
            compare(tailnetRows(), { status: "Off", address: null, link: false, button: "Turn on", problem: null })
            for (const name of ["tailnetStatus", "tailnetAddress", "tailnetProblem"])
                compare(item(name).textFormat, Text.PlainText)
            mouseClick(item("tailnetButton"))
            tryCompare(item("tailnetStatus"), "text", data.after, 15000)
            compare(item("tailnetButton").text, "Turn off")
        }

        function test_tailnet_sign_in_then_connected_then_off() {
            open()
            mouseClick(item("tailnetButton"))
            tryCompare(item("tailnetStatus"), "text", "Needs sign-in", 15000)
            compare(tailnetRows(), { status: "Needs sign-in", address: null, link: true, button: "Turn off", problem: null })
            compare(item("tailnetSignInLink").text, "Sign in to Tailscale")
            mouseClick(item("tailnetSignInLink"))
            compare(pages.openedUrls().length, 1)
            verify(pages.openedUrls()[0].startsWith("https://login.tailnet.invalid/"), pages.openedUrls()[0])

            // signed in in the browser: the next read, 2 s on, finds the node running
            pages.rescriptNode('{"loggedIn":true,"ips":["100.64.0.5","fd7a:115c:a1e0::5"]}')
            tryCompare(item("tailnetStatus"), "text", "Connected", 15000)
            compare(tailnetRows(), { status: "Connected", address: "100.64.0.5", link: false, button: "Turn off", problem: null })

            mouseClick(item("tailnetButton"))
            compare(tailnetRows(), { status: "Off", address: null, link: false, button: "Turn on", problem: null })
        }

        function test_tailnet_failures_data() {
            return [
                { tag: "start", node: '{"startError":"tailnet state: <b>disk</b> full"}', status: "Off", button: "Turn on" },
                { tag: "status", node: '{"statusError":"tailnet status: <b>unreachable</b>"}', status: "Off", button: "Turn on" },
            ]
        }
        function test_tailnet_failures(data) {
            open({ node: data.node })
            mouseClick(item("tailnetButton"))
            tryVerify(() => item("tailnetProblem").visible, 15000)
            compare(tailnetRows().status, data.status)
            compare(tailnetRows().button, data.button)
            const problem = item("tailnetProblem")
            verify(problem.text.indexOf("<b>") >= 0, problem.text)
            compare(problem.textFormat, Text.PlainText)
            compare(problem.color, Qt.color("red"))
            verify(problem.font.pointSize < Qt.application.font.pointSize)
        }

        function test_sync_folder_and_sync_now() {
            open()
            // the first pass has nowhere to go
            tryCompare(item("syncProblem"), "text", "Choose a sync folder in Settings to sync.", 15000)
            compare(item("syncProblemRow").visible, true)
            compare(item("syncProblemIcon").icon.name, "network-error")
            compare(item("syncProblem").textFormat, Text.PlainText)
            compare(item("syncFolder").text, "None")
            compare(item("syncWaiting").visible, false)

            mouseClick(item("chooseFolderButton"))
            tryVerify(() => item("folderDialog").visible, 10000)
            item("folderDialog").close()

            const folder = pages.newFolder("shared")
            view.chooseSyncFolder(folder)
            compare(item("syncFolder").text, folder.toString().replace("file://", ""))
            compare(pages.storedText("cloud.vault.folder"), folder.toString().replace("file://", ""))

            // pressed again and again: never disabled; the store runs one pass at a time
            const button = item("syncNowButton")
            mouseClick(button)
            verify(pages.storeSyncing())
            compare(button.enabled, true)
            mouseClick(button)
            mouseClick(button)
            tryVerify(() => !pages.storeSyncing() && item("lastSyncedRow").visible, 30000)
            compare(item("syncProblemRow").visible, false)
            compare(item("lastSyncedRow").visible, true)
            verify(item("lastSynced").text !== "")

            // the folder is gone: the next pass says so, the choice stays
            pages.removeFolder(folder)
            mouseClick(button)
            tryVerify(() => item("syncProblemRow").visible, 30000)
            verify(item("syncProblem").text !== "")
            compare(item("syncProblemRow").visible, true)
            compare(item("syncFolder").text, folder.toString().replace("file://", ""))

            // the row that leads to the vault key's sheet
            vaultKeySpy.target = view
            vaultKeySpy.clear()
            compare(item("vaultKeyButton").text, "Use on another computer\u2026")
            mouseClick(item("vaultKeyButton"))
            compare(vaultKeySpy.count, 1)
        }

        function test_sheet_closed_during_a_sync() {
            open({ stored: { "cloud.vault.folder": pages.newFolder("s").toString().replace("file://", "") } })
            mouseClick(item("syncNowButton"))
            mouseClick(item("doneButton"))
            compare(closedSpy.count, 1)
            sheet.destroy()
            tryVerify(() => !pages.storeSyncing(), 30000)
        }

        function test_versions() {
            open()
            compare(item("appVersion").text, projectVersion)
            const core = item("coreVersion").text
            verify(core !== "" && core !== "?", core)
            compare(item("helperVersion").text, "0.6.1")
        }
    }
}
