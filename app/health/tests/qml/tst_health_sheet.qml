import QtQuick
import QtQuick.Controls
import QtQuick.Window
import QtTest
import Velmora.Health as Health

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
            // the survey follows the report
            const expected = ["health status", "health github", "health status -fresh", "health github -fresh"]
            tryVerify(() => JSON.stringify(health.commands()) === JSON.stringify(expected), 5000, health.commands().join(", "))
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

        // The "Updates" section's rows in order, each as "symbol tint | title | detail | button".
        function updateRows(page) {
            const out = []
            const walk = (it) => {
                for (let i = 0; i < it.children.length; ++i) {
                    const c = it.children[i]
                    if (c.objectName === "updateRow") out.push(c)
                    else walk(c)
                }
            }
            walk(item("updatesSection", page))
            return out
        }
        function rowText(row) {
            const b = item("updateButton", row)
            return row.symbol + " " + row.tint + " | " + item("statusTitle", row).text + " | " + item("statusDetail", row).text
                + (b.visible ? " | " + b.text + (b.highlighted ? " [prominent]" : "") : "")
        }
        function rowTitled(page, title) {
            return updateRows(page).find(r => item("statusTitle", r).text === title)
        }
        readonly property string busyPatch: '{"updates":{"total":5,"security":1,"restart":true,"auto":"off",'
            + '"unverified":["cli.github.com","<b>repo</b>.example.org"]},"claude":{"installed":"2.1.3","latest":"2.1.7"},'
            + '"tools":[{"id":"gh","name":"GitHub CLI","installed":"2.0","latest":"2.1","command":"sudo apt-get install -y gh"},'
            + '{"id":"x","name":"X","installed":"1","latest":"2","command":"npm i -g x"}]}'

        function test_updates_rows_in_order() {
            const p = open({ status: health.statusLine(busyPatch) })
            const page = p.page
            tryVerify(() => shown(page, "healthSections"))
            compare(updateRows(page).map(rowText), [
                "arrow.down.circle.fill orange | System | 5 updates, 1 for security | Install [prominent]",
                "arrow.clockwise.circle.fill orange | Restart needed | Some updates only take effect after a restart. | Restart",
                "exclamationmark.circle.fill orange | Updates from cli.github.com are skipped | The key that proves its packages are genuine is missing or out of date. | Fix",
                "exclamationmark.circle.fill orange | Updates from <b>repo</b>.example.org are skipped | The key that proves its packages are genuine is missing or out of date. | Ask Claude",
                "exclamationmark.circle.fill orange | Automatic security updates | Off | Turn on",
                "arrow.down.circle.fill accent | Claude Code | 2.1.3, 2.1.7 is available | Update",
                "arrow.down.circle.fill accent | Tools | 2 updates, checked against each tool's official releases | Update all [prominent]",
                "arrow.down.circle.fill accent | GitHub CLI | 2.0, 2.1 is available | Update",
                "arrow.down.circle.fill accent | X | 1, 2 is available | Update",
                "checkmark.circle.fill green | Velmora helper | 0.6.1, kept up to date by the app",
            ])
            compare(item("statusTitle", updateRows(page)[3]).textFormat, Text.PlainText)
            // a row without a button keeps no room for one
            verify(!updateRows(page)[9].hasAction)
            verify(updateRows(page)[0].hasAction)

            // while something runs only the source's Fix waits
            health.setWorking("perm_ssh")
            const enabled = updateRows(page).filter(r => item("updateButton", r).visible).map(r => item("updateButton", r).enabled)
            compare(enabled, [true, true, false, true, true, true, true, true, true])
            health.setWorking("")
            verify(item("updateButton", rowTitled(page, "Updates from cli.github.com are skipped")).enabled)
        }

        function test_updates_quiet_and_uncovered() {
            let p = open({ status: health.statusLine() })
            tryVerify(() => shown(p.page, "healthSections"))
            compare(updateRows(p.page).map(rowText), [
                "checkmark.circle.fill green | System | Up to date | Check",
                "checkmark.circle.fill green | Automatic security updates | On",
                "checkmark.circle.fill green | Claude Code | 2.0.1, up to date",
                "checkmark.circle.fill green | Other tools | Up to date, checked against each tool's official releases",
                "checkmark.circle.fill green | Velmora helper | 0.6.1, kept up to date by the app",
            ])
            p = open({ status: health.statusLine('{"system":{"manager":"brew"},"updates":{"covered":false}}') })
            tryVerify(() => shown(p.page, "healthSections"))
            compare(updateRows(p.page).map(r => item("statusTitle", r).text), ["Claude Code", "Other tools", "Velmora helper"])
        }

        function test_updates_buttons_data() {
            const fail = '{"ok":false,"code":"needs_admin","error":"this needs the server\'s admin password: no"}'
            return [
                { tag: "Install", row: "System", call: "terminal Install updates | sudo apt-get update && sudo env DEBIAN_FRONTEND=noninteractive NEEDRESTART_MODE=a apt-get -y -o Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold upgrade --with-new-pkgs" },
                { tag: "Restart", row: "Restart needed", restart: true },
                { tag: "Fix", row: "Updates from cli.github.com are skipped", fix: "health fix -id 'apt-key-cli.github.com'", reply: fail,
                  callStart: "terminal Renew the GitHub CLI key | f=$(grep -o 'signed-by=" },
                { tag: "Ask Claude", row: "Updates from <b>repo</b>.example.org are skipped",
                  call: "ask Package source key | apt on this server skips updates from <b>repo</b>.example.org because its signing key is missing or expired. Find the official current key from that project's own site, explain what you will change, and ask me before changing anything. | none" },
                { tag: "Turn on", row: "Automatic security updates", fix: "health fix -id 'updates'", reply: fail,
                  call: "terminal Automatic security updates | printf 'APT::Periodic::Update-Package-Lists \"1\";\\nAPT::Periodic::Unattended-Upgrade \"1\";\\n' | sudo tee /etc/apt/apt.conf.d/20auto-upgrades" },
                { tag: "Update", row: "Claude Code", call: "terminal Update Claude Code | claude update" },
                { tag: "Update all", row: "Tools", call: "terminal Update tools | echo; echo '== GitHub CLI'; sudo apt-get install -y gh; echo; echo '== X'; npm i -g x" },
            ]
        }
        function test_updates_buttons(data) {
            const p = open({ status: health.statusLine(busyPatch) })
            const page = p.page
            tryVerify(() => shown(page, "healthSections"))
            if (data.fix) health.reply(data.fix, data.reply)
            const closed = createTemporaryObject(spyComponent, top, { target: p.sheet, signalName: "closed" })
            item("updateButton", rowTitled(page, data.row)).clicked()
            if (data.restart) {
                verify(p.sheet.confirmRestart)
                tryVerify(() => item("restartDialog", page).opened)
                compare(closed.count, 0)
                return
            }
            if (data.fix) {
                tryVerify(() => health.commands().indexOf(data.fix) >= 0)
                tryVerify(() => closed.count === 1)
                tryCompare(p.sheet, "working", undefined)
            }
            compare(closed.count, 1)
            compare(health.calls(), [])
            health.advance(600)
            compare(health.calls().length, 1)
            if (data.callStart) verify(health.calls()[0].startsWith(data.callStart), health.calls()[0])
            else compare(health.calls()[0], data.call)
            verify(health.stale)
        }

        // ---- the "Security" and "Server" sections

        // The check rows of a section in order, and each as "symbol tint | title | detail | button".
        function checkRows(page, section) {
            const out = []
            const walk = (it) => {
                for (let i = 0; i < it.children.length; ++i) {
                    const c = it.children[i]
                    if (c.objectName === "checkRow") out.push(c)
                    else walk(c)
                }
            }
            walk(item(section, page))
            return out
        }
        function checkText(row) {
            const b = item("checkButton", row)
            const m = item("checkMenuButton", row)
            return row.symbol + " " + row.tint + " | " + item("statusTitle", row).text + " | " + item("statusDetail", row).text
                + (b.visible ? " | " + b.text : "") + (m.visible ? " | " + m.text + " [menu]" : "")
        }
        function checkTitled(page, title) {
            return checkRows(page, "securitySection").concat(checkRows(page, "serverSection"))
                .find(r => item("statusTitle", r).text === title)
        }
        readonly property string checksPatch: '{"updates":{"auto":"off","unverified":["cli.github.com"]},"checks":['
            + '{"id":"perm_keys","title":"Allowed keys file","status":"warn","detail":"Readable by others (0644). Should be 0600."},'
            + '{"id":"srv_disk","title":"Disk space","status":"warn","detail":"91% used, 12 GB free. Things start failing when it fills up."},'
            + '{"id":"new_keys","title":"New keys","status":"warn","detail":"1 key not seen before."},'
            + '{"id":"ssh_root","title":"<b>Root</b> sign-in","status":"warn","detail":"Allowed &amp;\\nopen."},'
            + '{"id":"updates","title":"Automatic updates","status":"warn","detail":"Off."},'
            + '{"id":"perm_ssh","title":"SSH folder","status":"ok","detail":"Only your account can read it."},'
            + '{"id":"fw","title":"Firewall","status":"Warn","detail":"Could not tell."},'
            + '{"id":"srv_old_claude","title":"Old Claude Code sessions","status":"warn","detail":"2 sessions."},'
            + '{"id":"srv_failed","title":"Failed services","status":"unknown","detail":""}]}'

        function test_check_rows_texts_icons_and_menus() {
            const p = open({ status: health.statusLine(checksPatch) })
            const page = p.page
            tryVerify(() => shown(page, "healthSections"))
            compare(checkRows(page, "securitySection").map(checkText), [
                "exclamationmark.circle.fill orange | Allowed keys file | Readable by others (0644). Should be 0600. | Fix",
                "exclamationmark.circle.fill orange | New keys | 1 key not seen before. | Check [menu]",
                "exclamationmark.circle.fill orange | <b>Root</b> sign-in | Allowed &amp;\nopen. | Ask Claude",
                "exclamationmark.circle.fill orange | Automatic updates | Off.",
                "checkmark.circle.fill green | SSH folder | Only your account can read it.",
                "questionmark.circle secondary | Firewall | Could not tell.",
            ])
            verify(shown(page, "serverSection"))
            compare(item("sectionHeader", item("serverSection", page)).text, "Server")
            compare(checkRows(page, "serverSection").map(checkText), [
                "exclamationmark.circle.fill orange | Disk space | 91% used, 12 GB free. Things start failing when it fills up. | Ask Claude",
                "exclamationmark.circle.fill orange | Old Claude Code sessions | 2 sessions. | Fix",
                "questionmark.circle secondary | Failed services | ",
            ])
            const markup = checkTitled(page, "<b>Root</b> sign-in")
            compare(item("statusTitle", markup).textFormat, Text.PlainText)
            compare(item("statusDetail", markup).textFormat, Text.PlainText)
            verify(!checkTitled(page, "Automatic updates").hasAction)
            verify(!checkTitled(page, "SSH folder").hasAction)

            // the Check menu: a button at its natural size with its two items in order
            const menuButton = item("checkMenuButton", checkTitled(page, "New keys"))
            compare(menuButton.width, menuButton.implicitWidth)
            const menu = item("checkMenu", menuButton)
            compare(menu.count, 2)
            compare([menu.itemAt(0).text, menu.itemAt(1).text], ["It was me", "Ask Claude"])
            verify(!menu.opened)
            menuButton.clicked()
            tryVerify(() => menu.opened)
            menu.close()
            tryVerify(() => !menu.visible)

            // a page without server checks and without any check at all
            const q = open({ status: health.statusLine() })
            tryVerify(() => shown(q.page, "healthSections"))
            verify(shown(q.page, "securitySection"))
            compare(checkRows(q.page, "securitySection").length, 0)
            verify(!shown(q.page, "serverSection"))
        }

        function test_a_slow_fix_disables_every_guarded_button_but_ask_claude() {
            const p = open({ status: health.statusLine(checksPatch) })
            const page = p.page
            tryVerify(() => shown(page, "healthSections"))
            tryVerify(() => health.commands().length === 2)
            const gate = health.late("health fix -id 'perm_keys'", '{"ok":true}')
            const fix = item("checkButton", checkTitled(page, "Allowed keys file"))
            const oldFix = item("checkButton", checkTitled(page, "Old Claude Code sessions"))
            const menuButton = item("checkMenuButton", checkTitled(page, "New keys"))
            const asks = [item("checkButton", checkTitled(page, "<b>Root</b> sign-in")), item("checkButton", checkTitled(page, "Disk space"))]
            const sourceFix = item("updateButton", rowTitled(page, "Updates from cli.github.com are skipped"))
            const turnOn = item("updateButton", rowTitled(page, "Automatic security updates"))
            const guarded = () => [fix, oldFix, menuButton, sourceFix, item("checkAgain", page)].map(b => b.enabled)
            compare(guarded(), [true, true, true, true, true])

            fix.clicked()
            compare(p.sheet.working, "perm_keys")
            tryVerify(() => health.waiting(gate))
            compare(guarded(), [false, false, false, false, false])
            verify(asks.every(b => b.enabled))
            verify(turnOn.enabled)
            compare(health.commands(), ["health status", "health github", "health fix -id 'perm_keys'"])

            health.open(gate)
            tryCompare(p.sheet, "working", undefined)
            // the page loads again, without asking for fresh data
            tryVerify(() => health.commands().length === 5)
            compare(health.commands().slice(3), ["health status", "health github"])
            const again = () => [item("checkButton", checkTitled(page, "Allowed keys file")), item("checkButton", checkTitled(page, "Old Claude Code sessions")),
                                 item("checkMenuButton", checkTitled(page, "New keys")),
                                 item("updateButton", rowTitled(page, "Updates from cli.github.com are skipped")), item("checkAgain", page)]
            tryVerify(() => again().every(b => b.enabled))
            verify(!shown(page, "problemNoteSection"))
        }

        function test_check_actions_data() {
            const general = " Explain in plain words what this means and the safest way to fix it. Do not change anything without asking me first, and make sure I cannot lose access to the server."
            return [
                { tag: "It was me", row: "New keys", menuItem: 0, fix: "health fix -id 'ack_new_keys'", after: ["health status -fresh", "health github -fresh"] },
                { tag: "It was me, refused", row: "New keys", menuItem: 0, fix: "health fix -id 'ack_new_keys'",
                  reply: '{"ok":false,"code":"io","error":"cannot write <i>it</i>"}', note: "Could not save that: cannot write <i>it</i>" },
                { tag: "Fix of old sessions", row: "Old Claude Code sessions", fix: "health fix -id 'srv_old_claude'",
                  reply: '{"ok":true,"restarted":2}', after: ["health status -fresh", "health github -fresh"] },
                { tag: "Fix refused", row: "Allowed keys file", fix: "health fix -id 'perm_keys'",
                  reply: '{"ok":false,"code":"fix","error":"nothing to fix there"}', note: "Could not fix Allowed keys file: nothing to fix there" },
                { tag: "Ask Claude in the menu", row: "New keys", menuItem: 1,
                  call: "ask New keys | On this server, the check \"New keys\" says: 1 key not seen before." + general
                      + " If it was not me, help me lock the server down without losing my own access. | none" },
                { tag: "Ask Claude", row: "Disk space",
                  call: "ask Disk space | On this server, the check \"Disk space\" says: 91% used, 12 GB free. Things start failing when it fills up. Find what is using the most space and suggest safe things to clean up. Do not delete anything without asking me first. | none" },
                { tag: "Ask Claude with markup", row: "<b>Root</b> sign-in",
                  call: "ask <b>Root</b> sign-in | On this server, the check \"<b>Root</b> sign-in\" says: Allowed &amp;\nopen." + general + " | none" },
            ]
        }
        function test_check_actions(data) {
            const p = open({ status: health.statusLine(checksPatch) })
            const page = p.page
            tryVerify(() => shown(page, "healthSections"))
            tryVerify(() => health.commands().length === 2)
            health.reply("health status -fresh", health.statusLine(checksPatch))
            if (data.fix) health.reply(data.fix, data.reply || '{"ok":true}')
            const closed = createTemporaryObject(spyComponent, top, { target: p.sheet, signalName: "closed" })
            const row = checkTitled(page, data.row)
            if (data.menuItem !== undefined) {
                const menuButton = item("checkMenuButton", row)
                const menu = item("checkMenu", menuButton)
                menuButton.clicked()
                tryVerify(() => menu.opened)
                menu.itemAt(data.menuItem).triggered()
                tryVerify(() => !menu.visible)
            } else {
                item("checkButton", row).clicked()
            }
            if (data.call) {
                compare(closed.count, 1)
                verify(health.stale)
                compare(health.calls(), [])
                health.advance(600)
                compare(health.calls(), [data.call])
                compare(health.commands().length, 2)
                return
            }
            tryVerify(() => health.commands().indexOf(data.fix) === 2)
            tryCompare(p.sheet, "working", undefined)
            const want = ["health status", "health github", data.fix].concat(data.after || [])
            tryVerify(() => health.commands().length === want.length)
            compare(health.commands(), want)
            compare(closed.count, 0)
            if (data.note) {
                verify(shown(page, "problemNoteSection"))
                compare(item("problemNote", page).text, data.note)
            } else {
                verify(!shown(page, "problemNoteSection"))
            }
        }

        // The SSH folder's Fix over This Computer with the built vlhost: at mode 0755 the row
        // warns; the fix leaves it at 0700 and the reloaded row is ok. A folder swapped for a
        // symbolic link just before the press is refused, and what the link points at stays.
        function test_this_computer_fixes_the_ssh_folder_data() {
            return [{ tag: "fixed", link: false }, { tag: "a link swapped in", link: true }]
        }
        function test_this_computer_fixes_the_ssh_folder(data) {
            const sheet = health.makeLocal()
            if (sheet === null) {
                if (health.localProblem().startsWith("skip"))
                    skip(health.localProblem())
                fail(health.localProblem())
            }
            verify(health.localFolder(".ssh", 0o755))
            const page = createTemporaryObject(pageComponent, top, { sheet: sheet, width: 600, height: 700 })
            tryVerify(() => shown(page, "healthSections") || shown(page, "healthProblem"), 60000)
            verify(!shown(page, "healthProblem"), item("healthProblem", page).text)
            tryVerify(() => sheet.repoProblem !== undefined, 60000)
            let row = checkTitled(page, "SSH folder")
            verify(row !== undefined)
            compare(checkText(row), "exclamationmark.circle.fill orange | SSH folder | Readable by others (755). Should be 700. | Fix")
            if (data.link)
                verify(health.localSwapForLink(".ssh", "elsewhere"))
            item("checkButton", row).clicked()
            compare(sheet.working, "perm_ssh")
            tryCompare(sheet, "working", undefined, 60000)
            if (data.link) {
                verify(shown(page, "problemNoteSection"))
                compare(item("problemNote", page).text, "Could not fix SSH folder: nothing to fix there")
                verify(health.localIsLink(".ssh"))
                compare(health.localMode("elsewhere"), 0o755)
            } else {
                verify(!shown(page, "problemNoteSection"))
                compare(health.localMode(".ssh"), 0o700)
                tryVerify(() => checkTitled(page, "SSH folder").symbol === "checkmark.circle.fill", 60000)
                compare(checkText(checkTitled(page, "SSH folder")), "checkmark.circle.fill green | SSH folder | Only your account can read it.")
            }
            page.destroy()
            wait(0)
            health.make()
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
