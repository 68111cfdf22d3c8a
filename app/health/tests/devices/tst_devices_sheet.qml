import QtQuick
import QtQuick.Controls
import QtTest
import Velmora.Health as Health

Item {
    id: top
    width: 600
    height: 800

    Component {
        id: sheetComponent
        Health.DevicesSheet {}
    }

    TestCase {
        id: tc
        name: "DevicesSheet"
        when: windowShown

        readonly property string footer1: "Each device has its own key that cannot leave it. Removing a device here stops it signing in with that key. Keys you added to the host yourself are not shown and never touched."
        readonly property string footer2: "On the other device, open Settings in this app and copy its public key. Only keys made by this app are accepted."
        readonly property string phoneKey: "AAAAE2VjZHNhLXNoYTItbmlzdHAyNTYAAAAIbmlzdHAyNTYAAABBBPhone1111"
        readonly property string phoneKey2: "AAAAE2VjZHNhLXNoYTItbmlzdHAyNTYAAAAIbmlzdHAyNTYAAABBBPhone2222"
        readonly property string laptopKey: "AAAAC3NzaC1lZDI1NTE5AAAAILaptop33333333"

        function item(name, from) {
            return findChild(from, name)
        }
        function shown(page, name) {
            const it = item(name, page)
            return it !== null && it.visible
        }
        // A reply of "keys …": the keys given as [type, device, key].
        function keysLine(keys) {
            return JSON.stringify({ ok: true, keys: keys.map(k => ({ type: k[0], device: k[1], key: k[2] })) })
        }
        function failureLine(error) {
            return JSON.stringify({ ok: false, error: error })
        }
        function twoDevices() {
            return keysLine([["ecdsa-sha2-nistp256", "phone-1a2b3c", phoneKey],
                             ["ssh-ed25519", "laptop-4d5e6f", laptopKey]])
        }
        // A sheet whose first list answers `list` (a late answer when `late` is true: its
        // gate is returned).
        function open(list, late) {
            const sheet = devices.make()
            let gate = -1
            if (late)
                gate = devices.late("keys list", list)
            else
                devices.reply("keys list", list)
            const page = createTemporaryObject(sheetComponent, top, { sheet: sheet, width: 480, height: 700 })
            verify(page !== null)
            return { sheet: sheet, page: page, gate: gate }
        }
        function rows(page) {
            const out = []
            const list = item("deviceRows", page)
            for (let i = 0; i < list.count; ++i)
                out.push(list.itemAt(i))
            return out
        }
        function names(page) {
            return rows(page).map(r => item("deviceName", r).text)
        }
        function listed(p) {
            tryVerify(() => p.sheet.listed && !p.sheet.working)
        }
        function typePaste(page, text) {
            item("pasteField", page).text = text
        }

        function test_loading_then_the_rows_in_the_host_agents_order() {
            const p = open(twoDevices(), true)
            const page = p.page
            compare(item("sheetTitle", page).text, "Devices")
            compare(item("sheetDone", page).text, "Done")
            compare(p.sheet.minimumWidth, 480)
            compare(p.sheet.minimumHeight, 380)
            tryVerify(() => devices.waiting(p.gate))
            // nothing can start during the first list
            verify(shown(page, "devicesLoading"))
            verify(!shown(page, "noDevices"))
            verify(!shown(page, "devicesProblem"))
            compare(rows(page).length, 0)
            verify(!item("addThisDevice", page).enabled)
            typePaste(page, "ecdsa-sha2-nistp256 AAAA velmora:x")
            verify(!item("addPasted", page).enabled)
            compare(devices.execs(), [{ command: "keys list", stdin: undefined, timeout: 45000 }])

            devices.open(p.gate)
            listed(p)
            verify(!shown(page, "devicesLoading"))
            compare(names(page), ["phone-1a2b3c", "laptop-4d5e6f"])
            for (const r of rows(page)) {
                compare(item("deviceIcon", r).name, "key.fill")
                compare(item("removeDevice", r).text, "Remove")
                verify(item("removeDevice", r).flat)
                verify(item("removeDevice", r).enabled)
            }
            compare(rows(page)[0].rowId, "phone-1a2b3c" + phoneKey.slice(-12))
            verify(item("addThisDevice", page).enabled)
            verify(item("addPasted", page).enabled)
            compare(item("addThisDevice", page).text, "Add this device")
            compare(item("addPasted", page).text, "Add that device")
        }

        function test_sections_texts_and_footers_at_full_height() {
            const p = open(keysLine([]), false)
            const page = p.page
            listed(p)
            verify(shown(page, "noDevices"))
            compare(item("noDevices", page).text, "No devices added yet.")
            compare(String(item("noDevices", page).color), String(page.palette.placeholderText))
            const first = item("devicesSection", page)
            const another = item("anotherDeviceSection", page)
            compare(item("sectionFooter", first).text, footer1)
            verify(!item("sectionHeader", first).visible)
            verify(!item("sectionHeader", item("thisDeviceSection", page)).visible)
            verify(!item("sectionFooter", item("thisDeviceSection", page)).visible)
            compare(item("sectionHeader", another).text, "Another device")
            compare(item("sectionFooter", another).text, footer2)
            for (const section of [first, another]) {
                const footer = item("sectionFooter", section)
                compare(footer.wrapMode, Text.Wrap)
                verify(footer.lineCount > 1)
                verify(!footer.truncated)
                compare(footer.height, footer.implicitHeight)
            }
            const field = item("pasteField", page)
            compare(field.placeholderText, "Paste the other device's public key")
            verify(field.font.pointSize < Qt.application.font.pointSize)
            verify(field.inputMethodHints & Qt.ImhNoPredictiveText)
            compare(field.textFormat, TextEdit.PlainText)
            const problem = item("devicesProblem", page)
            compare(String(problem.color), "#d93025")
            verify(problem.font.pointSize < Qt.application.font.pointSize)
        }

        // The field grows from 2 to 4 lines, then scrolls.
        function test_paste_field_grows_from_two_to_four_lines() {
            const p = open(keysLine([]), false)
            const scroller = item("pasteScroller", p.page)
            const height = () => scroller.wantedHeight
            const two = height()
            verify(two > 0)
            tryCompare(scroller, "height", two)
            typePaste(p.page, "a\nb\nc")
            const three = height()
            verify(three > two)
            typePaste(p.page, "a\nb\nc\nd")
            const four = height()
            verify(four > three)
            typePaste(p.page, "a\nb\nc\nd\ne\nf\ng")
            compare(height(), four)
            tryCompare(scroller, "height", four)
            typePaste(p.page, "")
            compare(height(), two)
        }

        function test_a_failed_first_list_leaves_the_section_empty() {
            const p = open(failureLine("could not read authorized_keys"), false)
            const page = p.page
            tryVerify(() => p.sheet.problem !== undefined && !p.sheet.working)
            verify(!shown(page, "devicesLoading"))
            verify(!shown(page, "noDevices"))
            compare(rows(page).length, 0)
            verify(shown(page, "devicesProblem"))
            compare(item("devicesProblem", page).text, "could not read authorized_keys")
            verify(item("addThisDevice", page).enabled)
        }

        function test_device_names_with_markup_are_plain_text() {
            const p = open(keysLine([["ssh-ed25519", "<b>bold</b>&amp;", laptopKey], ["ssh-ed25519", "", phoneKey]]), false)
            listed(p)
            compare(names(p.page), ["<b>bold</b>&amp;", ""])
            for (const r of rows(p.page))
                compare(item("deviceName", r).textFormat, Text.PlainText)
        }

        // "Remove" at once, with the device quoted for the shell; while it runs nothing else
        // can start, also not by calling the sheet directly, and its answer replaces the list.
        function test_remove_runs_alone_and_replaces_the_list() {
            const p = open(keysLine([["ssh-ed25519", "o'neil", laptopKey], ["ecdsa-sha2-nistp256", "phone-1a2b3c", phoneKey]]), false)
            const page = p.page
            listed(p)
            const gate = devices.late("keys remove -device 'o'\\''neil'", keysLine([["ecdsa-sha2-nistp256", "phone-1a2b3c", phoneKey]]))
            typePaste(page, "ecdsa-sha2-nistp256 AAAA velmora:x")
            mouseClick(item("removeDevice", rows(page)[0]))
            verify(p.sheet.working)
            tryVerify(() => devices.waiting(gate))
            for (const r of rows(page))
                verify(!item("removeDevice", r).enabled)
            verify(!item("addThisDevice", page).enabled)
            verify(!item("addPasted", page).enabled)
            p.sheet.remove(rows(page)[1].rowId)
            p.sheet.addThisDevice()
            p.sheet.addPasted()
            compare(p.sheet.pasted, "ecdsa-sha2-nistp256 AAAA velmora:x")
            compare(devices.commands(), ["keys list", "keys remove -device 'o'\\''neil'"])
            compare(names(page), ["o'neil", "phone-1a2b3c"])

            devices.open(gate)
            listed(p)
            compare(names(page), ["phone-1a2b3c"])
            verify(item("removeDevice", rows(page)[0]).enabled)
            compare(devices.execs()[1].timeout, 45000)
            compare(devices.execs()[1].stdin, undefined)
        }

        function test_add_that_device_enablement_data() {
            return [
                { tag: "empty", text: "", enabled: false },
                { tag: "blanks and line breaks", text: "  \n\t\n ", enabled: false },
                { tag: "text inside blanks", text: "\n  x  \n", enabled: true },
            ]
        }
        function test_add_that_device_enablement(data) {
            const p = open(keysLine([]), false)
            listed(p)
            typePaste(p.page, data.text)
            compare(p.sheet.pasted, data.text)
            compare(item("addPasted", p.page).enabled, data.enabled)
            compare(p.sheet.canAddPasted, data.enabled)
            // a press that is not offered sends nothing and keeps the text
            p.sheet.addPasted()
            if (!data.enabled) {
                compare(p.sheet.pasted, data.text)
                compare(devices.commands(), ["keys list"])
            }
        }

        // The field is emptied at once; the text goes to "keys add" trimmed with one line
        // break; a refusal shows in red, keeps the list and leaves the field empty; the next
        // operation clears it.
        function test_add_that_device_empties_the_field_and_a_problem_gives_way() {
            const p = open(twoDevices(), false)
            const page = p.page
            listed(p)
            const pasted = "  \n ssh-rsa AAAAB3NzaC1yc2E user@box \n\n"
            const refusal = devices.late("keys add", failureLine("not a device key line"))
            typePaste(page, pasted)
            mouseClick(item("addPasted", page))
            compare(p.sheet.pasted, "")
            compare(item("pasteField", page).text, "")
            tryVerify(() => devices.waiting(refusal))
            compare(devices.execs()[1], { command: "keys add", stdin: "ssh-rsa AAAAB3NzaC1yc2E user@box\n", timeout: 300000 })
            devices.open(refusal)
            tryVerify(() => !p.sheet.working)
            compare(item("devicesProblem", page).text, "not a device key line")
            verify(shown(page, "devicesProblem"))
            compare(names(page), ["phone-1a2b3c", "laptop-4d5e6f"])
            compare(item("pasteField", page).text, "")

            // the next operation clears the problem when it starts
            const next = devices.late("keys remove -device 'laptop-4d5e6f'", keysLine([["ecdsa-sha2-nistp256", "phone-1a2b3c", phoneKey]]))
            mouseClick(item("removeDevice", rows(page)[1]))
            verify(!shown(page, "devicesProblem"))
            compare(p.sheet.problem, undefined)
            devices.open(next)
            listed(p)
            compare(names(page), ["phone-1a2b3c"])
            verify(!shown(page, "devicesProblem"))
        }

        function test_add_this_device_sends_its_own_line() {
            const p = open(keysLine([]), false)
            listed(p)
            devices.reply("keys add", keysLine([["ecdsa-sha2-nistp256", "x", phoneKey]]))
            mouseClick(item("addThisDevice", p.page))
            listed(p)
            compare(names(p.page), ["x"])
            const key = devices.devicePublicKey()
            const comment = devices.comments()[0]
            verify(comment.startsWith("velmora:"))
            verify(comment.length > "velmora:".length)
            compare(devices.execs()[1], { command: "keys add", stdin: "ecdsa-sha2-nistp256 " + key + " " + comment + "\n", timeout: 300000 })
            compare(p.sheet.problem, undefined)
        }

        // No Secret Service: the keyring's description, nothing sent, the list kept.
        function test_add_this_device_without_a_keyring() {
            const p = open(twoDevices(), false)
            listed(p)
            devices.noKeyring()
            mouseClick(item("addThisDevice", p.page))
            tryVerify(() => !p.sheet.working)
            compare(item("devicesProblem", p.page).text, devices.keyringFailure())
            verify(devices.keyringFailure().startsWith("Keyring error "))
            compare(names(p.page), ["phone-1a2b3c", "laptop-4d5e6f"])
            compare(devices.commands(), ["keys list"])
        }

        function test_core_failures_keep_the_list_data() {
            return [
                { tag: "time limit", reply: '{"ok":false,"code":"timeout","error":"The command took too long."}' },
                { tag: "lost connection", reply: '{"ok":false,"code":"no_conn","error":"not connected"}' },
            ]
        }
        function test_core_failures_keep_the_list(data) {
            const p = open(twoDevices(), false)
            listed(p)
            devices.replyRaw("keys remove -device 'phone-1a2b3c'", data.reply)
            mouseClick(item("removeDevice", rows(p.page)[0]))
            tryVerify(() => !p.sheet.working)
            verify(p.sheet.problem !== undefined)
            verify(p.sheet.problem !== "")
            compare(item("devicesProblem", p.page).text, p.sheet.problem)
            compare(names(p.page), ["phone-1a2b3c", "laptop-4d5e6f"])
            verify(item("removeDevice", rows(p.page)[0]).enabled)
        }

        // Closing the sheet cancels nothing: the command is on its way and its late answer
        // changes nothing, whether the view went or the presenter let go of the sheet too.
        function test_closing_during_an_operation_data() {
            return [{ tag: "view gone" }, { tag: "sheet dropped", drop: true }]
        }
        function test_closing_during_an_operation(data) {
            const p = open(twoDevices(), false)
            listed(p)
            const gate = devices.late("keys remove -device 'laptop-4d5e6f'", keysLine([]))
            mouseClick(item("removeDevice", rows(p.page)[1]))
            tryVerify(() => devices.waiting(gate))
            const sheet = p.sheet
            p.page.destroy()
            wait(0)
            if (data.drop)
                devices.dropSheet()
            devices.open(gate)
            tryVerify(() => devices.commands().length === 2)
            compare(devices.commands()[1], "keys remove -device 'laptop-4d5e6f'")
            devices.settle()
            if (!data.drop) {
                compare(sheet.rows.length, 2)
                verify(sheet.working)
            }
        }
    }
}
