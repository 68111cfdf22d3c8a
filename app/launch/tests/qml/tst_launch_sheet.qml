import QtQuick
import QtQuick.Controls
import QtTest

Item {
    id: root
    width: 640
    height: 1400

    TestCase {
        name: "LaunchSheet"
        when: windowShown

        property var sheet: null
        property var launch: null

        SignalSpy { id: closedSpy; signalName: "closed" }

        function open(spec) {
            launch = sheets.make(spec)
            const component = Qt.createComponent(sheetUrl)
            verify(component.status === Component.Ready, component.errorString())
            sheet = createTemporaryObject(component, root, { launch: launch, width: root.width, height: root.height })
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

        function shown(name) {
            return item(name).visible
        }

        function footerOf(name) {
            return item("footer", item(name)).text
        }

        function headingOf(name) {
            return item("heading", item(name)).text
        }

        // The chips of a row, in order, without "Save as my own".
        function chipsOf(row) {
            const r = item(row).repeater
            const out = []
            for (let i = 0; i < r.count; ++i)
                out.push(r.itemAt(i))
            return out
        }

        function chipNamed(row, name) {
            const found = chipsOf(row).filter(c => c.chipData.name === name)
            verify(found.length === 1, "no chip " + name)
            return found[0]
        }

        // Every chip of a row is in view (the row wraps): a person clicks it where it is.
        function tap(row, name) {
            mouseClick(chipNamed(row, name))
        }

        function tapSaveAsOwn(row) {
            mouseClick(item(row).saveAsOwnChip)
        }

        // The owner's answer, once the check has taken it.
        function answer(password) {
            tryCompare(sheets.prompt, "active", true)
            if (password === null)
                sheets.prompt.cancel()
            else
                sheets.prompt.submit(password)
            tryVerify(() => !sheets.checking())
        }

        function typeInto(field, text) {
            field.forceActiveFocus()
            field.selectAll()
            keyClick(Qt.Key_Backspace)
            for (let i = 0; i < text.length; ++i) {
                if (text[i] === "\n")
                    keyClick(Qt.Key_Return)
                else
                    keyClick(text[i])
            }
        }

        // Picks a permission row from the picker's list.
        function pickPermission(row) {
            const picker = item("permissionPicker")
            mouseClick(picker)
            tryCompare(picker.popup, "opened", true)
            const entry = picker.popup.contentItem.itemAtIndex(row)
            verify(entry !== null)
            mouseClick(entry)
            tryCompare(picker.popup, "visible", false)
        }

        // The bundled picture, loaded; the icon theme is never asked.
        function checkIcon(button, image, fallback) {
            compare(button.icon.name, "")
            compare(String(button.icon.source), fallback)
            tryCompare(image, "status", Image.Ready)
        }

        function test_a_server_never_edited() {
            open({})
            verify(sheet.minimumWidth >= 560 && sheet.minimumHeight >= 620)
            compare(item("titleLabel").text, "How things start")
            verify(!shown("inheritSection"))
            for (const name of ["permissionSection", "guardSection", "claudeSection", "terminalSection",
                                "envSection", "homeSection", "changesNote"])
                verify(shown(name), name)

            compare(item("permissionPicker").displayText, "Ask every time")
            compare(item("permissionPicker").count, 4)
            compare(footerOf("permissionSection"), "Claude asks before each action that changes something.")
            verify(Qt.colorEqual(item("footer", item("permissionSection")).color, sheet.secondary))
            verify(item("guardSwitch").checked)
            compare(item("guardSwitch").text, "Always ask before risky commands")
            compare(footerOf("guardSection"),
                    "Deleting folders, sudo, force push, git reset --hard and similar always ask first, even with Don't ask.")

            compare(headingOf("claudeSection"), "Extra options for Claude")
            compare(item("claudeArgsField").placeholderText, "For example --model opus")
            compare(footerOf("claudeSection"),
                    "Click one to add it, click again to remove it. Added every time Claude starts, in chats and in the terminal.")
            compare(headingOf("terminalSection"), "Run when a terminal starts")
            compare(item("startCommandField").placeholderText, "For example source .venv/bin/activate")
            compare(footerOf("terminalSection"),
                    "Typed for you once, when a new terminal session is created. {claude} stands for Claude with the settings above.")
            compare(headingOf("envSection"), "Environment variables")
            compare(item("envField").placeholderText, "NAME=value, one per line")
            compare(footerOf("envSection"),
                    "For plain settings only. Keys and passwords belong in Agents, where they are stored privately on the server and never synced.")
            verify(!shown("envNote"))
            compare(headingOf("homeSection"), "Home terminal opens in")
            compare(item("homeFolderField").placeholderText, "For example /home/you/work")
            compare(footerOf("homeSection"), "A full folder path. Leave empty for the home folder.")
            compare(item("changesNote").text,
                    "Changes apply the next time a chat or terminal starts. A chat in the middle of a task keeps its current setting until it finishes.")
            for (const name of ["claudeArgsField", "startCommandField", "envField", "homeFolderField"])
                compare(item(name).text, "", name)

            // Save without changes leaves the server's options none.
            mouseClick(item("saveButton"))
            compare(closedSpy.count, 1)
            compare(sheets.storedLaunch(), "none")
        }

        function test_a_project_follows_the_server_until_it_has_its_own() {
            open({ project: "/home/me/work/api", launch: { permission: "plan", homeFolder: "/srv/work", claudeArgs: "--model opus" } })
            compare(item("titleLabel").text, "api")
            verify(shown("inheritSection"))
            verify(item("inheritSwitch").checked)
            compare(item("inheritSwitch").text, "Same as the rest of this server")
            compare(footerOf("inheritSection"), "This project follows the server's settings.")
            for (const name of ["permissionSection", "guardSection", "claudeSection", "terminalSection",
                                "envSection", "homeSection"])
                verify(!shown(name), name)
            verify(shown("changesNote"))

            mouseClick(item("inheritSwitch"))
            compare(footerOf("inheritSection"), "These settings apply to api only.")
            for (const name of ["permissionSection", "guardSection", "claudeSection", "terminalSection", "envSection"])
                verify(shown(name), name)
            verify(!shown("homeSection"), "never for a project")
            compare(item("permissionPicker").displayText, "Plan first")
            compare(item("claudeArgsField").text, "--model opus")
            mouseClick(item("saveButton"))
            compare(sheets.storedEntry("/home/me/work/api"),
                    '{"claudeArgs":"--model opus","homeFolder":"","permission":"plan","startCommand":""}')
        }

        function test_dont_ask_asks_the_owner_and_shows_orange() {
            open({})
            pickPermission(3)
            tryCompare(sheets.prompt, "active", true)
            compare(sheets.prompt.reason, "Let Claude act without asking")
            answer(null)
            tryCompare(item("permissionPicker"), "displayText", "Ask every time")
            compare(launch.permission, "manual")

            pickPermission(3)
            answer("secret")
            tryCompare(item("permissionPicker"), "displayText", "Don't ask")
            compare(footerOf("permissionSection"),
                    "Claude acts without asking. Use only on a server you can afford to have changed.")
            verify(Qt.colorEqual(item("footer", item("permissionSection")).color, "orange"))
            compare(sheets.checks, 2)
        }

        function test_the_guard_asks_only_when_switched_off() {
            open({})
            const guard = item("guardSwitch")
            mouseClick(guard)
            tryCompare(sheets.prompt, "active", true)
            compare(sheets.prompt.reason, "Stop asking before risky commands")
            answer("wrong")
            tryCompare(guard, "checked", true)
            mouseClick(guard)
            answer("secret")
            tryCompare(guard, "checked", false)
            mouseClick(guard)
            compare(guard.checked, true)
            compare(sheets.checks, 2)
            mouseClick(item("saveButton"))
            compare(sheets.storedLaunch(), "none")
        }

        function test_chips_toggle_the_field() {
            open({ presets: [{ name: "<b>Mine</b>", text: "--verbose", target: "claude" }] })
            const names = chipsOf("claudeChips").map(c => c.chipData.name)
            compare(names, ["Most capable model", "Opus", "Faster model", "Think harder", "Quick answers",
                            "Never push", "Never push or delete", "Standing instructions", "Another folder",
                            "<b>Mine</b>"])
            compare(chipsOf("terminalChips").length, 6)
            compare(chipsOf("envChips").length, 1)

            verify(!item("checkIcon", chipNamed("claudeChips", "Opus")).visible)
            tap("claudeChips", "Opus")
            compare(item("claudeArgsField").text, "--model opus")
            const on = chipNamed("claudeChips", "Opus")
            verify(item("checkIcon", on).visible)
            checkIcon(on, item("checkIcon", on), "qrc:/velmora/launch/icons/check.svg")
            tap("claudeChips", "Most capable model")
            compare(item("claudeArgsField").text, "--model fable")
            tap("claudeChips", "Most capable model")
            compare(item("claudeArgsField").text, "")

            // templates show "…" while off; names are plain text
            compare(item("chipLabel", chipNamed("claudeChips", "Standing instructions")).text, "Standing instructions…")
            tap("claudeChips", "Standing instructions")
            compare(item("chipLabel", chipNamed("claudeChips", "Standing instructions")).text, "Standing instructions")
            compare(item("claudeArgsField").text, '--append-system-prompt "Keep answers short"')
            compare(item("chipLabel", chipNamed("claudeChips", "<b>Mine</b>")).textFormat, Text.PlainText)

            tap("terminalChips", "Claude with remote control")
            compare(item("startCommandField").text, "{claude} --remote-control")
            verify(!chipNamed("terminalChips", "Start Claude").on)
            tap("envChips", "Sandbox flag")
            compare(item("envField").text, "IS_SANDBOX=1")
            const own = item("envChips").saveAsOwnChip
            checkIcon(own, item("plusIcon", own), "qrc:/velmora/launch/icons/plus.svg")
        }

        // Rows too long for the sheet go on to more lines: every chip, and "Save as my own",
        // lies wholly inside its row, at the sheet's width and at a narrower one.
        function test_chip_rows_wrap_and_cut_no_chip_data() {
            return [{ tag: "640 wide", width: 640 }, { tag: "420 wide", width: 420 }]
        }
        function test_chip_rows_wrap_and_cut_no_chip(data) {
            open({ presets: [{ name: "Mine", text: "--verbose", target: "claude" }] })
            sheet.width = data.width
            waitForRendering(sheet)
            for (const name of ["claudeChips", "terminalChips", "envChips"]) {
                const row = item(name)
                const all = chipsOf(name).concat([row.saveAsOwnChip])
                let lines = new Set()
                for (const c of all) {
                    const at = c.mapToItem(row, 0, 0)
                    verify(at.x >= 0 && at.x + c.width <= row.width + 0.5, name + ": " + (c.chipData ? c.chipData.name : "own"))
                    verify(at.y >= 0 && at.y + c.height <= row.height + 0.5, name + " height")
                    lines.add(Math.round(at.y))
                }
                if (name === "claudeChips")
                    verify(lines.size > 1, "ten chips do not fit on one line " + data.width + " wide")
            }
        }

        function test_only_own_presets_can_be_deleted() {
            open({ presets: [{ name: "Mine", text: "--verbose", target: "claude" }] })
            tap("claudeChips", "Mine")
            compare(item("claudeArgsField").text, "--verbose")

            const builtIn = chipNamed("claudeChips", "Opus")
            mouseClick(builtIn, builtIn.width / 2, builtIn.height / 2, Qt.RightButton)
            verify(!item("chipMenu", builtIn).opened)
            compare(item("claudeArgsField").text, "--verbose", "a right click toggles nothing")

            const mine = chipNamed("claudeChips", "Mine")
            mouseClick(mine, mine.width / 2, mine.height / 2, Qt.RightButton)
            const menu = item("chipMenu", mine)
            tryCompare(menu, "opened", true)
            const entry = menu.itemAt(0)
            compare(entry.text, "Delete this preset")
            compare(entry.icon.name, "")
            compare(String(entry.icon.source), "qrc:/velmora/launch/icons/trash.svg")
            mouseClick(entry)
            tryVerify(() => sheets.presetCount() === 0)
            tryVerify(() => chipsOf("claudeChips").length === 9)
            compare(item("claudeArgsField").text, "--verbose")
        }

        function test_save_as_my_own() {
            open({ launch: { startCommand: "  make run " } })
            tapSaveAsOwn("terminalChips")
            const popup = item("presetEditorPopup")
            tryCompare(popup, "opened", true)
            compare(item("presetTitle", popup.contentItem).text, "My preset")
            const name = item("presetNameField", popup.contentItem)
            const text = item("presetTextField", popup.contentItem)
            const save = item("presetSaveButton", popup.contentItem)
            compare(name.placeholderText, "Name, for example My usual setup")
            compare(text.placeholderText, "Command to run")
            compare(text.text, "  make run ")
            compare(text.font.family, launch.fixedFont.family)
            compare(item("presetNote", popup.contentItem).text,
                    "Saved presets sync to your other devices. Do not put passwords or keys in one.")
            verify(!save.enabled)
            typeInto(name, "  ")
            verify(!save.enabled)
            typeInto(name, "Run")
            verify(save.enabled)
            mouseClick(save)
            tryCompare(popup, "opened", false)
            compare(sheets.presetCount(), 1)
            const chips = chipsOf("terminalChips")
            compare(chips.length, 7)
            compare(chips[6].chipData.name, "Run")
            verify(chips[6].on)
            compare(item("startCommandField").text, "  make run ")

            // Escape closes the editor without saving.
            tapSaveAsOwn("claudeChips")
            tryCompare(popup, "opened", true)
            compare(item("presetTextField", popup.contentItem).placeholderText, "Options for Claude")
            keyClick(Qt.Key_Escape)
            tryCompare(popup, "opened", false)
            compare(launch.presetEditor, null)
            compare(sheets.presetCount(), 1)
        }

        function test_fields_keep_any_text_as_plain_text() {
            const odd = '<b>"it\'s"</b> \\ $HOME ' + "x".repeat(3000)
            // as long, in options the host agent takes (each at most 400 bytes)
            const oddArgs = '<b>"it\'s"</b> \\ $HOME ' + Array(15).fill("x".repeat(200)).join(" ")
            open({ launch: { claudeArgs: oddArgs, startCommand: odd, homeFolder: odd, env: "A=<i>1</i>\nB='$x'\n" } })
            for (const name of ["claudeArgsField", "startCommandField", "homeFolderField"]) {
                const field = item(name)
                compare(field.text, name === "claudeArgsField" ? oddArgs : odd, name)
                compare(field.font.family, launch.fixedFont.family, name)
                verify(field.inputMethodHints & Qt.ImhNoPredictiveText, name)
            }
            const env = item("envField")
            compare(env.text, "A=<i>1</i>\nB='$x'\n")
            compare(env.textFormat, TextEdit.PlainText)
            compare(env.font.family, launch.fixedFont.family)
            verify(env.inputMethodHints & Qt.ImhNoPredictiveText)
            mouseClick(item("saveButton"))
            compare(sheets.storedLaunch(), JSON.stringify({ claudeArgs: oddArgs, env: "A=<i>1</i>\nB='$x'", homeFolder: odd,
                                                            permission: "manual", startCommand: odd }))
        }

        function test_the_environment_field() {
            open({})
            const env = item("envField")
            typeInto(env, "GOOD=1\nmy-name=2")
            tryVerify(() => shown("envNote"))
            compare(item("envNote").text, "Only names made of letters, digits and _ are used; other lines are left out.")
            compare(launch.envText, "GOOD=1\nmy-name=2")
            typeInto(env, "")
            verify(!shown("envNote"))
            compare(launch.envText, "")
            mouseClick(item("saveButton"))
            compare(sheets.storedLaunch(), "none")
        }

        function test_an_option_the_host_agent_refuses_is_refused_where_it_is_typed() {
            open({ launch: { claudeArgs: "--model opus" } })
            verify(!shown("argsProblemLabel"))
            verify(item("saveButton").enabled)
            typeInto(item("claudeArgsField"), "--model opus -c")
            tryVerify(() => shown("argsProblemLabel"))
            compare(item("argsProblemLabel").text, "The app sets -c itself, so it cannot be added here. Remove it, then save.")
            compare(item("argsProblemLabel").textFormat, Text.PlainText)
            // under its field, once laid out
            tryVerify(() => item("argsProblemLabel").mapToItem(sheet, 0, 0).y
                            >= item("claudeArgsField").mapToItem(sheet, 0, item("claudeArgsField").height).y)
            verify(!item("saveButton").enabled)
            launch.save()  // even asked directly, the sheet stays and keeps the text
            compare(closedSpy.count, 0)
            compare(item("claudeArgsField").text, "--model opus -c")
            compare(sheets.storedLaunch(), '{"claudeArgs":"--model opus","homeFolder":"","permission":"manual","startCommand":""}')

            typeInto(item("envField"), "VL_A=1\nIFS=x")
            tryVerify(() => shown("envProblemLabel"))
            compare(item("envProblemLabel").text, "IFS cannot be set here. Remove its line, then save.")
            typeInto(item("claudeArgsField"), "--model opus")
            verify(!shown("argsProblemLabel"))
            verify(!item("saveButton").enabled)
            typeInto(item("envField"), "VL_A=1")
            verify(!shown("envProblemLabel"))
            verify(item("saveButton").enabled)
            mouseClick(item("saveButton"))
            compare(closedSpy.count, 1)
            compare(sheets.storedLaunch(),
                    '{"claudeArgs":"--model opus","env":"VL_A=1","homeFolder":"","permission":"manual","startCommand":""}')
        }

        function test_a_computer_that_cannot_check_its_owner_says_so_under_the_choice() {
            open({})
            sheets.setOwnerCheckAvailable(false)
            verify(!shown("permissionProblemLabel"))
            pickPermission(3)
            tryVerify(() => shown("permissionProblemLabel"))
            compare(item("permissionProblemLabel").text,
                    "\u201CDon't ask\u201D needs your login password, and the app cannot check one for this account.")
            tryCompare(item("permissionPicker"), "displayText", "Ask every time")
            verify(!shown("guardProblemLabel"))
            mouseClick(item("guardSwitch"))
            tryVerify(() => shown("guardProblemLabel"))
            compare(item("guardProblemLabel").text,
                    "Turning this off needs your login password, and the app cannot check one for this account.")
            verify(!shown("permissionProblemLabel"))
            tryCompare(item("guardSwitch"), "checked", true)
            sheets.setOwnerCheckAvailable(true)
            pickPermission(3)
            answer("wrong")
            tryCompare(item("permissionProblemLabel"), "text",
                       "\u201CDon't ask\u201D needs your login password, and the password typed was not right.")
            verify(!shown("guardProblemLabel"))
        }

        function test_cancel_saves_nothing() {
            open({ launch: { permission: "plan" } })
            typeInto(item("claudeArgsField"), "--model opus")
            mouseClick(item("cancelButton"))
            compare(closedSpy.count, 1)
            compare(sheets.storedLaunch(), '{"claudeArgs":"","homeFolder":"","permission":"plan","startCommand":""}')
        }

        function test_a_host_removed_while_open_is_not_saved_back() {
            open({})
            typeInto(item("claudeArgsField"), "--model opus")
            sheets.removeHost()
            mouseClick(item("saveButton"))
            compare(closedSpy.count, 1)
            verify(!sheets.hostExists())
        }
    }
}
