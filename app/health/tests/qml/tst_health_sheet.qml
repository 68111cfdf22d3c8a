import QtQuick
import QtQuick.Controls
import QtQuick.Window
import QtTest
import "qrc:/velmora/health" as Health

Item {
    id: top
    width: 700
    height: 800

    Component {
        id: pageComponent
        Health.HealthSheet {}
    }
    Component {
        id: statusRowComponent
        Health.StatusRow { width: 400 }
    }
    Component {
        id: statusRowWithButton
        Health.StatusRow {
            width: 400
            title: "Updates"
            Button { objectName: "rowButton"; text: "Install" }
        }
    }
    Component {
        id: spinnerComponent
        Health.SpinnerLine {}
    }
    Component {
        id: emptyComponent
        Health.EmptyState { width: 300 }
    }
    Component {
        id: confirmComponent
        Health.ConfirmDialog {}
    }
    Component {
        id: windowComponent
        Health.SheetWindow {
            leastWidth: 560
            leastHeight: 620
            sourceComponent: Health.ServerSheetView {
                sheet: QtObject {
                    property string title: "Devices"
                    property int minimumWidth: 600
                    property int minimumHeight: 400
                    function done() {}
                    function disappeared() {}
                }
            }
        }
    }

    TestCase {
        id: tc
        name: "HealthSheet"
        when: windowShown

        function item(name, from) {
            return findChild(from, name)
        }
        // A page over a fresh world whose first load answers from `status` and `survey`
        // (reply lines; a late status when `lateStatus` is true: its gate index is returned).
        function open(spec) {
            const sheet = health.make()
            let gate = -1
            if (spec.lateStatus)
                gate = health.late(spec.freshFirst ? "health status -fresh" : "health status", spec.status || health.statusLine())
            else if (spec.status !== undefined)
                health.reply("health status", spec.status)
            health.reply("health github", spec.survey || health.reposLine([]))
            health.reply("health github -fresh", spec.survey || health.reposLine([]))
            const page = createTemporaryObject(pageComponent, top, { sheet: sheet, width: 600, height: 700 })
            verify(page !== null)
            return { sheet: sheet, page: page, gate: gate }
        }
        function shown(page, name) {
            const it = item(name, page)
            return it !== null && it.visible
        }

        function test_first_opening_shows_the_progress_line_then_every_section() {
            const p = open({ lateStatus: true })
            const page = p.page
            compare(item("sheetTitle", page).text, "Health")
            compare(item("sheetDone", page).text, "Done")
            compare(item("checkAgain", page).text, "Check again")
            compare(item("checkAgain", page).symbol, "arrow.clockwise")
            verify(page.implicitWidth >= 560 && page.implicitHeight >= 620)
            tryVerify(() => health.waiting(p.gate))
            verify(shown(page, "checking"))
            compare(item("spinnerText", page).text, "Checking this server")
            verify(!shown(page, "healthSections"))
            verify(!shown(page, "healthProblem"))
            compare(health.commands(), ["health status"])

            health.open(p.gate)
            tryVerify(() => shown(page, "healthSections"))
            verify(!shown(page, "checking"))
            compare(item("summaryLine", page).text, "Everything looks good")
            compare(item("summaryIcon", page).name, "checkmark.shield.fill")
            compare(item("summarySystem", page).text, "Debian GNU/Linux")
            const headers = ["updatesSection", "securitySection", "githubSection"].map(n => item("sectionHeader", item(n, page)).text)
            compare(headers, ["Updates", "Security", "GitHub projects"])
            verify(!shown(page, "serverSection"))
            compare(item("sectionFooter", item("githubSection", page)).text,
                    "Dependabot watches a project's packages for known security problems and offers fixes.")
            compare(item("toolsRow", page).text, "Developer tools on this server")
            compare(item("toolsChevron", page).name, "chevron.right")
            verify(!shown(page, "problemNoteSection"))
            tryVerify(() => health.commands().length === 2)
            compare(health.commands(), ["health status", "health github"])
        }

        function test_summary_rows_data() {
            return [
                { tag: "attention", patch: '{"updates":{"total":2,"names":["a","b"]}}', good: false, system: "Debian GNU/Linux" },
                { tag: "no name", patch: '{"system":{"name":""}}', good: true, system: "This server" },
                { tag: "markup", patch: '{"system":{"name":"<b>box</b> &amp;"}}', good: true, system: "<b>box</b> &amp;" },
                { tag: "server checks", patch: '{"checks":[{"id":"srv_old_claude","title":"t","status":"ok","detail":""}]}',
                  good: true, system: "Debian GNU/Linux", server: true },
            ]
        }
        function test_summary_rows(data) {
            const p = open({ status: health.statusLine(data.patch) })
            const page = p.page
            tryVerify(() => shown(page, "healthSections"))
            const line = item("summaryLine", page)
            compare(line.text, data.good ? "Everything looks good" : p.sheet.summary)
            verify(data.good || line.text !== "Everything looks good")
            compare(item("summaryIcon", page).name, data.good ? "checkmark.shield.fill" : "exclamationmark.shield.fill")
            compare(item("summarySystem", page).text, data.system)
            compare(item("summarySystem", page).textFormat, Text.PlainText)
            compare(shown(page, "serverSection"), data.server === true)
        }

        function test_a_failure_then_check_again() {
            const p = open({ status: health.failureLine("<i>vlhost</i> could not read the updates") })
            const page = p.page
            tryVerify(() => shown(page, "healthProblem"))
            compare(item("healthProblem", page).text, "<i>vlhost</i> could not read the updates")
            compare(item("healthProblem", page).textFormat, Text.PlainText)
            verify(!shown(page, "checking"))

            const gate = health.late("health status -fresh", health.statusLine())
            item("checkAgain", page).clicked()
            verify(!shown(page, "healthProblem"))
            verify(shown(page, "checking"))
            tryVerify(() => health.waiting(gate))
            health.open(gate)
            tryVerify(() => shown(page, "healthSections"))
            compare(health.commands(), ["health status", "health github", "health status -fresh", "health github -fresh"])
        }

        function test_sections_stay_during_a_reload_and_after_a_failed_one() {
            const p = open({ status: health.statusLine() })
            const page = p.page
            tryVerify(() => shown(page, "healthSections"))
            const gate = health.late("health status -fresh", health.failureLine("gone"))
            item("checkAgain", page).clicked()
            tryVerify(() => health.waiting(gate))
            verify(shown(page, "healthSections"))
            verify(!shown(page, "checking"))
            health.open(gate)
            tryCompare(p.sheet, "problem", "gone")
            verify(shown(page, "healthSections"))
            verify(!shown(page, "healthProblem"))
        }

        function test_check_again_is_off_while_an_action_works() {
            const p = open({ status: health.statusLine() })
            health.setWorking("updates")
            verify(!item("checkAgain", p.page).enabled)
            health.setWorking("")
            verify(item("checkAgain", p.page).enabled)
        }

        function test_restart_data() {
            return [{ tag: "restart", press: "confirmDestructive" }, { tag: "cancel", press: "confirmCancel" }]
        }
        function test_restart(data) {
            const p = open({ status: health.statusLine() })
            const page = p.page
            tryVerify(() => shown(page, "healthSections"))
            const closed = createTemporaryObject(spyComponent, top, { target: p.sheet, signalName: "closed" })
            p.sheet.confirmRestart = true
            const dialog = item("restartDialog", page)
            tryVerify(() => dialog.opened)
            compare(item("confirmTitle", dialog.contentItem).text,
                    "Restart the server now? Everything running on it stops for a minute or two, then the app reconnects.")
            compare(item("confirmDestructive", dialog.contentItem).text, "Restart")
            compare(item("confirmCancel", dialog.contentItem).text, "Cancel")
            item(data.press, dialog.contentItem).clicked()
            tryVerify(() => !dialog.visible)
            verify(!p.sheet.confirmRestart)
            if (data.tag === "cancel") {
                compare(closed.count, 0)
                verify(!health.stale)
                health.advance(1000)
                compare(health.calls(), [])
                return
            }
            compare(closed.count, 1)
            verify(health.stale)
            health.dropSheet()
            health.advance(599)
            compare(health.calls(), [])
            health.advance(1)
            compare(health.calls(), ["terminal Restart server | sudo reboot"])
            health.advance(2000)
            compare(health.calls().length, 1)
        }

        function test_the_tools_row_closes_and_opens_the_tools_later() {
            const p = open({ status: health.statusLine() })
            tryVerify(() => shown(p.page, "healthSections"))
            const closed = createTemporaryObject(spyComponent, top, { target: p.sheet, signalName: "closed" })
            item("toolsRow", p.page).clicked()
            compare(closed.count, 1)
            verify(!health.stale)
            health.advance(600)
            compare(health.calls(), ["tools"])
        }

        function test_a_note_is_replaced_by_the_next() {
            const p = open({ status: health.statusLine() })
            const page = p.page
            verify(!shown(page, "problemNoteSection"))
            health.note("Could not fix <b>perm_ssh</b>")
            verify(shown(page, "problemNoteSection"))
            compare(item("problemNote", page).text, "Could not fix <b>perm_ssh</b>")
            compare(item("problemNote", page).textFormat, Text.PlainText)
            compare(item("problemNoteIcon", page).name, "exclamationmark.triangle.fill")
            compare(String(item("problemNote", page).color), "#f28c28")
            health.note("The second one")
            compare(item("problemNote", page).text, "The second one")
        }

        function test_leaving_the_page_drops_its_answer() {
            const p = open({ lateStatus: true })
            tryVerify(() => health.waiting(p.gate))
            p.page.destroy()
            wait(0)
            health.open(p.gate)
            // the survey still goes out, the page's state stays as it was
            tryVerify(() => health.commands().length === 2)
            wait(50)
            verify(!p.sheet.hasStatus)
            compare(p.sheet.repoProblem, undefined)
        }

        // This Computer with the built vlhost: the report decoded and shown, and the survey's
        // refusal from a gh that is not signed in.
        function test_this_computer_end_to_end() {
            const sheet = health.makeLocal()
            if (sheet === null) {
                if (health.localProblem().startsWith("skip"))
                    skip(health.localProblem())
                fail(health.localProblem())
            }
            const page = createTemporaryObject(pageComponent, top, { sheet: sheet, width: 600, height: 700 })
            tryVerify(() => shown(page, "healthSections") || shown(page, "healthProblem"), 60000)
            verify(!shown(page, "healthProblem"), item("healthProblem", page).text)
            verify(item("summaryLine", page).text !== "")
            verify(item("summarySystem", page).text !== "")
            tryCompare(sheet, "repoProblem", "this server is not signed in to GitHub", 60000)
            page.destroy()
            wait(0)
            health.make()
        }

        // ---- the kit

        function test_status_row_wraps_long_details_and_shows_markup_literally() {
            const detail = "word ".repeat(800) + "<b>end</b>"
            const row = createTemporaryObject(statusRowComponent, top,
                { symbol: "hammer", tint: "orange", title: "<i>Title</i>", detail: detail })
            compare(item("statusTitle", row).text, "<i>Title</i>")
            compare(item("statusTitle", row).textFormat, Text.PlainText)
            compare(item("statusDetail", row).text, detail)
            compare(item("statusDetail", row).textFormat, Text.PlainText)
            verify(item("statusDetail", row).lineCount > 10)
            const texts = item("statusTexts", row)
            compare(row.implicitHeight, texts.height + 6)
            compare(item("statusIconFrame", row).width, 28)
            compare(texts.x, 28 + 12)
            compare(texts.width, 400 - 40 - 12 - 8)
            compare(String(item("statusIcon", row).color), "#f28c28")
            const title = item("statusTitle", row)
            compare(title.font.weight, Font.Medium)
            verify(item("statusDetail", row).font.pointSize < title.font.pointSize)

            // with an action: 12, at least 8 of space, 12, then the action at the right end
            const withButton = createTemporaryObject(statusRowWithButton, top)
            const button = item("rowButton", withButton)
            const t = item("statusTexts", withButton)
            compare(button.mapToItem(withButton, 0, 0).x + button.width, withButton.width)
            compare(button.mapToItem(withButton, 0, 0).x - (t.x + t.width), 32)
        }

        function test_spinner_line_and_empty_state() {
            const line = createTemporaryObject(spinnerComponent, top, { text: "Reading <b>tools</b>" })
            compare(line.spacing, 10)
            compare(item("spinnerText", line).text, "Reading <b>tools</b>")
            compare(item("spinnerText", line).textFormat, Text.PlainText)
            verify(item("spinner", line).running)
            const empty = createTemporaryObject(emptyComponent, top,
                { title: "No keys", symbol: "key", description: "Add <i>one</i>." })
            compare(item("emptyTitle", empty).text, "No keys")
            compare(item("emptySymbol", empty).name, "key")
            compare(item("emptyDescription", empty).text, "Add <i>one</i>.")
            compare(item("emptyDescription", empty).textFormat, Text.PlainText)
        }

        function test_confirmation_answers_once() {
            const dialog = createTemporaryObject(confirmComponent, top, { title: "Remove it?", destructiveText: "Remove" })
            const confirmed = createTemporaryObject(spyComponent, top, { target: dialog, signalName: "confirmed" })
            const cancelled = createTemporaryObject(spyComponent, top, { target: dialog, signalName: "cancelled" })
            top.Window.window.requestActivate()
            tryVerify(() => top.Window.window.active)
            dialog.open()
            tryVerify(() => dialog.opened)
            compare(item("confirmTitle", dialog.contentItem).text, "Remove it?")
            item("confirmDestructive", dialog.contentItem).clicked()
            tryVerify(() => !dialog.visible)
            compare(confirmed.count, 1)
            compare(cancelled.count, 0)
            dialog.open()
            tryVerify(() => dialog.opened)
            keyClick(Qt.Key_Escape)
            tryVerify(() => !dialog.visible)
            compare(confirmed.count, 1)
            compare(cancelled.count, 1)
        }

        function test_a_sheet_is_a_window_modal_dialog_window() {
            const w = createTemporaryObject(windowComponent, top, { transientParent: top.Window.window })
            const dismissed = createTemporaryObject(spyComponent, top, { target: w, signalName: "dismissed" })
            verify(!w.visible)
            w.wanted = true
            tryVerify(() => w.visible)
            compare(w.modality, Qt.WindowModal)
            verify((w.flags & Qt.Dialog) === Qt.Dialog)
            compare(w.title, "Devices")
            compare(w.minimumWidth, 600)
            compare(w.minimumHeight, 620)
            verify(w.maximumWidth > 10000 && w.maximumHeight > 10000)
            const view = w.content.item
            compare(item("sheetTitle", view).text, "Devices")
            compare(item("sheetDone", view).text, "Done")
            const done = item("sheetDone", view)
            const leading = item("sheetLeading", view)
            verify(done.mapToItem(null, 0, 0).x > leading.mapToItem(null, 0, 0).x)
            w.close()
            compare(dismissed.count, 1)
        }
    }

    Component {
        id: spyComponent
        SignalSpy {}
    }
}
