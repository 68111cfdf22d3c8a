import QtQuick
import QtTest
import Velmora.Chat
import Velmora.Conversation

Item {
    id: root
    width: 500
    height: 800

    Component {
        id: rowComponent
        ChatRow { width: 480; settings: root.settingsObject }
    }
    readonly property QtObject settingsObject: settings

    TestCase {
        name: "ChatRow"
        when: windowShown

        property var answers: []

        function init() {
            answers = []
            settings.chatStyle = "standard"
        }
        function cleanupTestCase() {
            settings.chatStyle = "standard"
        }

        function make(item) {
            return createTemporaryObject(rowComponent, root,
                                         { item: item, answer: (id, allow) => answers.push([id, allow]) })
        }
        // Every visible descendant of `parent` named `name`, in tree order.
        function all(parent, name) {
            const out = []
            const walk = (o) => {
                for (let i = 0; i < o.children.length; ++i) {
                    const c = o.children[i]
                    if (!c.visible) continue
                    if (c.objectName === name) out.push(c)
                    walk(c)
                }
            }
            walk(parent)
            return out
        }
        function one(parent, name) {
            const found = all(parent, name)
            return found.length > 0 ? found[0] : null
        }
        // Colours by their text: a colour read back from an item may differ in its last bits.
        function sameColor(actual, expected) {
            compare(String(actual), String(expected))
        }
        function click(item) {
            mouseClick(item, item.width / 2, item.height / 2)
        }

        // ---- user messages

        function test_terminal_user_message() {
            settings.chatStyle = "terminal"
            const text = rowsTest.withAttachments("<b>fix</b> it", ["/up/20250101-120000-a.png", "/up/20250101-120001-notes.txt"])
            const row = make(rowsTest.user(1, text))
            const prompt = one(row, "promptText")
            compare(prompt.text, "\u276F <b>fix</b> it")
            compare(prompt.textFormat, TextEdit.PlainText)
            compare(prompt.font.weight, Font.DemiBold)
            verify(prompt.selectByMouse)
            const files = all(row, "attachedFile")
            compare(files.length, 2)
            compare(files.map((f) => findChild(f, "labelText").text), ["a.png", "notes.txt"])
            compare(files[0].symbol, "paperclip")
            compare(files[1].opacity, 0.7)
            compare(one(row, "userBubble"), null)
            // 24 above, 12 below, 4 between
            compare(prompt.mapToItem(row, 0, 0).y, 24)
            compare(row.implicitHeight, 24 + prompt.height + 4 + files[0].height + 4 + files[1].height + 12)
        }

        function test_terminal_prompt_with_an_empty_text() {
            settings.chatStyle = "terminal"
            const row = make(rowsTest.user(1, rowsTest.withAttachments("", ["/up/20250101-120000-a.png"])))
            compare(one(row, "promptText").text, "\u276F ")
        }

        function test_standard_looks_data() {
            return [{ tag: "standard", style: "standard" }, { tag: "Terminal", style: "Terminal" },
                    { tag: "other", style: "compact" }, { tag: "empty", style: "" }]
        }
        function test_standard_looks(data) {
            settings.chatStyle = data.style
            const row = make(rowsTest.user(1, rowsTest.withAttachments("<i>hello</i>", ["/up/20250101-120000-a.png"])))
            const bubble = one(row, "userBubble")
            verify(bubble)
            const text = one(bubble, "bubbleText")
            compare(text.text, "<i>hello</i>")
            compare(text.textFormat, TextEdit.PlainText)
            verify(text.selectByMouse)
            compare(one(row, "promptText"), null)
            const file = one(row, "attachedFile")
            compare(findChild(file, "labelText").text, "a.png")
            sameColor(findChild(file, "labelText").color, Styles.secondary)
            // on the trailing side, 6 between bubble and file, 24 above and 12 below
            compare(bubble.mapToItem(row, bubble.width, 0).x, row.width)
            compare(file.mapToItem(row, file.width, 0).x, row.width)
            compare(bubble.mapToItem(row, 0, 0).y, 24)
            compare(row.implicitHeight, 24 + bubble.height + 6 + file.height + 12)
        }

        function test_standard_message_of_only_files() {
            const row = make(rowsTest.user(1, rowsTest.withAttachments("", ["/up/20250101-120000-a.png",
                                                                           "/up/20250101-120000-b.png"])))
            compare(one(row, "userBubble"), null)
            const files = all(row, "attachedFile")
            compare(files.length, 2)
            for (const f of files) compare(f.mapToItem(row, f.width, 0).x, row.width)
        }

        function test_long_standard_message_keeps_40_free_on_the_leading_side() {
            const row = make(rowsTest.user(1, "word ".repeat(200)))
            const bubble = one(row, "userBubble")
            verify(bubble.mapToItem(row, 0, 0).x >= 40)
            verify(one(bubble, "bubbleText").lineCount > 1)
        }

        // ---- replies, notices, questions and plans

        function test_assistant_reply() {
            const row = make(rowsTest.assistant(2, "**bold** <b>x</b>"))
            const reply = one(row, "replyText")
            compare(reply.text, "**bold** <b>x</b>")
            verify(row.implicitHeight > 0)
        }

        function test_notice() {
            const row = make(rowsTest.notice(3, "<b>Stopped</b>"))
            const text = one(row, "noticeText")
            compare(text.text, "<b>Stopped</b>")
            compare(text.textFormat, Text.PlainText)
            sameColor(text.color, Styles.secondary)
            compare(text.horizontalAlignment, Text.AlignHCenter)
            compare(text.width, row.width)
        }

        function test_question_and_plan_draw_nothing_data() {
            return [{ tag: "question", item: rowsTest.question(4) }, { tag: "plan", item: rowsTest.plan(5) }]
        }
        function test_question_and_plan_draw_nothing(data) {
            const row = make(data.item)
            compare(row.implicitHeight, 0)
            compare(row.children[0].item, null)
        }

        function test_empty_texts_data() {
            return [
                { tag: "user", item: rowsTest.user(20, ""), height: 24 + 12 },
                { tag: "assistant", item: rowsTest.assistant(21, "") },
                { tag: "thinking", item: rowsTest.thinking(22, "") },
                { tag: "notice", item: rowsTest.notice(23, "") },
                { tag: "permission", item: rowsTest.permission(24, "", "", "", "pending") },
            ]
        }
        function test_empty_texts(data) {
            const row = make(data.item)
            verify(row.children[0].item)
            if (data.height !== undefined) compare(row.implicitHeight, data.height)
            if (data.tag === "permission") {
                compare(one(row, "permissionTitle").text, "Allow ?")
                click(one(row, "denyButton"))
                compare(answers, [["", false]])
            }
        }

        // ---- tool steps

        function test_tool_header_data() {
            return [
                { tag: "running", step: { name: "Bash", summary: "ls" },
                  symbol: "circle.dotted", color: Styles.secondary, counts: false, foldable: false },
                { tag: "done", step: { name: "Bash", summary: "ls", result: "a" },
                  symbol: "checkmark.circle.fill", color: Styles.green, counts: false, foldable: true },
                { tag: "failed with a result", step: { name: "Bash", summary: "ls", result: "no", failed: true },
                  symbol: "xmark.circle.fill", color: Styles.red, counts: false, foldable: true },
                { tag: "failed without a result", step: { name: "Bash", summary: "ls", failed: true },
                  symbol: "xmark.circle.fill", color: Styles.red, counts: false, foldable: false },
                { tag: "running edit", step: { name: "Edit", summary: "a.c", diff: "-a\n+b" },
                  symbol: "circle.dotted", color: Styles.secondary, counts: true, foldable: true },
                { tag: "markup", step: { name: "<b>Bash</b>", summary: "<i>ls</i>", result: "" },
                  symbol: "checkmark.circle.fill", color: Styles.green, counts: false, foldable: true },
                { tag: "empty texts", step: { name: "", summary: "" },
                  symbol: "circle.dotted", color: Styles.secondary, counts: false, foldable: false },
            ]
        }
        function test_tool_header(data) {
            const row = make(rowsTest.tool(6, data.step))
            const status = one(row, "toolStatus")
            compare(status.name, data.symbol)
            sameColor(status.color, data.color)
            compare(one(row, "toolName").text, data.step.name)
            compare(one(row, "toolName").textFormat, Text.PlainText)
            compare(one(row, "toolSummary").textFormat, Text.PlainText)
            compare(one(row, "toolName").font.weight, Font.DemiBold)
            const summary = one(row, "toolSummary")
            compare(summary.text, data.step.summary)
            compare(summary.elide, Text.ElideMiddle)
            compare(summary.maximumLineCount, 1)
            sameColor(summary.color, Styles.secondary)
            compare(one(row, "toolDiffCount") !== null, data.counts)
            compare(row.foldable, data.foldable)
            click(one(row, "toolHeader"))
            // no animation: the details are there at once
            compare(row.expanded, data.foldable)
            compare(one(row, "toolDetails") !== null, data.foldable)
        }

        function test_tool_frame() {
            const row = make(rowsTest.tool(6, { name: "Bash", summary: "ls" }))
            const header = one(row, "toolHeader")
            const frame = header.parent.parent
            compare(frame.radius, 10)
            sameColor(frame.color, Styles.withAlpha(Styles.quaternary, Styles.quaternary.a * 0.35))
            compare(header.mapToItem(frame, 0, 0).x, 10)
            compare(header.mapToItem(frame, 0, 0).y, 7)
            compare(frame.implicitHeight, header.height + 14)
        }

        function test_tool_details_data() {
            return [
                { tag: "result", step: { name: "Bash", result: "<b>out</b>" }, changes: false, result: "<b>out</b>" },
                { tag: "failed result", step: { name: "Bash", result: "boom", failed: true }, changes: false, result: "boom" },
                { tag: "diff wins over the result", step: { name: "Edit", result: "done", diff: "-a\n+b" },
                  changes: true, result: null },
                { tag: "empty result", step: { name: "Bash", result: "" }, changes: false, result: null },
                { tag: "diff of only a line feed", step: { name: "Write", diff: "\n" }, changes: true, result: null },
            ]
        }
        function test_tool_details(data) {
            const row = make(rowsTest.tool(7, data.step))
            click(one(row, "toolHeader"))
            // laid out below the header before the next click
            tryVerify(() => findChild(row, "toolDetails").height === 0
                            || findChild(row, "toolDetails").y >= one(row, "toolHeader").height)
            compare(one(row, "toolChanges") !== null, data.changes)
            const result = one(row, "toolResult")
            compare(result ? result.text : null, data.result)
            if (result) {
                compare(result.textFormat, TextEdit.PlainText)
                verify(result.selectByMouse)
            }
            if (data.tag === "empty result") {
                compare(findChild(row, "toolDetails").height, 0)
                compare(row.implicitHeight, one(row, "toolHeader").height + 14)
            }
            click(one(row, "toolHeader"))
            compare(row.expanded, false)
            compare(one(row, "toolDetails"), null)
        }

        function test_long_diffs_stay_one_line_per_row() {
            const lines = []
            for (let i = 0; i < 300; ++i) lines.push((i % 2 ? "+" : "-") + "x".repeat(i === 5 ? 10000 : 10))
            lines.push("\u2026 12 more lines")
            const row = make(rowsTest.tool(7, { name: "Edit", diff: lines.join("\n") }))
            const counts = one(row, "toolDiffCount")
            compare(findChild(counts, "diffAdded").text, "+150")
            compare(findChild(counts, "diffRemoved").text, "\u2212150")
            click(one(row, "toolHeader"))
            const changes = one(row, "toolChanges")
            compare(findChild(changes, "changeText").lineCount, 301)
            compare(changes.width, one(row, "toolHeader").width)
            verify(changes.contentWidth > changes.width)
        }

        function test_tool_images_data() {
            return [
                { tag: "small", id: 101, image: "small", shown: true, height: 2 },
                { tag: "tall", id: 102, image: "tall", shown: true, height: 320 },
                { tag: "junk", id: 103, image: "junk", shown: false },
                { tag: "cut short", id: 104, image: "cut", shown: false },
                { tag: "huge header", id: 105, image: "huge", shown: false },
            ]
        }
        function test_tool_images(data) {
            const row = make(rowsTest.tool(data.id, { name: "Read", result: "", image: data.image }))
            click(one(row, "toolHeader"))
            const image = findChild(row, "toolImage")
            tryVerify(() => image.status === Image.Ready || image.status === Image.Error, 5000)
            compare(image.visible, data.shown)
            if (data.shown) {
                compare(image.height, data.height)
                verify(image.width <= one(row, "toolHeader").width)
            } else {
                compare(image.height, 0)
            }
        }

        function test_a_result_arriving_while_unfolded_keeps_the_row_unfolded() {
            const row = make(rowsTest.tool(8, { name: "Edit", diff: "+a" }))
            click(one(row, "toolHeader"))
            verify(row.expanded)
            row.item = rowsTest.tool(8, { name: "Edit", diff: "+a", result: "ok" })
            verify(row.expanded)
            compare(one(row, "toolStatus").name, "checkmark.circle.fill")
            verify(one(row, "toolChanges"))
        }

        // ---- thinking

        function test_thinking_folds_with_an_animation() {
            const row = make(rowsTest.thinking(9, "<b>hmm</b>\nsecond line"))
            const header = one(row, "thinkingHeader")
            compare(findChild(header, "thinkingChevron").rotation, 0)
            sameColor(findChild(header, "thinkingChevron").color, Styles.secondary)
            compare(one(row, "thinkingText"), null)
            click(header)
            verify(row.expanded)
            const fold = findChild(row, "thinkingFold")
            // eased in, not at once
            verify(fold.height < findChild(row, "thinkingText").implicitHeight)
            tryCompare(findChild(header, "thinkingChevron"), "rotation", 90)
            const text = findChild(row, "thinkingText")
            tryCompare(fold, "height", text.implicitHeight)
            compare(text.text, "<b>hmm</b>\nsecond line")
            compare(text.textFormat, TextEdit.PlainText)
            sameColor(text.color, Styles.secondary)
            compare(text.x, 10)
            verify(text.selectByMouse)
            const bar = findChild(row, "thinkingBar")
            compare(bar.width, 2)
            compare(bar.height, text.height)
            sameColor(bar.color, Styles.quaternary)
            click(header)
            tryCompare(fold, "height", 0)
            tryCompare(findChild(header, "thinkingChevron"), "rotation", 0)
            tryVerify(() => findChild(row, "thinkingText") === null)
        }

        // ---- permissions

        function test_pending_permission_answers_every_click() {
            const row = make(rowsTest.permission(10, "r1", "Bash", "", "pending"))
            compare(one(row, "permissionTitle").text, "Allow Bash?")
            compare(one(row, "permissionTitle").font.weight, Font.DemiBold)
            compare(one(row, "permissionSummary"), null)
            compare(one(row, "permissionDecision"), null)
            const frame = row.children[0].item
            sameColor(frame.color, Styles.withAlpha(Styles.orange, 0.14))
            compare(frame.radius, 12)
            compare(frame.width, row.width)
            const allow = one(row, "allowButton")
            const deny = one(row, "denyButton")
            verify(allow.highlighted)
            compare(deny.text, "Deny")
            click(allow)
            click(allow)
            compare(answers, [["r1", true], ["r1", true]])
            click(deny)
            compare(answers[2], ["r1", false])
            // the row itself does not change
            verify(one(row, "allowButton"))
        }

        function test_permission_summary_and_markup() {
            const row = make(rowsTest.permission(11, "r2", "<b>Edit</b>", "<i>rm -rf</i>", "pending"))
            compare(one(row, "permissionTitle").text, "Allow <b>Edit</b>?")
            compare(one(row, "permissionTitle").textFormat, Text.PlainText)
            const summary = one(row, "permissionSummary")
            compare(summary.text, "<i>rm -rf</i>")
            compare(summary.textFormat, TextEdit.PlainText)
            verify(summary.selectByMouse)
        }

        function test_decided_permission_data() {
            return [{ tag: "allowed", decision: "allowed", symbol: "checkmark", text: "Allowed" },
                    { tag: "denied", decision: "denied", symbol: "xmark", text: "Denied" }]
        }
        function test_decided_permission(data) {
            const row = make(rowsTest.permission(12, "r3", "Bash", "", data.decision))
            compare(one(row, "allowButton"), null)
            compare(one(row, "denyButton"), null)
            const label = one(row, "permissionDecision")
            compare(label.symbol, data.symbol)
            compare(findChild(label, "labelText").text, data.text)
            sameColor(label.color, Styles.secondary)
            sameColor(row.children[0].item.color, Styles.withAlpha(Styles.orange, 0.06))
        }
    }
}
