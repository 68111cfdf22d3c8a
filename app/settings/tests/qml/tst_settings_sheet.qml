import QtQuick
import QtQuick.Controls
import QtTest
import Velmora.Chat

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

        function test_the_key_line_loads_when_the_sheet_shows() {
            if (sheet) {
                sheet.destroy()
                sheet = null
                wait(0)
            }
            view = pages.make({})
            sheet = createTemporaryObject(Qt.createComponent(sheetUrl), root,
                                          { view: view, visible: false, width: root.width, height: root.height })
            verify(sheet !== null)
            wait(0)
            compare(view.keyLine, "")
            sheet.visible = true
            tryVerify(() => view.keyLine !== "", 10000)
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
                { tag: "unknown theme", key: "terminalTheme", stored: "nope", control: "themePicker", shows: "nope" },
                { tag: "unknown chat font", key: "chatFont", stored: "Serif", control: "chatFontPicker", shows: "Serif" },
                { tag: "unknown bubble colour", key: "chatBubbleColor", stored: "Teal", control: "bubbleColorPicker", shows: "Teal" },
                { tag: "unknown width", key: "chatWidth", stored: "huge", control: "chatWidthPicker", shows: "huge" },
                { tag: "unknown terminal font", key: "terminalFont", stored: "Courier New", control: "terminalFontPicker", shows: "Courier New" },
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
            if (data.shows !== undefined) {
                compare(c.currentIndex, -1)
                compare(c.displayText, data.shows)
            }
            wait(0)
            compare(pages.storedText(data.key), data.stored)
        }

        function test_terminal_size_stepper_stops_at_its_ends_data() {
            return [
                { tag: "above", stored: "40", shown: "Size 24", down: true, up: false },
                { tag: "below", stored: "3", shown: "Size 8", down: false, up: true },
                { tag: "fraction", stored: "12.6", shown: "Size 12", down: true, up: true },
                { tag: "top", stored: "24", shown: "Size 24", down: true, up: false },
                { tag: "bottom", stored: "8", shown: "Size 8", down: false, up: true },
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
            // no answer is stored as no, and the row says why
            compare(pages.storedText("alertsEnabled"), "false")
            verify(item("alertsProblemLabel").visible)
            compare(item("alertsProblemLabel").text,
                    "Alerts need the desktop's notification service, and none answered. Alerts stay off.")
            compare(item("alertsProblemLabel").textFormat, Text.PlainText)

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

        function test_a_refused_lock_change_says_why() {
            open()
            verify(!item("lockProblemLabel").visible)
            mouseClick(item("lockToggle"))
            answer("wrong")
            compare(item("lockToggle").checked, true)
            verify(item("lockProblemLabel").visible)
            compare(item("lockProblemLabel").text,
                    "Turning the lock off needs your login password, and the password typed was not right.")
            // a cancel needs no words, and takes the old ones away
            mouseClick(item("lockToggle"))
            answer(null)
            verify(!item("lockProblemLabel").visible)

            pages.setOwnerCheckAvailable(false)
            mouseClick(item("lockToggle"))
            tryVerify(() => !pages.checking())
            compare(item("lockToggle").checked, true)
            compare(pages.storedText("appLockEnabled"), "absent")
            tryCompare(item("lockProblemLabel"), "text",
                       "Turning the lock off needs your login password, and the app cannot check one for this account.")
            pick("gracePicker", "1 hour")
            tryCompare(item("lockProblemLabel"), "text",
                       "A longer wait needs your login password, and the app cannot check one for this account.")
            compare(item("gracePicker").currentText, "15 minutes")
            // strengthening needs nothing and clears the words
            pages.setOwnerCheckAvailable(true)
            pick("gracePicker", "1 minute")
            compare(pages.storedText("appLockGrace"), "60")
            verify(!item("lockProblemLabel").visible)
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
            // the first pass has nowhere to go; in Settings the folder row says so, not a
            // problem that sends the person to Settings
            tryVerify(() => pages.storeSyncProblem() === "Choose a sync folder in Settings to sync.", 15000)
            compare(item("syncProblemRow").visible, false)
            compare(item("syncProblem").text, "")
            compare(item("syncFolder").text, "None")
            compare(item("syncFolder").visible, true)
            compare(item("syncWaiting").visible, false)

            mouseClick(item("chooseFolderButton"))
            tryVerify(() => item("folderDialog").visible, 10000)
            item("folderDialog").close()

            const folder = pages.newFolder("shared")
            view.chooseSyncFolder(folder)
            compare(item("syncFolder").text, folder.toString().replace("file://", ""))
            compare(pages.storedText("cloud.vault.folder"), folder.toString().replace("file://", ""))

            // by clicks in the panel: it opens at the folder chosen, a click on a folder's row
            // opens it, "Choose" takes the folder listed
            const other = pages.newFolder("shared/other")
            const panel = item("folderDialog")
            mouseClick(item("chooseFolderButton"))
            tryVerify(() => panel.opened, 10000)
            compare(panel.mode, "folder")
            compare(findChild(panel.contentItem, "panelPath").text, folder.toString().replace("file://", ""))
            const list = findChild(panel.contentItem, "panelEntries")
            tryCompare(list, "count", 1)
            mouseClick(list.itemAtIndex(0))
            compare(findChild(panel.contentItem, "panelPath").text, other.toString().replace("file://", ""))
            mouseClick(findChild(panel.contentItem, "panelAccept"))
            tryVerify(() => !panel.visible)
            compare(item("syncFolder").text, other.toString().replace("file://", ""))
            compare(pages.storedText("cloud.vault.folder"), other.toString().replace("file://", ""))
            view.chooseSyncFolder(folder)
            compare(item("syncFolder").text, folder.toString().replace("file://", ""))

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
            compare(item("syncProblemIcon").icon.name, "")
            compare(String(item("syncProblemIcon").icon.source), "qrc:/velmora/settings/icons/network-error.svg")
            compare(item("syncProblem").textFormat, Text.PlainText)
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

        Component {
            id: bubbleMaker
            ChatBubble { text: "another bubble" }
        }

        // The title of the row a control sits in.
        function titleOf(control) {
            return item("rowTitle", control.parent.parent).text
        }

        function verifyTopToBottom(names) {
            let lastY = -1
            for (const name of names) {
                const y = item(name).mapToItem(sheet, 0, 0).y
                verify(y > lastY, name + " out of order")
                lastY = y
            }
        }

        function labels(picker) {
            return item(picker).model.map(o => o.label)
        }

        function test_chat_and_terminal_rows_in_order() {
            open()
            verifyTopToBottom(["chatFontPicker", "chatScaleSlider", "chatSample", "bubbleColorPicker",
                               "bubbleOpacitySlider", "bubblePreview", "chatWidthPicker"])
            compare(titleOf(item("chatFontPicker")), "Typeface")
            compare(titleOf(item("chatScaleSlider")), "Size")
            compare(titleOf(item("bubbleColorPicker")), "My messages")
            compare(titleOf(item("bubbleOpacitySlider")), "See-through")
            compare(titleOf(item("chatWidthPicker")), "Width")
            compare(labels("chatFontPicker"), ["Standard", "Rounded", "Serif", "Monospaced"])
            compare(labels("bubbleColorPicker"), ["Blue", "Teal", "Green", "Purple", "Orange", "Pink", "Gray"])
            compare(labels("chatWidthPicker"), ["Narrow", "Standard", "Wide", "Full window"])
            compare(item("chatSample").text, "The quick brown fox jumps over the lazy dog.")
            compare(item("chatSample").textFormat, Text.PlainText)
            compare(item("bubblePreview").text, "This is how your messages look")
            // the bubble at the trailing edge of its row
            const bubble = item("bubblePreview")
            fuzzyCompare(bubble.mapToItem(item("chatFontPicker").parent.parent, bubble.width, 0).x,
                         item("chatFontPicker").parent.parent.width, 1)

            verifyTopToBottom(["terminalFontPicker", "terminalSizeRow", "themePicker", "terminalPreview",
                               "terminalLookToggle"])
            compare(titleOf(item("terminalFontPicker")), "Typeface")
            compare(titleOf(item("themePicker")), "Colours")
            compare(titleOf(item("terminalLookToggle")), "Chats use the terminal look")
            compare(labels("terminalFontPicker"),
                    ["System", "DejaVu Sans Mono", "Liberation Mono", "Noto Mono", "JetBrains Mono"])
            compare(labels("themePicker"), TerminalLook.themes.map(t => t.name))
            compare(item("themePicker").model.map(o => o.value), TerminalLook.themes.map(t => t.id))
            compare(labels("themePicker")[4], "Solarized dark")
            compare(item("terminalPreviewText").text, "user@server:~$ ls -la")
            compare(item("terminalPreviewText").textFormat, Text.PlainText)
        }

        function test_sliders_move_in_their_steps_data() {
            return [
                { tag: "size", slider: "chatScaleSlider", key: "chatTextScale", from: 0.8, to: 1.8, start: "1", next: "1.05" },
                { tag: "see-through", slider: "bubbleOpacitySlider", key: "chatBubbleOpacity", from: 0.25, to: 1.0, start: "0.85", next: "0.9" },
            ]
        }
        function test_sliders_move_in_their_steps(data) {
            open({ stored: { [data.key]: data.start } })
            const slider = item(data.slider)
            compare(slider.from, data.from)
            compare(slider.to, data.to)
            compare(slider.stepSize, 0.05)
            slider.forceActiveFocus()
            keyClick(Qt.Key_Right)
            compare(pages.storedText(data.key), data.next)
            keyClick(Qt.Key_Left)
            keyClick(Qt.Key_Left)
            fuzzyCompare(Number(pages.storedText(data.key)), Number(data.start) - 0.05, 1e-9)
            // no further than its ends
            for (let i = 0; i < 30; ++i) keyClick(Qt.Key_Right)
            fuzzyCompare(slider.value, data.to, 1e-9)
            fuzzyCompare(Number(pages.storedText(data.key)), data.to, 1e-9)
            for (let i = 0; i < 30; ++i) keyClick(Qt.Key_Left)
            fuzzyCompare(slider.value, data.from, 1e-9)
            fuzzyCompare(Number(pages.storedText(data.key)), data.from, 1e-9)
        }

        function test_the_sample_line_follows_the_chat_font() {
            open()
            const sample = item("chatSample")
            const standard = ChatLook.fontForDesign("system", 1.0)
            compare(sample.font.family, standard.family)
            fuzzyCompare(sample.font.pointSize, standard.pointSize, 1e-6)
            // 13 points are 13 logical pixels
            verify(Math.abs(sample.fontInfo.pixelSize - 13) <= 0.5, sample.fontInfo.pixelSize)

            pick("chatFontPicker", "Monospaced")
            compare(sample.font.family, ChatLook.fontForDesign("mono", 1.0).family)
            // as a text-size command writes it
            pages.writeElsewhere("chatTextScale", 1.5)
            fuzzyCompare(sample.font.pointSize, standard.pointSize * 1.5, 1e-6)
            verify(Math.abs(sample.fontInfo.pixelSize - 19.5) <= 0.5, sample.fontInfo.pixelSize)
            pages.writeElsewhere("chatFont", "Serif")
            compare(sample.font.family, standard.family)
        }

        function test_bubble_text_is_white_from_0_55_data() {
            return [
                { tag: "0.54", stored: "0.54", white: false },
                { tag: "0.55", stored: "0.55", white: true },
                { tag: "default", stored: undefined, white: true },
                { tag: "too small", stored: "0.1", white: false },
                { tag: "not a number", stored: "nan", white: true },
            ]
        }
        function test_bubble_text_is_white_from_0_55(data) {
            open(data.stored === undefined ? {} : { stored: { chatBubbleOpacity: data.stored } })
            const bubble = item("bubblePreview")
            const text = item("bubbleText", bubble)
            if (data.white) verify(Qt.colorEqual(text.color, "white"), text.color)
            else verify(Qt.colorEqual(text.color, bubble.palette.windowText), text.color)
            compare(text.textFormat, Text.PlainText)
            compare(bubble.leftPadding, 14)
            compare(bubble.rightPadding, 14)
            compare(bubble.topPadding, 9)
            compare(bubble.bottomPadding, 9)
            compare(item("bubbleFill", bubble).radius, 16)
            if (data.stored !== undefined) compare(pages.storedText("chatBubbleOpacity"), data.stored)
        }

        function test_every_bubble_follows_one_settings_write() {
            open()
            const first = item("bubblePreview")
            const second = createTemporaryObject(bubbleMaker, root, { settings: view.settings })
            verify(second !== null)
            const fills = () => [item("bubbleFill", first).color, item("bubbleFill", second).color]
            for (const fill of fills())
                verify(Qt.colorEqual(fill, Qt.rgba(0, 0.48, 1, 0.85)), fill)

            pages.writeElsewhere("chatBubbleColor", "pink")
            for (const fill of fills())
                verify(Qt.colorEqual(fill, Qt.rgba(1, 0.22, 0.37, 0.85)), fill)
            pages.writeElsewhere("chatBubbleOpacity", 0.5)
            for (const fill of fills())
                verify(Qt.colorEqual(fill, Qt.rgba(1, 0.22, 0.37, 0.5)), fill)
            for (const b of [first, second])
                verify(Qt.colorEqual(item("bubbleText", b).color, b.palette.windowText))
        }

        function test_terminal_preview_follows_font_size_and_theme() {
            open()
            const preview = item("terminalPreview")
            const text = item("terminalPreviewText")
            compare(preview.radius, 8)
            compare(text.x, 10)
            compare(text.y, 10)
            fuzzyCompare(preview.height, text.implicitHeight + 20, 1e-9)
            // across the full width of the rows
            compare(preview.width, item("themePicker").parent.parent.width)
            verify(Qt.colorEqual(preview.color, "#000000"))
            verify(Qt.colorEqual(text.color, "#e6e6e6"))
            compare(text.font.family, view.fixedFont.family)
            compare(text.font.pixelSize, 13)

            pick("terminalFontPicker", "Liberation Mono")
            compare(text.font.family, "Liberation Mono")
            pick("themePicker", "Nord")
            compare(pages.storedText("terminalTheme"), "nord")
            verify(Qt.colorEqual(preview.color, "#2e3440"))
            verify(Qt.colorEqual(text.color, "#d8dee9"))
            mouseClick(item("sizeUp"))
            compare(text.font.pixelSize, 14)

            // as a text-size command or another window writes them
            pages.writeElsewhere("terminalFontSize", 20)
            compare(text.font.pixelSize, 20)
            compare(item("rowTitle", item("terminalSizeRow")).text, "Size 20")
            pages.writeElsewhere("terminalTheme", "paper")
            verify(Qt.colorEqual(preview.color, "#faf8f2"))
            verify(Qt.colorEqual(text.color, "#1a1a1a"))
            pages.writeElsewhere("terminalTheme", "Paper")
            verify(Qt.colorEqual(preview.color, "#000000"))
            // a family that is not installed draws in the fallback, without a word
            pages.writeElsewhere("terminalFont", "No Such Mono")
            compare(item("terminalFontPicker").displayText, "No Such Mono")
            verify(text.font.family !== "")
            pages.writeElsewhere("terminalFont", "System")
            compare(text.font.family, view.fixedFont.family)
        }

        // The colour of the grabbed window at an item's point.
        function pixelAt(image, target, x, y) {
            const p = target.mapToItem(root, x, y)
            return image.pixel(Math.round(p.x), Math.round(p.y))
        }

        function near(a, b) {
            return Math.abs(a.r - b.r) <= 3 / 255 && Math.abs(a.g - b.g) <= 3 / 255 && Math.abs(a.b - b.b) <= 3 / 255
        }

        function test_grabbed_preview_and_bubble_pixels() {
            open({ stored: { terminalTheme: "amber", chatBubbleColor: "green", chatBubbleOpacity: "0.5" } })
            const preview = item("terminalPreview")
            const bubble = item("bubblePreview")
            waitForRendering(sheet)
            const image = grabImage(root)

            const background = pixelAt(image, preview, 4, preview.height / 2)
            verify(near(background, Qt.rgba(10 / 255, 6 / 255, 0, 1)), background)

            // the fill at half see-through over what lies under the bubble
            const under = pixelAt(image, bubble, -4, bubble.height / 2)
            const fill = pixelAt(image, bubble, 5, bubble.height / 2)
            const want = Qt.rgba(0.2 * 0.5 + under.r * 0.5, 0.78 * 0.5 + under.g * 0.5, 0.35 * 0.5 + under.b * 0.5, 1)
            verify(near(fill, want), fill + " for " + want + " over " + under)
        }
    }
}
