import QtQuick
import QtTest
import Velmora.Chat
import Velmora.Conversation

Item {
    id: root
    width: 500
    height: 800

    Component {
        id: runComponent
        StepsRow { width: 480; settings: root.settingsObject }
    }
    readonly property QtObject settingsObject: settings

    TestCase {
        name: "StepsRow"
        when: windowShown

        function make(items) {
            return createTemporaryObject(runComponent, root, { items: rowsTest.run(items) })
        }
        function bash(id, summary, result, failed) {
            const step = { name: "Bash", summary: summary, failed: failed === true }
            if (result !== undefined) step.result = result
            return rowsTest.tool(id, step)
        }
        function stepRows(run) {
            const out = []
            const walk = (o) => {
                for (let i = 0; i < o.children.length; ++i) {
                    if (o.children[i].objectName === "stepRow") out.push(o.children[i])
                    else walk(o.children[i])
                }
            }
            walk(run)
            return out
        }
        // Colours by their text: a colour read back from an item may differ in its last bits.
        function sameColor(actual, expected) {
            compare(String(actual), String(expected))
        }
        function click(item) {
            mouseClick(item, item.width / 2, item.height / 2)
        }

        function test_header_data() {
            return [
                { tag: "second still running", items: [bash(1, "ls", "a"), bash(2, "make")],
                  symbol: "circle.dotted", color: Styles.secondary, summary: "Ran 2 commands", detail: "make" },
                { tag: "second failed", items: [bash(1, "a", "x"), bash(2, "b", "x", true), bash(3, "c", "x")],
                  symbol: "exclamationmark.circle.fill", color: Styles.orange, summary: "Ran 3 commands", detail: "c" },
                { tag: "all done", items: [bash(1, "a", ""), rowsTest.tool(2, { name: "Read", summary: "f", result: "" })],
                  symbol: "checkmark.circle.fill", color: Styles.green, summary: "Ran 1 command, read 1 file", detail: "f" },
                { tag: "last summary empty", items: [bash(1, "a", ""), rowsTest.tool(2, { name: "Glob", result: "" })],
                  symbol: "checkmark.circle.fill", color: Styles.green, summary: "Ran 1 command, searched once",
                  detail: "Glob" },
                { tag: "markup", items: [bash(1, "<b>x</b>", ""), bash(2, "<i>y</i>", "")],
                  symbol: "checkmark.circle.fill", color: Styles.green, summary: "Ran 2 commands", detail: "<i>y</i>" },
            ]
        }
        function test_header(data) {
            const run = make(data.items)
            const status = findChild(run, "stepsStatus")
            compare(status.name, data.symbol)
            sameColor(status.color, data.color)
            const summary = findChild(run, "stepsSummary")
            compare(summary.text, data.summary)
            compare(summary.font.weight, Font.DemiBold)
            const detail = findChild(run, "stepsDetail")
            verify(detail.visible)
            compare(detail.text, data.detail)
            compare(detail.textFormat, Text.PlainText)
            compare(detail.elide, Text.ElideMiddle)
            sameColor(detail.color, Styles.secondary)
            compare(findChild(run, "stepsDiffCount").visible, false)
            const chevron = findChild(run, "stepsChevron")
            compare(chevron.name, "chevron.right")
            sameColor(chevron.color, Styles.tertiary)
            compare(chevron.rotation, 0)
            const header = findChild(run, "stepsHeader")
            compare(header.radius, 10)
            sameColor(header.color, Styles.withAlpha(Styles.quaternary, Styles.quaternary.a * 0.35))
            compare(status.mapToItem(header, 0, 0).x, 10)
            compare(stepRows(run).length, 0)
        }

        function test_counts_cover_every_edit() {
            const run = make([rowsTest.tool(1, { name: "Edit", diff: "-a\n+b\n+c", result: "" }),
                              bash(2, "ls", ""),
                              rowsTest.tool(3, { name: "Write", diff: "+x\n+y", result: "" })])
            const counts = findChild(run, "stepsDiffCount")
            verify(counts.visible)
            compare(findChild(counts, "diffAdded").text, "+4")
            compare(findChild(counts, "diffRemoved").text, "\u22121")
            compare(findChild(run, "stepsSummary").text, "Edited 2 files, ran 1 command")
        }

        function test_opening_shows_every_item_indented_and_animated() {
            const run = make([bash(1, "ls", "a"), rowsTest.notice(2, "between"), bash(3, "make", "b")])
            click(findChild(run, "stepsHeader"))
            verify(run.open)
            compare(findChild(run, "stepsDetail").visible, false)
            const fold = findChild(run, "stepsFold")
            const rows = stepRows(run)
            // the notice among them gets its row too
            compare(rows.length, 3)
            compare(rows.map((r) => r.kind), ["tool", "notice", "tool"])
            verify(fold.height < rows[2].y + rows[2].height)
            tryCompare(findChild(run, "stepsChevron"), "rotation", 90)
            tryCompare(fold, "height", rows[2].y + rows[2].height)
            for (const r of rows) compare(r.mapToItem(run, 0, 0).x, 14)
            compare(rows[1].y, rows[0].y + rows[0].height + 6)
            compare(fold.y, findChild(run, "stepsHeader").height + 6)
            // the summary is still worked out from the tool steps alone
            compare(findChild(run, "stepsSummary").text, "Ran 2 commands")
            click(findChild(run, "stepsHeader"))
            verify(!run.open)
            tryCompare(fold, "height", 0)
            tryCompare(findChild(run, "stepsChevron"), "rotation", 0)
            tryVerify(() => stepRows(run).length === 0)
            verify(findChild(run, "stepsDetail").visible)
        }

        function test_step_rows_answer_through_the_run() {
            const answers = []
            const run = createTemporaryObject(runComponent, root, {
                items: rowsTest.run([bash(1, "ls", ""), rowsTest.permission(2, "r7", "Bash", "rm", "pending")]),
                answer: (id, allow) => answers.push([id, allow]) })
            click(findChild(run, "stepsHeader"))
            const allow = findChild(run, "allowButton")
            tryVerify(() => allow.width > 0 && allow.height > 0 && findChild(run, "stepsFold").height > allow.y)
            tryCompare(findChild(run, "stepsFold"), "height", stepRows(run)[1].y + stepRows(run)[1].height)
            click(allow)
            compare(answers, [["r7", true]])
        }

        function test_a_growing_open_run_keeps_its_rows() {
            const run = make([bash(1, "ls", "a"), bash(2, "make")])
            click(findChild(run, "stepsHeader"))
            tryCompare(findChild(run, "stepsFold"), "height", stepRows(run)[1].y + stepRows(run)[1].height)
            const first = stepRows(run)[0]
            click(findChild(first, "toolHeader"))
            verify(first.expanded)
            run.items = rowsTest.run([bash(1, "ls", "a"), bash(2, "make", "done"), bash(3, "test")])
            verify(run.open)
            const rows = stepRows(run)
            compare(rows.length, 3)
            compare(rows[0], first)
            verify(rows[0].expanded)
            compare(findChild(rows[1], "toolStatus").name, "checkmark.circle.fill")
            compare(findChild(run, "stepsSummary").text, "Ran 3 commands")
            compare(findChild(run, "stepsStatus").name, "circle.dotted")
        }
    }
}
