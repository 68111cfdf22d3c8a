import QtQuick
import QtQuick.Controls
import QtTest
import Velmora.Chat
import Velmora.Conversation

// The chat screen over real agent sessions on the fake core's link: what the agent's lines
// put on screen, and the host agent commands and stdin that clicks and keys produce.
Item {
    id: root
    width: 900
    height: 700
    readonly property QtObject appSettings: settings

    Component {
        id: screenComponent
        ChatScreen {
            width: root.width
            height: root.height
            settings: root.appSettings
        }
    }
    Component {
        id: twoPanes
        Row {
            property alias main: mainPane
            property alias second: secondPane
            required property var views
            width: root.width
            height: root.height
            ChatScreen {
                id: mainPane
                width: parent.width / 2
                height: parent.height
                view: parent.views[0]
                settings: root.appSettings
            }
            ChatScreen {
                id: secondPane
                width: parent.width / 2
                height: parent.height
                view: parent.views[1]
                settings: root.appSettings
                showsInspector: false
            }
        }
    }

    TestCase {
        id: tc
        name: "ChatScreen"
        when: windowShown

        function init() {
            settings.chatStyle = "standard"
            settings.chatWidth = "standard"
            settings.chatInspector = true
            settings.terminalTheme = "default"
        }

        function screen(title, prompt, props) {
            const views = screenTest.make(title || "Fix the build", prompt || "")
            const p = Object.assign({view: views[0]}, props || {})
            const s = createTemporaryObject(screenComponent, root, p)
            verify(s)
            // the details panel's split view lays the list out at the next polish
            tryVerify(() => s.list.width > 0)
            return s
        }
        function find(item, name) {
            if (!item) return null
            if (item.objectName === name) return item
            const kids = item.children || []
            let holdsContent = false
            for (let i = 0; i < kids.length; ++i) {
                holdsContent = holdsContent || kids[i] === item.contentItem
                const hit = find(kids[i], name)
                if (hit) return hit
            }
            if (item.contentItem && !holdsContent) return find(item.contentItem, name)
            return null
        }
        function findAll(item, name, out) {
            out = out || []
            if (!item) return out
            if (item.objectName === name && item.visible) out.push(item)
            const kids = item.children || []
            for (let i = 0; i < kids.length; ++i) findAll(kids[i], name, out)
            return out
        }
        function shown(item, name) {
            const hit = find(item, name)
            return hit !== null && hit.visible
        }
        function block(s, id) { return find(s.list.contentItem, "block" + id) }
        function lastItemId(s) {
            const items = s.model.items
            return items[items.length - 1].id
        }
        function sentOfType(type) {
            return screenTest.sent().map((t) => JSON.parse(t)).filter((r) => r.type === type)
        }
        function assistant(text) {
            screenTest.feed(JSON.stringify({type: "assistant", message: {content: [{type: "text", text: text}]}}))
        }
        function editStep(id, path) {
            screenTest.feed(JSON.stringify({type: "assistant", message: {content: [
                {type: "tool_use", id: id, name: "Edit", input: {file_path: path, old_string: "a", new_string: "b"}}]}}))
            screenTest.feed(JSON.stringify({type: "user", message: {content: [
                {type: "tool_result", tool_use_id: id, content: "ok"}]}}))
        }
        function bashStep(id, command, result) {
            screenTest.feed(JSON.stringify({type: "assistant", message: {content: [
                {type: "tool_use", id: id, name: "Bash", input: {command: command}}]}}))
            screenTest.feed(JSON.stringify({type: "user", message: {content: [
                {type: "tool_result", tool_use_id: id, content: result}]}}))
        }
        function turnEnds() {
            screenTest.feed(JSON.stringify({type: "result", subtype: "success", is_error: false, result: ""}))
        }
        function scrollUp(s) {
            // the scrolls after the last change in the number of items are done
            tryVerify(() => s.view.pendingScrolls === 0, 3000)
            s.list.contentY = s.list.originY - s.list.topMargin
            tryVerify(() => !s.view.atBottom)
        }

        function test_empty_state_shows_the_title_as_plain_text() {
            const s = screen("<b>Fix</b> the build")
            verify(shown(s, "emptyState"))
            compare(find(s, "emptySymbol").name, "sparkles")
            compare(find(s, "emptySymbol").size, 30)
            compare(find(s, "emptyTitle").text, "<b>Fix</b> the build")
            compare(find(s, "emptyTitle").textFormat, Text.PlainText)
            compare(find(s, "emptyHint").text, "Say what you want done in this project.")
            verify(!shown(s, "jumpButton"))
            compare(findAll(s, "replyFooter").length, 0)
            screenTest.notices(1)
            tryVerify(() => !shown(s, "emptyState"))
        }

        function test_a_finished_turn_gets_its_footer_and_an_undo_only_with_a_checkpoint() {
            const s = screen()
            screenTest.echoUser("make it work", "abc123")
            const userId = lastItemId(s)
            assistant("Looking.")
            editStep("e1", "/srv/app/a.c")
            assistant("Done.")
            const replyId = lastItemId(s)
            compare(s.view.statusName, "working")
            tryVerify(() => block(s, replyId) !== null)
            verify(!shown(block(s, replyId), "replyFooter"), "no footer while the turn runs")

            turnEnds()
            tryVerify(() => shown(block(s, replyId), "replyFooter"))
            const footer = block(s, replyId)
            compare(find(footer, "replyCopy").text, "Looking.\n\nDone.")
            verify(shown(footer, "undoButton"))
            compare(find(footer, "undoLabel").text, "Undo changes")
            compare(find(footer, "undoSymbol").name, "arrow.uturn.backward")
            compare(find(footer, "undoButton").height, 26)

            // a second turn with an edit but no checkpoint: the copy button alone
            screenTest.echoUser("again", "")
            editStep("e2", "/srv/app/b.c")
            assistant("Again done.")
            const second = lastItemId(s)
            turnEnds()
            tryVerify(() => block(s, second) !== null && shown(block(s, second), "replyFooter"))
            verify(shown(block(s, second), "replyCopy"))
            verify(!shown(block(s, second), "undoButton"))

            // the undo flow: dismissed, opened again, then confirmed once
            const dialog = s.undoDialog
            mouseClick(find(block(s, replyId), "undoButton"))
            compare(s.view.undoing, userId)
            tryVerify(() => dialog.opened)
            compare(dialog.title, "Undo these changes?")
            compare(find(dialog.contentItem, "undoMessage").text,
                    "The project's files go back to how they were before your message. What is there now is saved first, so nothing is lost.")
            mouseClick(find(dialog.footer, "undoCancel"))
            tryVerify(() => !dialog.visible)
            compare(s.view.undoing, undefined)
            compare(screenTest.commandCount("agent undo"), 0)

            mouseClick(find(block(s, replyId), "undoButton"))
            tryVerify(() => dialog.opened)
            keyClick(Qt.Key_Escape)
            tryVerify(() => !dialog.visible)
            compare(s.view.undoing, undefined)
            compare(screenTest.commandCount("agent undo"), 0)

            mouseClick(find(block(s, replyId), "undoButton"))
            tryVerify(() => dialog.opened)
            mouseClick(find(dialog.footer, "undoConfirm"))
            tryVerify(() => !dialog.visible)
            compare(s.view.undoing, undefined)
            tryVerify(() => screenTest.commandCount("agent undo") === 1, 5000)
            verify(screenTest.commands("agent undo")[0].indexOf("agent undo -id 'chat' -ref 'abc123'") >= 0)
            wait(50)
            compare(screenTest.commandCount("agent undo"), 1)
        }

        function test_status_rows_data() {
            return [
                {tag: "offline", status: "offline", rows: []},
                {tag: "idle", status: "idle", rows: []},
                {tag: "starting", status: "starting", rows: ["connectingText"], text: "Connecting"},
                {tag: "reconnecting", status: "reconnecting", rows: ["connectingText"], text: "Reconnecting"},
                {tag: "working", status: "working", rows: ["workingLabel", "stopButton"]},
                {tag: "waiting", status: "waiting", rows: ["waitingText", "waitingSymbol"]},
                {tag: "failed", status: "failed", rows: ["failedText", "tryAgainButton"]},
            ]
        }
        function test_status_rows(data) {
            const s = screen()
            screenTest.setStatus(data.status, "no route")
            const names = ["connectingText", "workingLabel", "stopButton", "waitingText", "waitingSymbol",
                           "failedText", "tryAgainButton"]
            for (const n of names)
                compare(shown(find(s, "statusRow"), n), data.rows.indexOf(n) >= 0, n)
            if (data.text)
                compare(find(find(s, "statusRow"), "connectingText").text, data.text)
        }

        function test_working_row_times_the_turn_and_stops_it() {
            const s = screen()
            screenTest.setStatus("working")
            const row = find(s, "statusRow")
            compare(find(row, "workingLabel").text, "Working")
            verify(!shown(row, "elapsedText"), "no start, no running time")
            screenTest.workingFor(75)
            tryVerify(() => shown(row, "elapsedText"))
            compare(find(row, "elapsedText").text, "1m 15s")
            screenTest.advance(1000)
            tryCompare(find(row, "elapsedText"), "text", "1m 16s", 3000)
            mouseClick(find(row, "stopButton"))
            tryVerify(() => sentOfType("control_request").length === 1, 5000)
            compare(sentOfType("control_request")[0].request.subtype, "interrupt")
        }

        function test_waiting_and_failed_rows() {
            const s = screen()
            // the attach of the screen's start is done
            tryVerify(() => screenTest.streamsOpened() === 1 && s.view.statusName === "idle", 5000)
            screenTest.feed(JSON.stringify({type: "control_request", request_id: "r1",
                                            request: {subtype: "can_use_tool", tool_name: "Bash", input: {command: "ls"}}}))
            screenTest.setStatus("waiting")
            const row = find(s, "statusRow")
            tryVerify(() => shown(row, "waitingText"))
            compare(find(row, "waitingText").text, "Needs your OK")
            compare(find(row, "waitingSymbol").name, "hand.raised.fill")

            const longText = "<b>refused</b> " + "a very long reason ".repeat(40)
            screenTest.setStatus("failed", longText)
            tryVerify(() => shown(row, "failedText"))
            const text = find(row, "failedText")
            compare(text.text, longText)
            compare(text.textFormat, Text.PlainText)
            compare(text.horizontalAlignment, Text.AlignHCenter)
            verify(text.lineCount > 1, "a long message wraps")
            verify(text.width <= s.width)
            const opened = screenTest.streamsOpened()
            const b = find(row, "tryAgainButton")
            // the stack is laid out again at the next polish
            waitForRendering(s)
            tryVerify(() => b.mapToItem(s, 0, b.height).y <= s.height)
            mouseClick(b)
            verify(s.view.statusName !== "failed")
            tryVerify(() => screenTest.streamsOpened() === opened + 1, 5000)
        }

        // Ctrl+. stops the pane with the focus, else the main one; never both, never neither.
        function test_stop_shortcut_picks_one_pane() {
            const views = screenTest.make("Chat", "", 2)
            const panes = createTemporaryObject(twoPanes, root, {views: views})
            verify(panes)
            tryVerify(() => panes.main.list.width > 0 && panes.second.list.width > 0)
            screenTest.setStatus("working", "", 0)
            screenTest.setStatus("working", "", 1)
            const interrupts = (name) => screenTest.commands("agent send -id '" + name + "'").length
            tryVerify(() => screenTest.streamsOpened() === 2, 5000)
            const before0 = interrupts("chat")
            const before1 = interrupts("chat1")

            // neither pane has the focus: the main pane
            panes.forceActiveFocus()
            keyClick(Qt.Key_Period, Qt.ControlModifier)
            tryVerify(() => interrupts("chat") === before0 + 1, 5000)
            compare(interrupts("chat1"), before1)

            // the second pane's field has it: that pane only
            find(panes.second, "composerField").forceActiveFocus()
            keyClick(Qt.Key_Period, Qt.ControlModifier)
            tryVerify(() => interrupts("chat1") === before1 + 1, 5000)
            compare(interrupts("chat"), before0 + 1)

            find(panes.main, "composerField").forceActiveFocus()
            keyClick(Qt.Key_Period, Qt.ControlModifier)
            tryVerify(() => interrupts("chat") === before0 + 2, 5000)
            compare(interrupts("chat1"), before1 + 1)

            // the second pane: no details button, no subtitle, no panel
            verify(!shown(panes.second, "chatDetailsButton"))
            compare(panes.second.subtitle, "")
            compare(find(panes.second, "chatInspector"), null)
            verify(shown(panes.main, "chatDetailsButton"))
            verify(panes.main.subtitle !== "")
        }

        function test_context_menus_data() {
            return [
                {tag: "user", kind: "user", entries: ["menuCopy", "menuEdit", "menuSendAgain"]},
                {tag: "assistant", kind: "assistant", entries: ["menuCopy"]},
                {tag: "tool", kind: "tool", entries: ["menuCopy"]},
                {tag: "notice", kind: "notice", entries: []},
            ]
        }
        function test_context_menus(data) {
            const s = screen()
            screenTest.echoUser("fix it\n\nAttached files (read them from these paths):\n/up/a.png", "")
            const userId = lastItemId(s)
            assistant("On it.")
            const replyId = lastItemId(s)
            bashStep("b1", "ls", "a\nb")
            const toolId = lastItemId(s)
            screenTest.notices(1)
            const noticeId = lastItemId(s)
            const ids = {user: userId, assistant: replyId, tool: toolId, notice: noticeId}
            const copies = {user: "fix it\n\nAttached files (read them from these paths):\n/up/a.png",
                            assistant: "On it.", tool: "a\nb"}
            tryVerify(() => block(s, noticeId) !== null)
            const area = find(block(s, ids[data.kind]), "rowMenuArea")
            verify(area)
            const menu = s.rowMenu
            mouseClick(area, area.width / 2, area.height / 2, Qt.RightButton)
            if (data.entries.length === 0) {
                wait(20)
                verify(!menu.visible)
                return
            }
            tryVerify(() => menu.opened)
            for (const n of ["menuCopy", "menuEdit", "menuSendAgain"])
                compare(find(menu.contentItem, n) !== null && find(menu.contentItem, n).visible,
                        data.entries.indexOf(n) >= 0, n)
            compare(find(menu.contentItem, "menuCopy").symbol, "doc.on.doc")
            screenTest.setClipboard("old")
            find(menu.contentItem, "menuCopy").triggered()
            compare(screenTest.clipboard(), copies[data.kind])
            menu.close()
            if (data.kind !== "user") return

            const usersBefore = sentOfType("user").length
            mouseClick(area, area.width / 2, area.height / 2, Qt.RightButton)
            tryVerify(() => menu.opened)
            compare(find(menu.contentItem, "menuEdit").symbol, "pencil")
            find(menu.contentItem, "menuEdit").triggered()
            menu.close()
            compare(s.view.draft, copies.user)
            compare(s.view.composing, true)
            tryVerify(() => find(s, "composerField").activeFocus)
            wait(20)
            compare(sentOfType("user").length, usersBefore, "editing sends nothing")

            mouseClick(area, area.width / 2, area.height / 2, Qt.RightButton)
            tryVerify(() => menu.opened)
            compare(find(menu.contentItem, "menuSendAgain").symbol, "arrow.clockwise")
            find(menu.contentItem, "menuSendAgain").triggered()
            menu.close()
            tryVerify(() => sentOfType("user").length === usersBefore + 1, 5000)
            compare(sentOfType("user")[usersBefore].message.content, copies.user)
        }

        function test_no_menu_on_step_rows_inside_a_run() {
            const s = screen()
            bashStep("b1", "ls", "a")
            const runId = lastItemId(s)
            bashStep("b2", "pwd", "/srv")
            tryVerify(() => block(s, runId) !== null && find(block(s, runId), "stepsHeader") !== null)
            compare(find(block(s, runId), "rowMenuArea"), null)
        }

        function test_no_agent_on_the_server_is_said_above_the_composer_and_nothing_typed_is_lost() {
            const s = screen("Chat")
            verify(!shown(s, "agentProblem"))
            screenTest.setAgent("missing")
            tryVerify(() => shown(s, "agentProblem"))
            compare(find(s, "agentProblemText").text,
                    "Claude Code is not installed on this server. Set it up before your first message.")
            compare(find(s, "agentProblemText").textFormat, Text.PlainText)
            verify(!shown(s, "setUpAgentButton"), "no way there without the page's action")
            screenTest.offerSetUp(s.view)
            tryVerify(() => shown(s, "setUpAgentButton"))
            compare(find(s, "setUpAgentButton").text, "Set up Claude")
            mouseClick(find(s, "setUpAgentButton"))
            compare(screenTest.setUps(), 1)

            // a message is refused in the composer, and stays in the field
            const field = find(s, "composerField")
            field.forceActiveFocus()
            keyClick(Qt.Key_H)
            keyClick(Qt.Key_I)
            keyClick(Qt.Key_Return)
            tryVerify(() => shown(s, "composerRefusal"))
            compare(find(s, "composerRefusal").text, "Not sent: Claude Code is not installed on this server.")
            compare(find(s, "composerRefusal").textFormat, Text.PlainText)
            compare(s.view.draft, "hi")
            compare(field.text, "hi")
            wait(50)
            compare(sentOfType("user").length, 0)
            // typing takes the refusal away
            keyClick(Qt.Key_Exclam)
            verify(!shown(s, "composerRefusal"))

            // signed out: another note, and /login points to Set up Claude
            screenTest.setAgent("signedOut")
            tryCompare(find(s, "agentProblemText"), "text",
                       "Claude Code is not signed in on this server. Sign in before you send a message.")
            s.view.draft = "/login"
            s.view.send()
            compare(find(s, "composerRefusal").text,
                    "Not sent: /login does not work in a chat. Sign in from Set up Claude on the server's page.")
            compare(s.view.draft, "/login")
            compare(sentOfType("user").length, 0)
            // any other message may go: the agent says for itself whether it takes it
            s.view.draft = "hi!"
            s.view.send()
            tryVerify(() => sentOfType("user").length === 1, 5000)

            screenTest.setAgent("ready")
            tryVerify(() => !shown(s, "agentProblem"))
            compare(screenTest.agentSetup(), "ready")
        }

        function test_the_agents_sign_in_refusal_is_told_in_our_words() {
            const s = screen("Chat")
            screenTest.setAgent("ready")
            screenTest.offerSetUp(s.view)
            s.view.draft = "hello"
            s.view.send()
            tryVerify(() => sentOfType("user").length === 1, 5000)
            screenTest.echoUser("hello", "")
            // the agent's own answer, as the CLI gives it without a sign-in
            screenTest.feed(JSON.stringify({type: "assistant", error: "authentication_failed",
                                            message: {content: [{type: "text", text: "Please run /login"}]}}))
            screenTest.feed(JSON.stringify({type: "result", subtype: "success", is_error: true, result: "Please run /login"}))
            const items = s.model.items
            const texts = []
            for (let i = 0; i < items.length; ++i) texts.push(items[i].text)
            verify(texts.indexOf("Please run /login") < 0, JSON.stringify(texts))
            verify(texts.indexOf("Claude Code is not signed in on this server. Sign in from Set up Claude, then send your message again.") >= 0,
                   JSON.stringify(texts))
            // every page of this server now sees it, and this one offers the way
            compare(screenTest.agentSetup(), "notSignedIn")
            tryVerify(() => shown(s, "agentProblem"))
            verify(shown(s, "setUpAgentButton"))
        }

        function noticeTexts(s) {
            const out = []
            const items = s.model.items
            for (let i = 0; i < items.length; ++i)
                if (items[i].kind === "notice") out.push(items[i].text)
            return out
        }

        function test_a_turn_cut_off_by_stop_is_marked() {
            const s = screen("Chat")
            screenTest.echoUser("go on", "")
            assistant("Working on")
            tryVerify(() => s.view.statusName === "working")
            // Stop's interrupt, as the host agent echoes it, then the turn's end
            screenTest.feed(JSON.stringify({type: "vlhost", subtype: "input", line: {
                type: "control_request", request_id: "i1", request: {subtype: "interrupt"}}}))
            screenTest.feed(JSON.stringify({type: "result", subtype: "error_during_execution", is_error: false, result: ""}))
            compare(noticeTexts(s), ["You stopped this reply."])
            // a turn that ends on its own has no mark
            screenTest.echoUser("again", "")
            assistant("Done")
            turnEnds()
            compare(noticeTexts(s), ["You stopped this reply."])
            // an interrupt while nothing runs marks nothing
            screenTest.feed(JSON.stringify({type: "vlhost", subtype: "input", line: {
                type: "control_request", request_id: "i2", request: {subtype: "interrupt"}}}))
            turnEnds()
            compare(noticeTexts(s), ["You stopped this reply."])
        }

        function test_a_message_the_agent_never_took_comes_back_into_the_field() {
            const s = screen("Chat")
            s.view.draft = "please fix it"
            s.view.send()
            compare(s.view.draft, "")
            tryVerify(() => sentOfType("user").length === 1, 5000)
            // the agent program could not be found by the login shell
            screenTest.feed(JSON.stringify({type: "vlhost", subtype: "exited", code: 127}))
            tryCompare(s.view, "draft", "please fix it")
            compare(find(s, "composerField").text, "please fix it")
        }

        function test_starting_prompt_goes_once_per_session() {
            const views = screenTest.make("Chat", "Start here")
            const first = createTemporaryObject(screenComponent, root, {view: views[0]})
            tryVerify(() => first.list.width > 0)
            tryVerify(() => sentOfType("user").length === 1, 5000)
            compare(sentOfType("user")[0].message.content, "Start here")
            compare(screenTest.session().promptSent, true)
            first.destroy()
            wait(0)
            const second = createTemporaryObject(screenComponent, root, {view: screenTest.newView(0)})
            verify(second)
            wait(50)
            compare(sentOfType("user").length, 1)
        }

        function test_no_starting_prompt_into_a_conversation_with_items() {
            const again = screenTest.make("Chat", "Start here")
            screenTest.notices(1)
            createTemporaryObject(screenComponent, root, {view: again[0]})
            wait(50)
            compare(sentOfType("user").length, 0)
            compare(screenTest.session().promptSent, false)
        }

        function test_shown_and_activation_connect_without_a_stream() {
            const s = screen()
            tryVerify(() => screenTest.streamsOpened() === 1, 5000)
            tryVerify(() => s.view.statusName === "idle", 5000)
            screenTest.becomeInactive()
            screenTest.becomeActive()
            wait(50)
            compare(screenTest.streamsOpened(), 1, "a stream is open: nothing to do")
            screenTest.closeStreams()
            tryVerify(() => s.view.statusName === "offline", 5000)
            screenTest.becomeActive()
            tryVerify(() => screenTest.streamsOpened() === 2, 5000)
        }

        function test_details_panel_across_the_compact_width() {
            const s = screen("Chat", "", {compact: false})
            const button = find(s, "chatDetailsButton")
            verify(button.visible)
            compare(button.text, "Chat details")
            compare(button.ToolTip.text, "Show or hide chat details (Ctrl+Alt+I)")
            verify(shown(s, "chatInspector"))
            mouseClick(button)
            compare(settings.chatInspector, false)
            verify(!shown(s, "chatInspector"))
            mouseClick(button)
            compare(settings.chatInspector, true)
            verify(shown(s, "chatInspector"))

            // narrow: no button; the panel follows the view's own flag, the setting stays
            s.compact = true
            verify(!button.visible)
            compare(s.view.inspectorPresented, false)
            verify(!shown(s, "chatInspector"))
            s.view.inspectorPresented = true
            verify(shown(s, "chatInspector"))
            compare(s.view.inspectorCompact, true)
            s.view.inspectorPresented = false
            compare(settings.chatInspector, true)
            settings.chatInspector = false
            s.compact = false
            verify(button.visible)
            verify(!shown(s, "chatInspector"))
            keyClick(Qt.Key_I, Qt.ControlModifier | Qt.AltModifier)
            compare(settings.chatInspector, true)
            verify(shown(s, "chatInspector"))
        }

        function test_compact_follows_the_window_width() {
            const s = screen()
            compare(s.compact, s.Window.width < 700)
            compare(s.view.compact, s.compact)
        }

        function test_scrolling_up_the_jump_button_and_a_new_item() {
            const s = screen()
            screenTest.notices(60)
            tryVerify(() => s.view.atBottom && s.list.count === 60)
            verify(!shown(s, "jumpButton"))
            scrollUp(s)
            const jump = find(s, "jumpButton")
            tryVerify(() => jump.visible && jump.opacity === 1)
            compare(jump.Accessible.name, "Jump to the latest message")
            compare(find(jump, "jumpSymbol").name, "arrow.down")
            compare(jump.width, 36)
            mouseClick(jump)
            tryVerify(() => s.view.atBottom, 3000)
            tryVerify(() => !jump.visible)

            // scrolled up, a new item brings the end back into view
            scrollUp(s)
            screenTest.notices(1)
            tryVerify(() => s.view.atBottom, 3000)
            const last = block(s, lastItemId(s))
            tryVerify(() => last !== null)
            const bottom = last.mapToItem(s.list, 0, last.height).y
            verify(bottom <= s.list.height - s.list.bottomMargin + 1, "the newest row stands above the stack")
        }

        function test_shrinking_items_leave_no_stale_rows() {
            const s = screen()
            screenTest.notices(60)
            tryVerify(() => s.list.count === 60)
            scrollUp(s)
            screenTest.trim(5)
            // the cut keeps the newest items behind one notice
            tryVerify(() => s.list.count === s.model.items.length)
            verify(s.list.count <= 6)
            tryVerify(() => s.view.atBottom, 3000)

            // a second after a cut this short the window drops its cached graphics resources:
            // the list is drawn again as it was, not left blank
            waitForRendering(s)
            const kept = grabImage(s.list)
            const ground = kept.pixel(0, 0)
            let marked = false
            for (let y = 0; y < kept.height && !marked; y += 2)
                for (let x = 0; x < kept.width && !marked; x += 2)
                    marked = !Qt.colorEqual(kept.pixel(x, y), ground)
            verify(marked, "the kept rows show their text")
            wait(1500)
            waitForRendering(s)
            verify(grabImage(s.list).equals(kept), "the list looks the same after the release")
        }

        function test_column_width_and_look_data() {
            return [
                {tag: "narrow", width: "narrow", column: 620},
                {tag: "standard", width: "standard", column: 760},
                {tag: "wide", width: "wide", column: 1040},
                {tag: "full", width: "full", column: 0},
                {tag: "unknown", width: "Wide", column: 760},
            ]
        }
        function test_column_width_and_look(data) {
            root.width = 1200
            const s = screen()
            settings.chatWidth = data.width
            screenTest.notices(1)
            tryVerify(() => block(s, lastItemId(s)) !== null)
            const b = block(s, lastItemId(s))
            const full = s.list.width
            compare(b.width, (data.column > 0 ? Math.min(full, data.column) : full) - 32)
            compare(b.x, (full - b.width) / 2)
            root.width = 900
        }

        function test_terminal_look_data() {
            return [
                {tag: "terminal", style: "terminal", theme: "default", filled: true},
                {tag: "other case", style: "Terminal", theme: "default", filled: false},
                {tag: "unknown theme", style: "terminal", theme: "no such theme", filled: true},
            ]
        }
        function test_terminal_look(data) {
            const s = screen()
            settings.chatStyle = data.style
            settings.terminalTheme = data.theme
            const bg = find(s, "chatBackground")
            if (data.filled) {
                compare(bg.color, TerminalLook.theme("default").background)
                compare(s.textColor, TerminalLook.theme("default").text)
            } else {
                compare(bg.color, Qt.rgba(0, 0, 0, 0))
                compare(s.textColor, Styles.primary)
            }
        }

        // The look's ground behind the screen: the terminal theme's background, else the
        // window colour the standard look draws on.
        function groundOf(s) {
            return settings.chatStyle === "terminal" ? TerminalLook.theme(settings.terminalTheme).background
                                                     : Styles.palette.window
        }
        function readable(item, ground, what) {
            verify(item, what)
            const c = item.color
            compare(c.a, 1, what + " opaque")
            const ratio = ChatLook.contrastRatio(c, ground)
            verify(ratio >= 4.5, what + ": " + c + " on " + ground + " is " + ratio.toFixed(2) + ":1")
        }

        // Every built-in look: the empty state, the details panel's texts, the composer's
        // placeholder and the task card take the look's colours and stay readable on its
        // ground; what lies over the list (composer, task card, suggestions) is opaque.
        // VL_SHOTS=<folder> saves a picture of each look there.
        function test_every_look_keeps_its_texts_readable_data() {
            const rows = [{tag: "standard", style: "standard", theme: "default"}]
            for (const t of TerminalLook.themes)
                rows.push({tag: "terminal " + t.id, style: "terminal", theme: t.id})
            return rows
        }
        function test_every_look_keeps_its_texts_readable(data) {
            settings.chatStyle = data.style
            settings.terminalTheme = data.theme
            settings.chatInspector = true
            const s = screen()
            s.view.inspectorPresented = true
            screenTest.setTasks(["Build", "Test"])
            tryVerify(() => shown(s, "taskSlot") && find(s, "taskSlot").opacity === 1)
            tryVerify(() => find(s, "chatInspector") !== null && find(s, "chatInspector").visible)
            const ground = groundOf(s)
            compare(s.palette.window, ground)
            readable(find(s, "emptyTitle"), ground, "empty title")
            readable(find(s, "emptyHint"), ground, "empty hint")
            const inspector = find(s, "chatInspector")
            const labels = []
            const collect = (it) => {
                if (!it || !it.visible) return
                // a text item: a text of its own, a colour and lines
                if (typeof it.text === "string" && it.text !== "" && it.color !== undefined && it.lineCount !== undefined)
                    labels.push(it)
                let holdsContent = false
                const kids = it.children || []
                for (let i = 0; i < kids.length; ++i) {
                    holdsContent = holdsContent || kids[i] === it.contentItem
                    collect(kids[i])
                }
                if (it.contentItem && !holdsContent) collect(it.contentItem)
            }
            collect(inspector)
            verify(labels.length > 3, "details panel labels: " + labels.length)
            for (const l of labels)
                readable(l, ground, "details panel \"" + l.text + "\"")
            const tasks = []
            const collectTasks = (it) => {
                if (!it || !it.visible) return
                if (it.objectName === "taskText") tasks.push(it)
                const kids = it.children || []
                for (let i = 0; i < kids.length; ++i) collectTasks(kids[i])
            }
            collectTasks(find(s, "taskCard"))
            verify(tasks.length > 0)
            for (const l of tasks)
                readable(l, ground, "task \"" + l.text + "\"")
            compare(find(s, "taskCardBackground").color.a, 1)
            compare(find(s, "composerPanel").background.color.a, 1)
            readable({ color: find(s, "composerField").placeholderTextColor }, ground, "composer placeholder")
            const shots = screenTest.environment("VL_SHOTS")
            if (shots !== "") {
                wait(50)
                grabImage(s).save(shots + "/chat-" + data.style + "-" + data.theme + ".png")
            }
        }

        function test_task_card_shows_while_there_are_tasks() {
            const s = screen()
            verify(!shown(s, "taskSlot"))
            screenTest.setTasks(["Build", "Test"])
            tryVerify(() => shown(s, "taskSlot") && find(s, "taskSlot").opacity === 1)
            compare(find(s, "taskCard").width, find(s, "bottomStack").width - 24)
            screenTest.setTasks([])
            tryVerify(() => !shown(s, "taskSlot"))
        }

        function test_closing_with_scrolls_and_a_copy_pending() {
            const s = screen()
            screenTest.echoUser("hi", "")
            assistant("Hello.")
            const replyId = lastItemId(s)
            turnEnds()
            tryVerify(() => block(s, replyId) !== null && shown(block(s, replyId), "replyCopy"))
            mouseClick(find(block(s, replyId), "replyCopy"))
            screenTest.notices(1)  // queues the delayed scrolls
            s.destroy()
            wait(1100)  // past the last queued scroll: nothing may touch the gone screen
            verify(true)
        }
    }
}
