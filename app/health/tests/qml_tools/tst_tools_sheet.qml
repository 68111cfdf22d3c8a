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
        Health.ToolsSheet {}
    }
    Component {
        id: spyComponent
        SignalSpy {}
    }

    TestCase {
        id: tc
        name: "ToolsSheet"
        when: windowShown

        function item(name, from) {
            return findChild(from, name)
        }
        function shown(page, name) {
            const it = item(name, page)
            return it !== null && it.visible
        }
        // A "health tools" reply on a system with `manager`.
        function toolsLine(tools, manager) {
            return JSON.stringify({ system: { id: "debian", name: "Debian GNU/Linux", version: "12", manager: manager || "apt" },
                                    tools: tools })
        }
        function tool(id, name, kind, patch) {
            return Object.assign({ id: id, name: name, kind: kind, installed: true, version: "1.0" }, patch || {})
        }
        // A page over a fresh world whose load answers `line` (late when `late` is set: its
        // gate index is returned), after the stale mark is set to `stale`.
        function open(spec) {
            const sheet = tools.make()
            tools.stale = spec.stale === true
            const args = spec.stale ? "health tools -fresh" : "health tools"
            let gate = -1
            if (spec.raw !== undefined) tools.replyRaw(args, spec.raw)
            else if (spec.late) gate = tools.late(args, spec.line)
            else tools.reply(args, spec.line)
            const page = createTemporaryObject(pageComponent, top, { sheet: sheet, width: 600, height: 700 })
            verify(page !== null)
            return { sheet: sheet, page: page, gate: gate }
        }
        function collect(from, name) {
            const out = []
            const walk = (it) => {
                for (let i = 0; i < it.children.length; ++i) {
                    const c = it.children[i]
                    if (c.objectName === name) out.push(c)
                    else walk(c)
                }
            }
            walk(from)
            return out
        }
        function sections(page) {
            return collect(item("toolsList", page), "toolSection").filter(s => s.visible)
        }
        function rows(from) {
            return collect(from, "toolRow")
        }
        function listed(page) {
            return sections(page).map(s => item("sectionHeader", s).text + ": "
                                      + rows(s).map(r => item("toolName", r).text).join(", "))
        }
        function menuOf(row) {
            return item("toolMenu", item("toolMenuButton", row))
        }

        function test_loading_shows_only_the_progress_line_data() {
            return [{ tag: "cached", stale: false }, { tag: "stale", stale: true }]
        }
        function test_loading_shows_only_the_progress_line(data) {
            const p = open({ late: true, stale: data.stale, line: toolsLine([tool("git", "Git", "Code")]) })
            const page = p.page
            compare(item("sheetTitle", page).text, "Tools")
            compare(item("sheetDone", page).text, "Done")
            verify(page.implicitWidth >= 520 && page.implicitHeight >= 600)
            tryVerify(() => tools.waiting(p.gate))
            verify(p.sheet.loading)
            verify(shown(page, "toolsLoading"))
            compare(item("spinnerText", page).text, "Looking at this server")
            verify(item("spinner", page).running)
            verify(!shown(page, "toolsProblem"))
            compare(sections(page).length, 0)
            compare(tools.commands(), [(data.stale ? "health tools -fresh" : "health tools") + " @90000"])

            tools.open(p.gate)
            tryVerify(() => !p.sheet.loading)
            verify(!shown(page, "toolsLoading"))
            verify(!shown(page, "toolsProblem"))
            compare(listed(page), ["Code: Git"])
            compare(tools.stale, data.stale)
            compare(tools.commands().length, 1)
        }

        function test_a_failure_shows_only_the_red_text_data() {
            return [
                { tag: "refused", line: tools.failureLine("cannot read <b>tools</b>"), text: "cannot read <b>tools</b>" },
                { tag: "time-out", raw: '{"code":"timeout","error":"command timed out","ok":false}', text: "command timed out" },
                { tag: "connection lost", raw: '{"code":"exec_failed","error":"connection lost","ok":false}', text: "connection lost" },
            ]
        }
        function test_a_failure_shows_only_the_red_text(data) {
            const p = open({ line: data.line, raw: data.raw })
            const page = p.page
            tryVerify(() => !p.sheet.loading)
            verify(shown(page, "toolsProblem"))
            const problem = item("toolsProblem", page)
            compare(problem.text, data.text)
            compare(problem.textFormat, Text.PlainText)
            compare(String(problem.color), "#d93025")
            verify(!shown(page, "toolsLoading"))
            compare(sections(page).length, 0)
            const closed = createTemporaryObject(spyComponent, top, { target: p.sheet, signalName: "closed" })
            item("sheetDone", page).clicked()
            compare(closed.count, 1)
        }

        function test_sections_follow_the_kinds_and_keep_the_host_agents_order() {
            const p = open({ line: toolsLine([
                tool("tmux", "tmux", "Terminal"),
                tool("codex", "Codex", "AI"),
                tool("git", "Git", "Code"),
                tool("lower", "Lower", "ai"),
                tool("other", "Other", "Editors"),
                tool("node", "Node.js", "Languages"),
                tool("claude", "Claude Code", "AI"),
                tool("psql", "PostgreSQL", "Databases"),
                tool("docker", "Docker", "Build"),
                tool("go", "Go", "Languages"),
                tool("empty", "Empty", ""),
            ]) })
            const page = p.page
            tryVerify(() => !p.sheet.loading)
            compare(listed(page), ["AI: Codex, Claude Code", "Code: Git", "Languages: Node.js, Go", "Build: Docker",
                                   "Databases: PostgreSQL", "Terminal: tmux"])
            compare(item("sectionHeader", sections(page)[0]).textFormat, Text.PlainText)
        }

        // One tool per case, on an apt system unless said: its status line, its dot ("" for
        // none, "green" or "dim") with its label, and its menu as "title [symbol]".
        function test_rows_data() {
            const check = "Ask Claude to check it [sparkles]"
            const setUp = "Ask Claude to set it up [sparkles]"
            return [
                { tag: "newer release", tool: { version: "2.0.1", latest: "2.1.7", update: "claude update" },
                  status: "2.0.1, 2.1.7 available", dot: "", menu: ["Update to 2.1.7 [arrow.down.circle]", check] },
                { tag: "empty version", tool: { version: "", latest: "2.1" },
                  status: "Installed, 2.1 available", dot: "", menu: [check] },
                { tag: "update without latest", tool: { update: "npm install -g x@latest" },
                  status: "1.0", dot: "", menu: ["Update to the latest [arrow.down.circle]", check] },
                { tag: "empty latest", tool: { latest: "", update: "x up" },
                  status: "1.0", dot: "", menu: ["Update to the latest [arrow.down.circle]", check] },
                { tag: "empty update", tool: { latest: "2.0", update: "" },
                  status: "1.0, 2.0 available", dot: "", menu: [check] },
                { tag: "service active", tool: { version: "1.24.0", running: "active" },
                  status: "1.24.0, running", dot: "green", label: "Running", menu: [check] },
                { tag: "service stopped", tool: { version: "1.24.0", running: "inactive" },
                  status: "1.24.0, not running", dot: "dim", label: "Not running", menu: [check] },
                { tag: "service failed, newer release", tool: { version: "7.0", latest: "7.2", running: "failed" },
                  status: "7.0, 7.2 available, not running", dot: "dim", label: "Not running", menu: [check] },
                { tag: "missing with a package", tool: { installed: false, version: "", package: "docker.io", running: "active" },
                  status: "Not installed", dot: "", menu: ["Install [arrow.down.circle]", setUp] },
                { tag: "missing, dnf", manager: "dnf", tool: { installed: false, version: "", package: "redis" },
                  status: "Not installed", dot: "", menu: ["Install [arrow.down.circle]", setUp] },
                { tag: "missing, no package", manager: "", tool: { installed: false, version: "" },
                  status: "Not installed", dot: "", menu: [setUp] },
                { tag: "missing, empty package", tool: { installed: false, version: "", package: "" },
                  status: "Not installed", dot: "", menu: [setUp] },
                { tag: "missing, a shell line for a package", tool: { installed: false, version: "", package: "x; reboot" },
                  status: "Not installed", dot: "", menu: [setUp] },
                { tag: "missing, an option for a package", tool: { installed: false, version: "", package: "-y" },
                  status: "Not installed", dot: "", menu: [setUp] },
                { tag: "missing with a newer release", tool: { installed: false, version: "", latest: "3", update: "x up" },
                  status: "Not installed", dot: "", menu: [setUp] },
                { tag: "markup", tool: { name: "<b>Go</b>", version: "<i>1.22</i>", latest: "<u>1.23</u>", update: "go up" },
                  name: "<b>Go</b>", status: "<i>1.22</i>, <u>1.23</u> available", dot: "",
                  menu: ["Update to <u>1.23</u> [arrow.down.circle]", check] },
            ]
        }
        function test_rows(data) {
            const t = tool("t", "Tool", "Code", data.tool)
            const p = open({ line: toolsLine([t], data.manager === undefined ? "apt" : data.manager) })
            tryVerify(() => !p.sheet.loading)
            const all = rows(p.page)
            compare(all.length, 1)
            const row = all[0]
            compare(item("toolName", row).text, data.name || "Tool")
            compare(item("toolName", row).textFormat, Text.PlainText)
            compare(item("toolName", row).font.weight, Font.Medium)
            compare(item("toolStatus", row).text, data.status)
            compare(item("toolStatus", row).textFormat, Text.PlainText)
            verify(item("toolStatus", row).font.pointSize < item("toolName", row).font.pointSize)
            const dot = item("toolDot", row)
            compare(dot.visible, data.dot !== "")
            if (data.dot !== "") {
                compare(dot.width, 9)
                compare(dot.height, 9)
                compare(dot.Accessible.name, data.label)
                compare(String(dot.color), data.dot === "green" ? "#34a853" : String(row.palette.placeholderText))
                compare(dot.opacity, data.dot === "green" ? 1 : 0.5)
            }
            const button = item("toolMenuButton", row)
            compare(button.symbol, "ellipsis.circle")
            verify(button.flat)
            compare(button.width, button.implicitWidth)
            const menu = menuOf(row)
            const texts = []
            for (let i = 0; i < menu.count; ++i) {
                texts.push(menu.itemAt(i).text + " [" + menu.itemAt(i).symbol + "]")
                compare(item("toolMenuText", menu.itemAt(i)).textFormat, Text.PlainText)
            }
            compare(texts, data.menu)
        }

        // Each item through the opened menu: the page closes at once, the presenter's action
        // runs 0.6 s later on the page's clock, also once the presenter has let go of it.
        function test_menu_items_hand_over_data() {
            const installed = tool("claude", "Claude Code", "AI", { version: "2.0.1", latest: "2.1.7", update: "claude update" })
            const missing = tool("docker", "Docker", "Build", { installed: false, version: "", package: "docker.io" })
            return [
                { tag: "Update", tool: installed, item: 0, stale: true, call: "terminal Update Claude Code | claude update" },
                { tag: "Install, apt", tool: missing, item: 0, stale: true,
                  call: "terminal Install Docker | sudo apt-get update && sudo apt-get -y install docker.io" },
                { tag: "Install, dnf", tool: missing, manager: "dnf", item: 0, stale: true,
                  call: "terminal Install Docker | sudo dnf -y install docker.io" },
                { tag: "Ask to check", tool: installed, item: 1, stale: false,
                  call: "ask Claude Code | Check Claude Code on this server: whether it is set up correctly and safely, whether it is up to date, and whether it is running when it should be. Tell me in plain words what you find and what you would change. Do not change anything without asking me first. | none" },
                { tag: "Ask to set up", tool: missing, item: 1, stale: false,
                  call: "ask Docker | I would like Docker on this server. Explain in a few plain words what it is for, then install it the recommended way for this system and check it works. Ask me before anything that needs the admin password or changes how the server is reached. | none" },
            ]
        }
        function test_menu_items_hand_over(data) {
            const p = open({ line: toolsLine([data.tool], data.manager || "apt") })
            tryVerify(() => !p.sheet.loading)
            const row = rows(p.page)[0]
            const button = item("toolMenuButton", row)
            const menu = menuOf(row)
            const closed = createTemporaryObject(spyComponent, top, { target: p.sheet, signalName: "closed" })
            button.clicked()
            tryVerify(() => menu.opened)
            menu.itemAt(data.item).triggered()
            compare(closed.count, 1)
            compare(tools.stale, data.stale)
            compare(tools.calls(), [])
            p.page.destroy()
            tools.dropSheet()
            tools.advance(599)
            compare(tools.calls(), [])
            tools.advance(1)
            compare(tools.calls(), [data.call])
            tools.advance(2000)
            compare(tools.calls().length, 1)
        }

        function test_a_page_gone_before_the_answer_shows_nothing_later() {
            const p = open({ late: true, line: toolsLine([tool("git", "Git", "Code")]) })
            tryVerify(() => tools.waiting(p.gate))
            p.page.destroy()
            wait(0)
            tools.open(p.gate)
            wait(50)
            verify(p.sheet.loading)
            compare(p.sheet.sections.length, 0)
        }

        // This Computer with the built vlhost: every tool of its table, each kind a section.
        function test_this_computer_end_to_end() {
            const sheet = tools.makeLocal()
            if (sheet === null) {
                if (tools.localProblem().startsWith("skip"))
                    skip(tools.localProblem())
                fail(tools.localProblem())
            }
            const page = createTemporaryObject(pageComponent, top, { sheet: sheet, width: 600, height: 700 })
            tryVerify(() => !sheet.loading, 90000)
            verify(!shown(page, "toolsProblem"), item("toolsProblem", page).text)
            compare(sections(page).map(s => item("sectionHeader", s).text),
                    ["AI", "Code", "Languages", "Build", "Web", "Databases", "Terminal"])
            const all = rows(page)
            compare(all.length, 24)
            const git = all.find(r => item("toolName", r).text === "Git")
            verify(git !== undefined)
            verify(item("toolStatus", git).text !== "Not installed", item("toolStatus", git).text)
            page.destroy()
            wait(0)
            tools.make()
        }
    }
}
