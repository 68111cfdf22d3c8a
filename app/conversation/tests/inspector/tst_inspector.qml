import QtQuick
import QtQuick.Controls
import QtTest
import Velmora.Chat
import Velmora.Conversation

Item {
    id: root
    width: 900
    height: 700

    Component {
        id: panelComponent
        ChatInspectorPanel {
            width: 300
            height: 700
        }
    }

    Component {
        id: hostComponent
        InspectorHost {
            anchors.fill: parent
            Rectangle {
                objectName: "chatContent"
                anchors.fill: parent
            }
        }
    }

    TestCase {
        name: "ChatInspector"
        when: windowShown

        function makePanel(folder) {
            const session = inspectorTest.newSession(folder === undefined ? "/srv/shop" : folder)
            const panel = createTemporaryObject(panelComponent, root, { model: session })
            verify(panel)
            return panel
        }
        function child(item, name) {
            const found = findChild(item, name)
            verify(found, name)
            return found
        }
        function box(panel, picker) { return child(child(panel, picker), "picker") }
        function valueOf(panel, row) { return child(child(panel, row), "value").text }
        // What a person's pick does to the box: it takes the row as its own value (the
        // binding goes) and reports it.
        // as drawn: an item keeps its colour in 8 bits a channel
        function sameColor(drawn, style) { compare(String(drawn), String(style)) }
        function pick(combo, row) {
            combo.currentIndex = row
            combo.activated(row)
        }
        // read through the repeater: a removed block may linger among the children
        function usageBlocks(panel) {
            const repeater = child(child(panel, "usageSection"), "usageRepeater")
            const out = []
            for (let i = 0; i < repeater.count; ++i) out.push(repeater.itemAt(i))
            return out
        }

        function test_labels() {
            const panel = makePanel()
            inspectorTest.setContext(5)
            const labels = [["nowUsing", "Now using"], ["modelPicker", "Model"], ["effortPicker", "Effort"],
                            ["modePicker", "Claude"], ["project", "Project"], ["status", "Status"],
                            ["context", "Context"]]
            for (const [name, text] of labels) compare(child(child(panel, name), "label").text, text)
            compare(child(child(panel, "askingSection"), "heading").text, "Asking")
            compare(child(child(panel, "chatSection"), "heading").text, "This chat")
            verify(!child(child(panel, "chatSection"), "footer").visible)
        }

        function test_model_section() {
            const panel = makePanel()
            compare(child(child(panel, "modelSection"), "heading").text, "Model")
            compare(child(child(panel, "modelSection"), "footer").text,
                    "Higher effort thinks longer and uses more of your plan. Changes from the next reply, for this chat.")
            compare(valueOf(panel, "nowUsing"), "Shown after the next reply")
            inspectorTest.setModelID("claude-sonnet-4-5")
            compare(valueOf(panel, "nowUsing"), "Sonnet 4.5")

            const models = box(panel, "modelPicker")
            compare(models.count, 5)
            compare(models.currentIndex, 0)
            compare(models.displayText, "Default")
            // a choice that is no row: one more item, the id as it is, selected
            inspectorTest.setModelChoice("My Model")
            compare(models.count, 6)
            compare(models.currentIndex, 5)
            compare(models.displayText, "My Model")
            pick(models, 2)
            compare(inspectorTest.session.modelChoice, "opus")
            compare(models.count, 5)
            compare(models.displayText, "Opus")
            // a change from elsewhere still shows after the user's own pick
            inspectorTest.setModelChoice("haiku")
            compare(models.displayText, "Haiku")

            // a choice that looks like markup is listed as it is written
            inspectorTest.setModelChoice("<b>Big</b> Model")
            models.popup.open()
            tryVerify(() => models.popup.opened)
            const list = models.popup.contentItem
            tryVerify(() => list.itemAtIndex(5) !== null)
            const entry = list.itemAtIndex(5).contentItem
            compare(entry.text, "<b>Big</b> Model")
            compare(entry.textFormat, Text.PlainText)
            compare(list.itemAtIndex(0).contentItem.text, "Default")
            models.popup.close()
        }

        function test_effort_model_default_goes_once_known() {
            const panel = makePanel()
            const efforts = box(panel, "effortPicker")
            compare(efforts.count, 6)
            compare(efforts.currentIndex, 0)
            compare(efforts.displayText, "Model default")
            // choosing "Model default" changes nothing
            pick(efforts, 0)
            compare(inspectorTest.session.effort, undefined)
            compare(efforts.count, 6)
            // the keyboard, as a person steps to "High"
            efforts.forceActiveFocus()
            keyClick(Qt.Key_Down)
            compare(inspectorTest.session.effort, "low")
            compare(efforts.count, 5)
            compare(efforts.displayText, "Low")
            keyClick(Qt.Key_Down)
            keyClick(Qt.Key_Down)
            compare(inspectorTest.session.effort, "high")
            compare(efforts.displayText, "High")
            compare(efforts.model.indexOf("Model default"), -1)
            // an effort a newer agent reports: no selection
            inspectorTest.setEffort("ultra")
            compare(efforts.currentIndex, -1)
            compare(efforts.displayText, "")
        }

        function test_mode_from_launch_options_and_unknown() {
            const panel = makePanel()
            const modes = box(panel, "modePicker")
            const footer = child(child(panel, "askingSection"), "footer")
            compare(modes.displayText, "Ask every time")
            compare(footer.text, "Claude asks before each action that changes something.")
            inspectorTest.setLaunch("acceptEdits", "plan")
            compare(modes.displayText, "Plan first")
            compare(footer.text, "Claude lays out a plan and waits for your go-ahead before changing anything.")
            sameColor(footer.color, Styles.secondary)
            inspectorTest.setLiveMode("bypassPermissions")
            compare(modes.displayText, "Don't ask")
            // orange, made readable on the ground (4.5:1)
            sameColor(footer.color, Styles.readableIn(Styles.orange, Styles.palette))
            verify(ChatLook.contrastRatio(footer.color, Styles.palette.window) >= 4.5)
            inspectorTest.setLiveMode("yolo")
            compare(modes.currentIndex, -1)
            compare(modes.displayText, "")
            compare(footer.text, "")
            verify(!footer.visible)
        }

        function test_dont_ask_shows_previous_mode_until_confirmed() {
            const panel = makePanel()
            const modes = box(panel, "modePicker")
            inspectorTest.setLiveMode("plan")

            // cancelled: the picker is back on the mode the model holds
            pick(modes, 3)
            tryCompare(inspectorTest.prompt, "active", true)
            compare(inspectorTest.prompt.reason, "Let Claude act without asking")
            compare(modes.displayText, "Plan first")
            inspectorTest.prompt.cancel()
            tryCompare(inspectorTest, "finished", 1)
            wait(0)
            compare(modes.displayText, "Plan first")
            compare(inspectorTest.session.liveMode, "plan")

            // wrong password
            pick(modes, 3)
            tryCompare(inspectorTest.prompt, "active", true)
            inspectorTest.prompt.submit("guess")
            tryCompare(inspectorTest, "finished", 2)
            wait(0)
            compare(modes.displayText, "Plan first")
            const problem = findChild(panel, "modeProblemLabel")
            tryCompare(problem, "visible", true)
            compare(problem.text, "\u201CDon't ask\u201D needs your login password, and the password typed was not right.")
            compare(problem.textFormat, Text.PlainText)

            // a computer that cannot check its owner: refused without a prompt
            inspectorTest.setCheckAvailable(false)
            pick(modes, 3)
            tryCompare(inspectorTest, "finished", 3)
            wait(0)
            compare(modes.displayText, "Plan first")
            compare(inspectorTest.session.liveMode, "plan")
            tryCompare(problem, "text",
                       "\u201CDon't ask\u201D needs your login password, and the app cannot check one for this account.")
            verify(problem.visible)

            // the owner's password
            inspectorTest.setCheckAvailable(true)
            pick(modes, 3)
            tryCompare(inspectorTest.prompt, "active", true)
            inspectorTest.prompt.submit("secret")
            tryCompare(modes, "displayText", "Don't ask")
            compare(inspectorTest.session.liveMode, "bypassPermissions")
            verify(!problem.visible)

            // other modes never ask
            pick(modes, 0)
            compare(modes.displayText, "Ask every time")
            compare(inspectorTest.session.liveMode, "manual")
            compare(inspectorTest.checks, 4)
        }

        function test_panel_closed_while_the_check_runs() {
            const panel = makePanel()
            pick(box(panel, "modePicker"), 3)
            tryCompare(inspectorTest.prompt, "active", true)
            panel.destroy()
            wait(0)
            // the session outlives its panel: the confirmed owner still switches it
            inspectorTest.prompt.submit("secret")
            tryCompare(inspectorTest.session, "liveMode", "bypassPermissions")

            const again = makePanel()
            pick(box(again, "modePicker"), 3)
            tryCompare(inspectorTest.prompt, "active", true)
            inspectorTest.dropSession()
            inspectorTest.prompt.submit("secret")
            tryCompare(inspectorTest, "finished", 1)
            wait(0)
            compare(valueOf(again, "status"), "Not running")
        }

        function test_usage_section_comes_and_goes() {
            const panel = makePanel()
            const section = child(panel, "usageSection")
            verify(!section.visible)
            // present with neither window: heading and footer alone
            inspectorTest.setUsage(true, null, null, -1)
            verify(section.visible)
            compare(child(section, "heading").text, "Plan usage")
            compare(child(section, "footer").text, "As Claude Code last reported it.")
            compare(usageBlocks(panel).length, 0)

            inspectorTest.setUsage(true, null, 0.125, 3 * 3600)
            let blocks = usageBlocks(panel)
            compare(blocks.length, 1)
            compare(child(blocks[0], "title").text, "This week")
            compare(child(blocks[0], "percent").text, "13%")
            sameColor(child(blocks[0], "percent").color, Styles.secondary)
            sameColor(child(blocks[0], "fill").color, Styles.accent)
            compare(child(blocks[0], "bar").value, 0.125)
            compare(child(blocks[0], "resets").text, "Resets in 3 hours")

            inspectorTest.setUsage(true, 1.2, -0.5, -1)
            blocks = usageBlocks(panel)
            compare(blocks.length, 2)
            compare(child(blocks[0], "title").text, "Next 5 hours")
            compare(child(blocks[0], "percent").text, "120%")
            sameColor(child(blocks[0], "percent").color, Styles.readableIn(Styles.orange, Styles.palette))
            sameColor(child(blocks[0], "fill").color, Styles.orange)
            compare(child(blocks[0], "bar").value, 1)
            verify(!child(blocks[0], "resets").visible)
            compare(child(blocks[1], "percent").text, "-50%")
            compare(child(blocks[1], "bar").value, 0)
            compare(child(blocks[1], "fill").width, 0)

            // far past 64 bits, and a fraction that is no number
            inspectorTest.setUsage(true, 1e30, NaN, -1)
            blocks = usageBlocks(panel)
            compare(blocks.length, 1)
            compare(child(blocks[0], "percent").text, "1000000000000000019884624838656" + "00%")

            inspectorTest.setUsage(false, null, null, -1)
            verify(!section.visible)
        }

        // "Project" names the chat's folder, not the chat ("Shop" is the chat's title).
        function test_project_row_names_the_folder_data() {
            return [
                { tag: "a project folder", folder: "/srv/shop", project: "shop" },
                { tag: "a trailing slash", folder: "/home/me/work/app/", project: "app" },
                { tag: "the root folder", folder: "/", project: "/" },
                { tag: "no folder", folder: "", project: "Shop" },
            ]
        }
        function test_project_row_names_the_folder(data) {
            compare(valueOf(makePanel(data.folder), "project"), data.project)
        }

        // In the narrow panel a long value wraps onto more lines: nothing is cut.
        function test_long_values_wrap_and_are_never_cut() {
            const panel = makePanel()
            panel.width = 200
            const value = child(child(panel, "nowUsing"), "value")
            compare(value.text, "Shown after the next reply")
            tryVerify(() => value.lineCount > 1, 2000, "wrapped in a narrow panel")
            compare(value.elide, Text.ElideNone)
            verify(!value.truncated)
            const label = child(child(panel, "nowUsing"), "label")
            verify(label.x + label.width <= value.x, "the value stays beside its label")
            verify(value.x + value.width <= child(panel, "nowUsing").width + 0.5)
        }

        function test_this_chat_section() {
            const panel = makePanel()
            compare(valueOf(panel, "project"), "shop")
            const folder = child(panel, "folder")
            verify(folder.visible)
            compare(folder.text, "/srv/shop")
            verify(folder.readOnly && folder.selectByMouse)
            compare(folder.textFormat, TextEdit.PlainText)
            compare(valueOf(panel, "status"), "Not running")
            inspectorTest.setStatus("working")
            compare(valueOf(panel, "status"), "Working")
            inspectorTest.setStatus("failed")
            compare(valueOf(panel, "status"), "Problem")
            verify(!child(panel, "context").visible)
            inspectorTest.setContext(999)
            verify(child(panel, "context").visible)
            compare(valueOf(panel, "context"), "999 tokens")
            inspectorTest.setContext(1999)
            compare(valueOf(panel, "context"), "1k tokens")

            const bare = makePanel("")
            verify(!child(bare, "folder").visible)
            verify(child(bare, "status").visible)
        }

        function test_host_offers_the_panel_only_when_enabled() {
            const session = inspectorTest.newSession("/srv/shop")
            const host = createTemporaryObject(hostComponent, root, { model: session, isPresented: true })
            verify(host)
            const content = child(host, "chatContent")
            // not offered: nothing at all, whatever isPresented holds
            compare(host.panel, null)
            compare(findChild(host, "chatInspector"), null)
            tryCompare(content, "width", root.width)

            host.inspectorEnabled = true
            tryVerify(() => host.panel !== null && host.panel.visible && host.panel.width > 0)
            verify(host.panel.width >= 240 && host.panel.width <= 360, host.panel.width)
            tryVerify(() => content.width < root.width)
            compare(host.panel.model, session)
            compare(findChild(host.panel, "closeButton"), null)

            host.isPresented = false
            tryVerify(() => !host.panel.visible)
            tryCompare(content, "width", root.width)

            host.isPresented = true
            host.inspectorEnabled = false
            tryCompare(host, "panel", null)
            tryCompare(content, "width", root.width)
        }
    }
}
