import QtQuick
import QtQuick.Controls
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
        id: spyComponent
        SignalSpy {}
    }

    TestCase {
        name: "RepoRows"
        when: windowShown

        function item(name, from) {
            return findChild(from, name)
        }
        function shown(from, name) {
            const it = item(name, from)
            return it !== null && it.visible
        }
        // One project as the host agent writes it.
        function repo(name, alerts, fixes, open, canChange, problem) {
            const r = { repo: name, path: "/src/" + name, alerts: alerts, fixes: fixes, open: open, canChange: canChange }
            if (problem !== undefined)
                r.problem = problem
            return r
        }
        function survey(repos) {
            return JSON.stringify({ repos: repos })
        }
        // A page whose report answers at once and whose survey answers `survey` (a late one
        // when `late` is true: its gate index is returned).
        function open(spec) {
            const sheet = health.make()
            health.reply("health status", health.statusLine())
            let gate = -1
            if (spec.late)
                gate = health.late("health github", spec.survey)
            else
                health.reply("health github", spec.survey)
            const page = createTemporaryObject(pageComponent, top, { sheet: sheet, width: 600, height: 700 })
            verify(page !== null)
            tryVerify(() => shown(page, "healthSections"))
            return { sheet: sheet, page: page, gate: gate, section: item("githubSection", page) }
        }
        function rows(section) {
            const out = []
            const walk = (it) => {
                for (let i = 0; i < it.children.length; ++i) {
                    const c = it.children[i]
                    if (c.objectName === "repoRow") out.push(c)
                    else walk(c)
                }
            }
            walk(section)
            return out
        }
        // A row as "symbol tint | name | status | button", the button marked when disabled,
        // or "[spinner]" in its place.
        function rowText(row) {
            const b = item("repoButton", row)
            return row.symbol + " " + row.tint + " | " + item("statusTitle", row).text + " | " + item("statusDetail", row).text
                + (b.visible ? " | " + b.text + (b.enabled ? "" : " [off]") : "")
                + (item("repoRowSpinner", row).visible ? " [spinner]" : "")
        }
        function rowNamed(section, name) {
            return rows(section).find(r => item("statusTitle", r).text === name)
        }
        // What the section shows, by its parts' names.
        function parts(section) {
            return ["repoChecking", "repoProblem", "noRepos", "turnOnAll", "fixAll"].filter(n => shown(section, n))
        }

        function test_checking_then_the_list() {
            const p = open({ late: true, survey: survey([repo("acme/web", true, true, 0, true)]) })
            tryVerify(() => health.waiting(p.gate))
            compare(parts(p.section), ["repoChecking"])
            compare(item("repoCheckingText", p.section).text, "Checking GitHub")
            compare(String(item("repoCheckingText", p.section).color), String(p.page.palette.placeholderText))
            const spinner = item("repoCheckingSpinner", p.section)
            verify(spinner.running)
            verify(spinner.width <= 16)
            compare(rows(p.section).length, 0)
            health.open(p.gate)
            tryVerify(() => rows(p.section).length === 1)
            compare(parts(p.section), [])
            compare(rowText(rows(p.section)[0]), "checkmark.circle.fill green | web | On, nothing open")
        }

        function test_a_problem_an_empty_list_and_a_later_failure() {
            let p = open({ survey: health.failureLine("<b>this server</b> is not signed in to GitHub") })
            tryVerify(() => shown(p.section, "repoProblem"))
            compare(parts(p.section), ["repoProblem"])
            const problem = item("repoProblem", p.section)
            compare(problem.text, "<b>this server</b> is not signed in to GitHub")
            compare(problem.textFormat, Text.PlainText)
            compare(String(problem.color), String(p.page.palette.placeholderText))

            p = open({ survey: survey([]) })
            tryVerify(() => shown(p.section, "noRepos"))
            compare(parts(p.section), ["noRepos"])
            compare(item("noRepos", p.section).text, "No GitHub projects on this server.")
            compare(rows(p.section).length, 0)

            // a listed page whose next survey fails keeps its list
            p = open({ survey: survey([repo("acme/web", true, true, 0, true), repo("acme/api", false, false, -1, true)]) })
            tryVerify(() => rows(p.section).length === 2)
            health.reply("health status -fresh", health.statusLine())
            health.reply("health github -fresh", health.failureLine("connection lost"))
            item("checkAgain", p.page).clicked()
            tryCompare(p.sheet, "repoProblem", "connection lost")
            compare(parts(p.section), [])
            compare(rows(p.section).map(r => item("statusTitle", r).text), ["web", "api"])
        }

        function test_rows_and_bulk_buttons() {
            const p = open({ survey: survey([
                repo("acme/web", true, true, 0, true),
                repo("acme/minus", true, true, -1, true),
                repo("acme/one", true, true, 1, true),
                repo("acme/many", true, true, 11, false),
                repo("acme/half", true, false, 3, true),
                repo("acme/ro", true, false, 2, false),
                repo("acme/off", false, false, -1, true),
                repo("other/secret", false, false, -1, false, "Not readable with <i>this</i> GitHub account"),
                repo("<b>bare&amp;", false, false, -1, true),
            ]) })
            tryVerify(() => rows(p.section).length === 9)
            compare(rows(p.section).map(rowText), [
                "checkmark.circle.fill green | web | On, nothing open",
                "checkmark.circle.fill green | minus | On, nothing open",
                "exclamationmark.circle.fill orange | one | 1 open alert | Ask Claude",
                "exclamationmark.circle.fill orange | many | 11 open alerts | Ask Claude",
                "circle secondary | half | Alerts on, automatic fixes off | Turn on",
                "circle secondary | ro | Alerts on, automatic fixes off | Ask Claude",
                "circle secondary | off | Off | Turn on",
                "circle secondary | secret | Not readable with <i>this</i> GitHub account",
                "circle secondary | <b>bare&amp; | Off | Turn on",
            ])
            compare(parts(p.section), ["turnOnAll", "fixAll"])
            compare(item("turnOnAll", p.section).text, "Turn on Dependabot for all 3")
            // 1 + 11 + 3 + 2: every project whose alerts are on and open
            compare(item("fixAll", p.section).text, "Fix all 17 alerts with Claude")
            const markup = rowNamed(p.section, "<b>bare&amp;")
            compare(item("statusTitle", markup).textFormat, Text.PlainText)
            compare(item("statusDetail", rowNamed(p.section, "secret")).textFormat, Text.PlainText)
            verify(!rowNamed(p.section, "secret").hasAction)
            verify(!rowNamed(p.section, "web").hasAction)
            // the bulk buttons come before the rows, once the layout has placed them
            const first = rows(p.section)[0]
            const fixAll = item("fixAll", p.section)
            tryVerify(() => fixAll.mapToItem(p.section, 0, 0).y + fixAll.height <= first.mapToItem(p.section, 0, 0).y)
        }

        function test_one_of_each_gives_no_bulk_button() {
            const p = open({ survey: survey([repo("acme/off", false, false, -1, true), repo("acme/web", true, true, 3, true)]) })
            tryVerify(() => rows(p.section).length === 2)
            compare(parts(p.section), [])
        }

        function test_a_slow_turn_on_spins_and_disables_what_would_start_another() {
            const p = open({ survey: survey([
                repo("acme/api", false, false, -1, true),
                repo("acme/web", true, false, 4, true),
                repo("acme/one", true, true, 1, true),
                repo("acme/two", true, true, 2, false),
            ]) })
            tryVerify(() => rows(p.section).length === 4)
            tryVerify(() => health.commands().length === 2)
            const first = health.late("health dependabot -repo 'acme/api'", survey([repo("acme/api", true, true, 0, true)]))
            const second = health.late("health dependabot -repo 'acme/web'", health.failureLine("HTTP 403"))
            const bulk = () => [item("turnOnAll", p.section), item("fixAll", p.section)].map(b => b.enabled)
            compare(bulk(), [true, true])
            item("turnOnAll", p.section).clicked()
            compare(p.sheet.working, "acme/api")
            tryVerify(() => health.waiting(first))
            compare(rows(p.section).map(rowText), [
                "circle secondary | api | Off [spinner]",
                "circle secondary | web | Alerts on, automatic fixes off | Turn on [off]",
                "exclamationmark.circle.fill orange | one | 1 open alert | Ask Claude",
                "exclamationmark.circle.fill orange | two | 2 open alerts | Ask Claude",
            ])
            compare(bulk(), [false, false])
            verify(!item("checkAgain", p.page).enabled)

            health.open(first)
            tryVerify(() => health.waiting(second))
            compare(p.sheet.working, "acme/web")
            compare(rows(p.section).map(rowText), [
                "checkmark.circle.fill green | api | On, nothing open",
                "circle secondary | web | Alerts on, automatic fixes off [spinner]",
                "exclamationmark.circle.fill orange | one | 1 open alert | Ask Claude",
                "exclamationmark.circle.fill orange | two | 2 open alerts | Ask Claude",
            ])
            verify(!shown(p.page, "problemNoteSection"))

            health.open(second)
            tryCompare(p.sheet, "working", undefined)
            compare(rowText(rowNamed(p.section, "web")), "circle secondary | web | Alerts on, automatic fixes off | Turn on")
            verify(shown(p.page, "problemNoteSection"))
            compare(item("problemNote", p.page).text, "Could not turn on Dependabot for web. GitHub may need you to sign in again.")
            // one project left to turn on: no bulk button for it
            compare(parts(p.section), ["fixAll"])
            verify(item("fixAll", p.section).enabled)
            verify(item("checkAgain", p.page).enabled)
            compare(health.commands().slice(2), ["health dependabot -repo 'acme/api'", "health dependabot -repo 'acme/web'"])
        }

        function test_hand_overs_data() {
            return [
                { tag: "Ask Claude", row: "one", title: "Dependabot alerts",
                  start: "This project has 1 open Dependabot alert on GitHub (acme/one). Fix them. Check every package file",
                  folder: "/src/acme/one" },
                { tag: "Ask Claude while working", row: "<b>two", working: true, title: "Dependabot alerts",
                  start: "This project has 2 open Dependabot alerts on GitHub (acme/<b>two). Fix them. Check every package file",
                  folder: "/src/acme/<b>two" },
                { tag: "Fix all", button: "fixAll", title: "Fix Dependabot alerts",
                  start: "These projects on this server have open Dependabot alerts on GitHub: acme/one in /src/acme/one (1), "
                      + "acme/<b>two in /src/acme/<b>two (2). Go through them one at a time and fix them. Check every package file",
                  folder: "none" },
            ]
        }
        function test_hand_overs(data) {
            const p = open({ survey: survey([repo("acme/one", true, true, 1, true), repo("acme/<b>two", true, true, 2, false)]) })
            tryVerify(() => rows(p.section).length === 2)
            if (data.working)
                health.setWorking("acme/other")
            const closed = createTemporaryObject(spyComponent, top, { target: p.sheet, signalName: "closed" })
            const button = data.button ? item(data.button, p.section) : item("repoButton", rowNamed(p.section, data.row))
            verify(button.enabled)
            button.clicked()
            compare(closed.count, 1)
            verify(health.stale)
            compare(health.calls(), [])
            health.advance(600)
            compare(health.calls().length, 1)
            const call = health.calls()[0]
            verify(call.startsWith("ask " + data.title + " | " + data.start), call)
            verify(call.endsWith(" what was fixed and what is left, and why. | " + data.folder), call)
            compare(health.commands().length, 2)
        }
    }
}
