import QtQuick
import QtQuick.Controls
import QtTest
import Velmora.Health as Health

Item {
    id: top
    width: 800
    height: 700

    Component {
        id: sheetComponent
        Health.ChangesSheet { width: 700; height: 560 }
    }
    // The sheet as the session page shows it: in a dialog window of its own over this one.
    Component {
        id: sheetWindowComponent
        Health.SheetWindow {
            id: sheetWindow
            property QtObject sheet
            wanted: true
            sourceComponent: Health.ChangesSheet { sheet: sheetWindow.sheet }
        }
    }
    Component {
        id: diffComponent
        Health.DiffView { width: 600; height: 400 }
    }

    TestCase {
        id: tc
        name: "ChangesSheet"
        when: windowShown

        readonly property string statusCommand: "git status -dir '/srv/p'"

        function item(name, from) {
            return findChild(from, name)
        }
        function shown(from, name) {
            const it = item(name, from)
            return it !== null && it.visible
        }
        // Every item named `name` under `from`, in the order of the visual tree.
        function all(from, name) {
            const out = []
            const walk = (it) => {
                if (it.objectName === name)
                    out.push(it)
                for (let i = 0; i < it.children.length; ++i)
                    walk(it.children[i])
            }
            walk(from)
            return out
        }
        // A sheet whose first read answers `status` (late when `late` is set: its gate in
        // .gate), and the reads after it `then`, when given.
        function open(status, late, then) {
            const sheet = changes.make()
            let gate = -1
            if (late)
                gate = changes.late(statusCommand, status)
            else
                changes.reply(statusCommand, status)
            if (then !== undefined)
                changes.reply(statusCommand, then)
            const view = createTemporaryObject(sheetComponent, top, { sheet: sheet })
            verify(view !== null)
            return { sheet: sheet, view: view, gate: gate }
        }
        function listed(view) {
            tryVerify(() => shown(view, "fileList"))
            const list = item("fileList", view)
            tryVerify(() => list.count > 0 && all(list, "changePath").length === list.count)
            return list
        }

        function test_reading_then_one_row_per_file() {
            const files = [["src/app/main.c", "M"], ["new.txt", "??"], ["added.c", "A"], ["gone.c", "D"],
                           ["old.c -> new.c", "R"], ["both.c", "MM"], ["<b>bold</b> &amp; \"q\" caf\\303\\251.txt", "AM"]]
            const p = open(changes.statusLine("main", files), true)
            compare(p.view.title, "Changes in api")
            compare(item("sheetTitle", p.view).text, "Changes in api")
            compare(item("sheetDone", p.view).text, "Done")
            verify(p.view.implicitWidth >= 620 && p.view.implicitHeight >= 460)
            tryVerify(() => changes.waiting(p.gate))
            verify(shown(p.view, "reading"))
            verify(!shown(p.view, "fileList"))
            verify(!shown(p.view, "noChanges") && !shown(p.view, "readFailed"))
            verify(!shown(p.view, "changesBar"))

            changes.open(p.gate)
            const list = listed(p.view)
            verify(!shown(p.view, "reading"))
            const badges = all(list, "changeBadge")
            const paths = all(list, "changePath")
            compare(badges.map(b => b.text), ["MOD", "NEW", "ADD", "DEL", "REN", "MOD", "MOD"])
            compare(paths.map(l => l.text), files.map(f => f[0]))
            for (const path of paths) {
                compare(path.textFormat, Text.PlainText)
                compare(path.elide, Text.ElideMiddle)
                compare(path.maximumLineCount, 1)
                compare(path.font.family, "monospace")
            }
            for (const badge of badges) {
                verify(badge.font.bold)
                compare(badge.textFormat, Text.PlainText)
                compare([badge.leftPadding, badge.rightPadding, badge.topPadding, badge.bottomPadding], [6, 6, 2, 2])
            }
            // capsules in the badge colour at 20 %
            const capsule = all(list, "badgeCapsule")
            compare(capsule.length, 7)
            fuzzyCompare(capsule[1].color.a, 0.2, 0.01)
            compare(Qt.rgba(capsule[1].color.r, capsule[1].color.g, capsule[1].color.b, 1), Qt.color("#34a853"))
            compare(Qt.rgba(capsule[3].color.r, capsule[3].color.g, capsule[3].color.b, 1), Qt.color("#d93025"))
            compare(Qt.rgba(capsule[0].color.r, capsule[0].color.g, capsule[0].color.b, 1), Qt.color("#f28c28"))
            verify(capsule[0].radius * 2 >= capsule[0].height - 0.5)

            // a long path keeps one line, cut in the middle
            verify(paths[0].height < paths[0].font.pixelSize * 3 || paths[0].lineCount === 1)

            verify(shown(p.view, "changesBar"))
            compare(item("commitMessage", p.view).placeholderText, "What changed, in a few words")
            compare(item("commitButton", p.view).text, "Commit")
            verify(item("commitButton", p.view).highlighted)
            verify(!item("commitButton", p.view).enabled)
            verify(!shown(p.view, "pushButton"))
            verify(!shown(p.view, "changesResult"))
            verify(!shown(p.view, "workingSpinner"))
            compare(changes.commands(), [statusCommand])
            compare(changes.limitOf(statusCommand), 45000)
        }

        function test_no_changes_and_a_failed_read_data() {
            return [
                { tag: "no changes", reply: changes.statusLine("main", []), shows: "noChanges",
                  title: "No changes", symbol: "checkmark.circle", description: "On main, nothing modified." },
                { tag: "detached", reply: changes.statusLine("1a2b3c4", []), shows: "noChanges",
                  title: "No changes", symbol: "checkmark.circle", description: "On 1a2b3c4, nothing modified." },
                { tag: "not a project", reply: changes.failureLine("not a git project"), shows: "readFailed",
                  title: "Could not read changes", symbol: "exclamationmark.triangle", description: "not a git project" },
                { tag: "markup", reply: changes.failureLine("<b>refused</b>"), shows: "readFailed",
                  title: "Could not read changes", symbol: "exclamationmark.triangle", description: "<b>refused</b>" },
            ]
        }
        function test_no_changes_and_a_failed_read(data) {
            const p = open(data.reply, false)
            tryVerify(() => shown(p.view, data.shows))
            const state = item(data.shows, p.view)
            compare(item("emptyTitle", state).text, data.title)
            compare(item("emptySymbol", state).name, data.symbol)
            compare(item("emptyDescription", state).text, data.description)
            compare(item("emptyDescription", state).textFormat, Text.PlainText)
            verify(!shown(p.view, "reading"))
            verify(!shown(p.view, "fileList"))
            verify(!shown(p.view, "changesBar"))
        }

        function test_commit_is_enabled_by_text_that_is_not_blank() {
            const p = open(changes.statusLine("main", [["a.c", "M"]]), false)
            listed(p.view)
            const field = item("commitMessage", p.view)
            const button = item("commitButton", p.view)
            field.forceActiveFocus()
            keyClick(Qt.Key_Space)
            keyClick(Qt.Key_Space)
            compare(p.sheet.message, "  ")
            verify(!button.enabled)
            keyClick(Qt.Key_X)
            compare(p.sheet.message, "  x")
            verify(button.enabled)
            // Return in the field does not commit
            keyClick(Qt.Key_Return)
            keyClick(Qt.Key_Enter)
            wait(20)
            compare(changes.commands(), [statusCommand])
            verify(!p.sheet.working)

            // line breaks only: enabled, and pressing it does nothing
            p.sheet.message = "\n\n"
            verify(button.enabled)
            button.clicked()
            verify(!p.sheet.working)
            compare(changes.commands(), [statusCommand])
            p.sheet.message = "\u3000\t "
            verify(!button.enabled)
        }

        function test_commit_then_push() {
            const p = open(changes.statusLine("main", [["a.c", "M"]]), false, changes.statusLine("main", []))
            listed(p.view)
            const commit = changes.late("git commit -dir '/srv/p' -msg 'fix it'", changes.doneLine())
            const field = item("commitMessage", p.view)
            field.forceActiveFocus()
            for (const ch of " fix it ")
                keyClick(ch)
            compare(field.text, " fix it ")
            item("commitButton", p.view).clicked()
            verify(shown(p.view, "workingSpinner"))
            verify(!item("commitButton", p.view).enabled)
            tryVerify(() => changes.waiting(commit))
            compare(changes.limitOf("git commit -dir '/srv/p' -msg 'fix it'"), 150000)
            changes.open(commit)

            // the list gives way to "No changes"; the bar keeps the result, space and Push
            tryVerify(() => shown(p.view, "noChanges"))
            tryVerify(() => !p.sheet.working)
            compare(field.text, "")
            verify(shown(p.view, "changesBar"))
            compare(item("changesResult", p.view).text, "Saved as a commit.")
            compare(item("changesResult", p.view).color, item("changesResult", p.view).palette.placeholderText)
            verify(!shown(p.view, "commitMessage") && !shown(p.view, "commitButton"))
            verify(shown(p.view, "barSpace"))
            verify(shown(p.view, "pushButton"))
            verify(!shown(p.view, "workingSpinner"))

            // Push asks first; Cancel sends nothing
            const dialog = item("pushDialog", p.view)
            item("pushButton", p.view).clicked()
            verify(p.sheet.confirmPush)
            tryVerify(() => dialog.opened)
            compare(item("confirmTitle", dialog.contentItem).text, "Send your commits from the server to where this project pushes?")
            compare(item("confirmDestructive", dialog.contentItem).text, "Push")
            item("confirmCancel", dialog.contentItem).clicked()
            tryVerify(() => !dialog.visible)
            verify(!p.sheet.confirmPush)
            verify(changes.commands().indexOf("git push -dir '/srv/p'") < 0)

            const push = changes.late("git push -dir '/srv/p'", changes.doneLine())
            item("pushButton", p.view).clicked()
            tryVerify(() => dialog.opened)
            item("confirmDestructive", dialog.contentItem).clicked()
            tryVerify(() => !dialog.visible)
            verify(!p.sheet.confirmPush)
            verify(shown(p.view, "workingSpinner"))
            verify(!item("pushButton", p.view).enabled)
            tryVerify(() => changes.waiting(push))
            compare(changes.limitOf("git push -dir '/srv/p'"), 150000)
            changes.open(push)
            tryCompare(item("changesResult", p.view), "text", "Pushed.")
            verify(!shown(p.view, "pushButton"))
            verify(shown(p.view, "changesBar"))
            // no read after a push
            compare(changes.commands().filter(c => c === statusCommand).length, 2)
        }

        function test_a_new_binary_is_marked_left_out_and_no_push_without_a_remote() {
            const binary = '{"path":"logo.png","status":"??","binary":true}'
            const p = open('{"ok":true,"branch":"main","remote":false,"files":[{"path":"a.c","status":"M"},' + binary + ']}',
                           false, '{"ok":true,"branch":"main","remote":false,"files":[' + binary + ']}')
            const list = listed(p.view)
            const marks = all(list, "changeLeftOut")
            compare(marks.length, 2)
            compare(marks.map(m => m.visible), [false, true])
            compare(marks[1].text, "binary, left out")
            compare(item("commitScope", p.view).text,
                    "Commit saves every change listed here except new binary files. Add one in a terminal if you mean to commit it.")
            changes.reply("git commit -dir '/srv/p' -msg 'x'", changes.doneLine())
            p.sheet.message = "x"
            item("commitButton", p.view).clicked()
            tryVerify(() => !p.sheet.working)
            compare(item("changesResult", p.view).text, "Saved as a commit. This project has no remote to push it to.")
            verify(!shown(p.view, "pushButton"))
            // only the binary is left: nothing to commit is offered
            verify(!shown(p.view, "commitMessage") && !shown(p.view, "commitButton"))
            verify(shown(p.view, "barSpace"))
            compare(item("commitScope", p.view).text,
                    "Only new binary files changed, and a commit here leaves those out. Add one in a terminal if you mean to commit it.")
        }

        function test_failures_show_in_red_and_keep_what_was_there() {
            const p = open(changes.statusLine("main", [["a.c", "M"]]), false)
            listed(p.view)
            changes.reply("git commit -dir '/srv/p' -msg 'fix it'", changes.doneLine())
            changes.reply("git commit -dir '/srv/p' -msg 'more'", changes.failureLine("nothing to commit, <i>working</i> tree clean"))
            changes.reply("git push -dir '/srv/p'", changes.failureLine("! [remote rejected] main -> main (pre-receive hook declined)"))
            p.sheet.message = "fix it"
            item("commitButton", p.view).clicked()
            tryVerify(() => !p.sheet.working && p.sheet.canPush)
            p.sheet.message = "more"
            item("commitButton", p.view).clicked()
            tryVerify(() => !p.sheet.working)
            const result = item("changesResult", p.view)
            compare(result.text, "nothing to commit, <i>working</i> tree clean")
            compare(result.textFormat, Text.PlainText)
            compare(result.maximumLineCount, 4)
            compare(String(result.color), "#d93025")
            compare(item("commitMessage", p.view).text, "more")
            verify(shown(p.view, "pushButton"))

            p.sheet.push()
            tryVerify(() => !p.sheet.working)
            compare(result.text, "! [remote rejected] main -> main (pre-receive hook declined)")
            compare(String(result.color), "#d93025")
            verify(shown(p.view, "pushButton"))
            verify(item("pushButton", p.view).enabled)
        }

        function test_a_row_opens_its_diff_page_and_back() {
            const p = open(changes.statusLine("main", [["src/app/main.c", "M"], ["top.c", "??"]]), false)
            const list = listed(p.view)
            changes.reply("git diff -dir '/srv/p' -path 'src/app/main.c'", changes.diffLine("@@ -1 +1 @@\n-a\n+b\n", false))
            const rows = all(list, "changePath")
            mouseClick(rows[0])
            const stack = p.view.stack
            tryVerify(() => stack.depth === 2 && !stack.busy)
            const page = stack.currentItem
            compare(page.title, "main.c")
            compare(item("diffTitle", page).text, "main.c")
            tryVerify(() => page.diff.loaded)
            // the list page's Done, bar and dialog are not on the diff page
            verify(!item("sheetDone", p.view).visible || !shown(p.view, "changesList"))
            verify(item("sheetDone", page) === null)
            verify(item("changesBar", page) === null)
            compare(changes.diffPages(), 1)

            item("diffBack", page).clicked()
            tryVerify(() => stack.depth === 1 && !stack.busy)
            tryVerify(() => changes.diffPages() === 0)
            verify(shown(p.view, "changesBar"))

            // a file in the top folder: its whole path is the title
            changes.reply("git diff -dir '/srv/p' -path 'top.c'", changes.diffLine("", false))
            mouseClick(all(item("fileList", p.view), "changePath")[1])
            tryVerify(() => stack.depth === 2 && !stack.busy)
            compare(stack.currentItem.title, "top.c")
        }

        // Real clicks in the sheet's own window: a row opens its diff, and the diff page's
        // back button, clicked as soon as the page has come in, brings the list back.
        function test_the_diff_page_back_button_takes_a_click_in_the_sheet_window() {
            const sheet = changes.make()
            changes.reply(statusCommand, changes.statusLine("main", [["src/app/main.c", "M"]]))
            changes.reply("git diff -dir '/srv/p' -path 'src/app/main.c'", changes.diffLine("@@ -1 +1 @@\n-a\n+b\n", false))
            const w = createTemporaryObject(sheetWindowComponent, top, { sheet: sheet, transientParent: top.Window.window })
            verify(w !== null)
            tryVerify(() => w.visible && w.content.item !== null)
            verify(waitForRendering(w.content.item))
            const view = w.content.item
            const list = listed(view)
            const stack = view.stack
            mouseClick(all(list, "changePath")[0])
            tryVerify(() => stack.depth === 2 && !stack.busy)
            const page = stack.currentItem
            const back = item("diffBack", page)
            compare(back.Window.window, w)
            mouseClick(back)
            tryVerify(() => stack.depth === 1 && !stack.busy, 2000, "the diff page stayed")
            verify(shown(view, "changesBar"))
            verify(shown(view, "commitMessage"))
        }
    }

    TestCase {
        name: "DiffView"
        when: windowShown

        function item(name, from) {
            return findChild(from, name)
        }
        function page(diff, reply, late) {
            const model = changes.makeDiff("src/app/main.c")
            let gate = -1
            if (late)
                gate = changes.late("git diff -dir '/srv/p' -path 'src/app/main.c'", reply)
            else
                changes.reply("git diff -dir '/srv/p' -path 'src/app/main.c'", reply)
            const view = createTemporaryObject(diffComponent, top, { diff: model })
            verify(view !== null)
            return { model: model, view: view, gate: gate }
        }
        // The built rows, top to bottom.
        function rows(view) {
            const list = item("diffLines", view)
            const out = []
            const children = list.contentItem.children
            for (let i = 0; i < children.length; ++i)
                if (children[i].objectName === "diffRow" && children[i].visible)
                    out.push(children[i])
            out.sort((a, b) => a.index - b.index)
            return out
        }
        function fill(row) {
            if (row.color.a === 0)
                return "none"
            return Qt.rgba(row.color.r, row.color.g, row.color.b, 1).toString() + "@" + row.color.a.toFixed(2)
        }

        function test_a_spinner_until_the_lines_come_coloured() {
            const text = "diff --git a/main.c b/main.c\nindex 1..2 100644\n--- a/main.c\n+++ b/main.c\n" +
                         "@@ -1,3 +1,3 @@\n ctx\n-old\n+new\n---- dashes\n\n<b>x</b>"
            const p = page(text, changes.diffLine(text, false), true)
            tryVerify(() => changes.waiting(p.gate))
            verify(item("diffLoading", p.view).visible)
            compare(p.view.title, "main.c")
            changes.open(p.gate)
            tryVerify(() => p.model.loaded)
            verify(!item("diffLoading", p.view).visible)
            tryVerify(() => rows(p.view).length === 11)
            const r = rows(p.view)
            const texts = r.map(row => item("diffRowText", row))
            compare(texts.map(t => t.text), text.split("\n").map(l => l === "" ? " " : l))
            const secondary = String(texts[0].palette.placeholderText)
            const primary = String(texts[0].palette.text)
            // "---- dashes" is the hunk's third removed line, not a file header
            compare(texts.map(t => String(t.color)),
                    [secondary, secondary, secondary, secondary, "#1a73e8", primary, primary, primary, primary, primary, primary])
            compare(r.map(fill), ["none", "none", "none", "none", "none", "none", "#d93025@0.16", "#34a853@0.16",
                                  "#d93025@0.16", "none", "none"])
            for (const t of texts) {
                compare(t.textFormat, Text.PlainText)
                compare(t.font.family, "monospace")
                // the body text's size, not a caption of it
                compare(t.font.pointSize, Qt.application.font.pointSize)
                compare([t.leftPadding, t.rightPadding, t.topPadding, t.bottomPadding], [10, 10, 1, 1])
            }
            // an empty line keeps its height
            fuzzyCompare(r[9].height, r[5].height, 0.5)
            verify(!item("diffNote", p.view).visible)
        }

        function test_the_row_under_the_pointer_can_be_selected() {
            const text = "@@ -1,2 +1,2 @@\n-old line\n+new line here\n context"
            const p = page(text, changes.diffLine(text, false), false)
            tryVerify(() => p.model.loaded)
            tryVerify(() => rows(p.view).length === 4)
            const list = item("diffLines", p.view)
            const picker = item("diffPicker", p.view)
            verify(!picker.visible)
            const r = rows(p.view)
            mouseMove(list, 40, r[2].y + r[2].height / 2)
            tryVerify(() => picker.visible)
            compare(picker.text, "+new line here")
            compare(picker.y, r[2].y)
            compare(picker.textFormat, TextEdit.PlainText)
            verify(picker.readOnly && picker.selectByMouse)
            compare(picker.font.family, "monospace")
            compare([picker.leftPadding, picker.rightPadding, picker.topPadding, picker.bottomPadding], [10, 10, 1, 1])
            compare(String(picker.color), String(item("diffRowText", r[2]).color))
            verify(!item("diffRowText", r[2]).visible)
            verify(item("diffRowText", r[1]).visible)

            // dragging across it selects, the list stays put
            mouseDrag(picker, 14, picker.height / 2, 60, 0)
            verify(picker.selectedText.length > 0)
            verify(("+new line here").startsWith(picker.selectedText) || ("+new line here").indexOf(picker.selectedText) >= 0)
            compare(list.contentX, 0)
            compare(list.contentY, 0)
            picker.deselect()

            // the pointer moves on: so does the copy
            mouseMove(list, 40, r[1].y + r[1].height / 2)
            tryCompare(picker, "text", "-old line")
            verify(item("diffRowText", r[2]).visible)

            // a selection keeps it in place until a press on another row
            picker.selectAll()
            compare(picker.selectedText, "-old line")
            mouseMove(list, 40, r[3].y + r[3].height / 2)
            compare(picker.text, "-old line")
            mousePress(list, 40, r[3].y + r[3].height / 2)
            mouseRelease(list, 40, r[3].y + r[3].height / 2)
            tryCompare(picker, "text", " context")
            compare(picker.selectedText, "")
        }

        function test_notes_data() {
            return [
                { tag: "empty", reply: changes.diffLine("", false), rows: 1, note: "Nothing to show for this file." },
                { tag: "cut", reply: changes.diffLine("+a\n+b", true), rows: 2, note: "This change is large. Only the first part is shown." },
                { tag: "failure", reply: changes.failureLine("<i>invalid</i> path"), rows: 0, note: "<i>invalid</i> path" },
            ]
        }
        function test_notes(data) {
            const p = page("", data.reply, false)
            tryVerify(() => p.model.loaded)
            const note = item("diffNote", p.view)
            tryVerify(() => note.visible)
            compare(note.text, data.note)
            compare(note.textFormat, Text.PlainText)
            compare(note.padding, 10)
            compare(String(note.color), String(note.palette.placeholderText))
            compare(item("diffLines", p.view).count, data.rows)
            verify(!item("diffLoading", p.view).visible)
        }

        function test_long_diffs_build_only_visible_rows_and_scroll_both_ways() {
            const lines = []
            for (let i = 0; i < 3000; ++i)
                lines.push((i % 2 ? "+" : "-") + "line " + i)
            lines[1500] = "+" + "w".repeat(100000)
            const p = page("", changes.diffLine(lines.join("\n"), false), false)
            tryVerify(() => p.model.loaded)
            const list = item("diffLines", p.view)
            compare(list.count, 3000)
            compare(p.model.widestLine, 100001)
            fuzzyCompare(list.contentWidth, 100001 * p.view.advance + 20, 1)
            verify(list.contentWidth > list.width)
            verify(rows(p.view).length < 200)
            verify(item("diffHorizontal", p.view).visible)
            verify(item("diffVertical", p.view).visible)
            list.positionViewAtIndex(1500, ListView.Beginning)
            tryVerify(() => rows(p.view).some(r => r.index === 1500))
            verify(rows(p.view).length < 200)
            list.contentX = list.contentWidth - list.width
            compare(list.contentX, list.contentWidth - list.width)
            const wide = rows(p.view).filter(r => r.index === 1500)[0]
            compare(wide.width, list.contentWidth)
        }
    }
}
