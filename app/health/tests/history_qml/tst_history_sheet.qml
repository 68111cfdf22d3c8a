import QtQuick
import QtQuick.Controls
import QtTest
import Velmora.Health as Health

Item {
    id: top
    width: 700
    height: 700

    Component {
        id: pageComponent
        Health.HistorySheet {}
    }

    TestCase {
        id: tc
        name: "HistorySheet"
        when: windowShown

        readonly property string line: 'tail -n 600 "$HOME/.bash_history" "$HOME/.zsh_history" 2>/dev/null; true'

        function item(name, from) {
            return findChild(from, name)
        }
        function shown(page, name) {
            const it = item(name, page)
            return it !== null && it.visible
        }
        // A sheet over a fresh world whose history line prints `out` (late: returns its gate),
        // or fails when `out` is null.
        function open(out, late) {
            const sheet = history.make()
            let gate = -1
            if (out === null)
                history.failCommand()
            else if (late)
                gate = history.late(out)
            else
                history.reply(out)
            const page = createTemporaryObject(pageComponent, top, { sheet: sheet, width: 600, height: 500 })
            verify(page !== null)
            const closed = createTemporaryObject(spyComponent, tc, { target: sheet })
            return { sheet: sheet, page: page, gate: gate, closed: closed, list: item("historyList", page) }
        }
        function rowTexts(list) {
            const out = []
            for (let i = 0; i < list.count; ++i)
                out.push(list.itemAtIndex(i).modelData)
            return out
        }
        function loaded(p) {
            tryVerify(() => !p.sheet.loading)
            tryVerify(() => !shown(p.page, "historySpinner"))
        }

        Component {
            id: spyComponent
            SignalSpy { signalName: "closed" }
        }

        function test_the_spinner_while_reading_then_the_rows_newest_first() {
            const p = open("==> a <==\nls\n#1700000000\ngit status\nls -la\n", true)
            compare(item("sheetTitle", p.page).text, "Recent commands")
            const cancel = item("historyCancel", p.page)
            compare(cancel.text, "Cancel")
            verify(cancel.parent === item("sheetLeading", p.page))
            verify(!shown(p.page, "sheetDone"))
            compare(item("historySearch", p.page).placeholderText, "Search commands")
            verify(p.page.implicitWidth >= 520 && p.page.implicitHeight >= 440)

            tryVerify(() => history.waiting(p.gate))
            verify(shown(p.page, "historySpinner"))
            verify(!shown(p.page, "historyProblem"))
            verify(!shown(p.page, "historyNothing"))
            compare(p.list.count, 0)

            history.open(p.gate)
            loaded(p)
            compare(rowTexts(p.list), ["ls -la", "git status", "ls"])
            verify(!shown(p.page, "historyProblem"))
            verify(!shown(p.page, "historyNothing"))
            compare(history.commands(), [line])
            compare(p.closed.count, 0)
        }

        function test_a_failure_shows_its_sentence_and_cancel_still_closes() {
            const p = open(null, false)
            tryVerify(() => shown(p.page, "historyProblem"))
            compare(item("historyProblem", p.page).text, "Could not read the history.")
            compare(item("historyProblem", p.page).textFormat, Text.PlainText)
            verify(!shown(p.page, "historySpinner"))
            verify(!shown(p.page, "historyNothing"))
            compare(p.list.count, 0)
            mouseClick(item("historyCancel", p.page))
            compare(p.closed.count, 1)
            compare(history.inserted(), [])
        }

        function test_search_data() {
            return [
                { tag: "empty history", out: "", search: "", rows: [] },
                { tag: "no search", out: "git status\nls\nGIT log\n", search: "", rows: ["GIT log", "ls", "git status"] },
                { tag: "trimmed, any case", out: "git status\nls\nGIT log\n", search: "  GIT ", rows: ["GIT log", "git status"] },
                { tag: "pattern characters are text", out: "ls a.b\nls axb\n", search: "a.b", rows: ["ls a.b"] },
                { tag: "nothing matches", out: "git status\nls\n", search: "xyz", rows: [] },
            ]
        }
        function test_search(data) {
            const p = open(data.out, false)
            loaded(p)
            item("historySearch", p.page).text = data.search
            tryCompare(p.list, "count", data.rows.length)
            compare(rowTexts(p.list), data.rows)
            compare(shown(p.page, "historyNothing"), data.rows.length === 0)
            if (data.rows.length === 0)
                compare(item("historyNothing", p.page).text, "Nothing found")
        }

        function test_a_click_inserts_the_row_once_then_closes() {
            const p = open("echo one\necho two\n", false)
            loaded(p)
            tryCompare(p.list, "count", 2)
            const row = p.list.itemAtIndex(1)
            compare(row.modelData, "echo one")
            // the whole row's width takes the click (the scroll bar lies over its last few points)
            compare(row.width, p.list.width)
            mouseClick(row, row.width - 30, row.height / 2)
            compare(history.inserted(), ["echo one"])
            compare(p.closed.count, 1)
            // the history went with the closing; a late second pick does nothing
            tryCompare(p.list, "count", 0)
            p.sheet.pick("echo two")
            compare(history.inserted(), ["echo one"])
            compare(p.closed.count, 1)
        }

        function test_rows_are_plain_monospaced_text_of_two_lines_at_most() {
            const longText = "echo " + "word ".repeat(60)
            const p = open("<b>bold</b>\niiiiiiii\nMMMMMMMM\n" + longText + "\n", false)
            loaded(p)
            tryCompare(p.list, "count", 4)
            const label = i => item("historyRowText", p.list.itemAtIndex(i))
            compare(label(0).text, longText.trim())
            verify(label(0).lineCount <= 2)
            verify(label(0).truncated)
            compare(label(1).text, "MMMMMMMM")
            compare(label(1).lineCount, 1)
            // monospaced: narrow and wide letters take the same room
            compare(label(2).implicitWidth, label(1).implicitWidth)
            compare(label(3).text, "<b>bold</b>")
            compare(label(3).textFormat, Text.PlainText)
            verify(label(3).font.pointSize < Qt.application.font.pointSize)
        }
    }
}
