import QtQuick
import QtQuick.Controls
import QtTest
import Velmora.Window

Item {
    id: top
    width: 900
    height: 700

    property var made: null
    property var host: null

    Component {
        id: agentsView
        AgentsPage { width: 600; height: 600 }
    }
    Component {
        id: pageView
        HostDetailView {
            width: 900
            height: 700
            root: agents.window()
        }
    }

    function item(name, from) {
        return find(from || made, name)
    }
    function find(parent, name) {
        if (!parent)
            return null
        if (parent.objectName === name)
            return parent
        const kids = parent.data || parent.children || []
        for (let i = 0; i < kids.length; ++i) {
            const found = find(kids[i], name)
            if (found)
                return found
        }
        if (parent.contentItem && parent.contentItem !== parent) {
            const found = find(parent.contentItem, name)
            if (found)
                return found
        }
        return null
    }
    function provider(id) {
        return item("providerRow-" + id)
    }
    // the titles of a provider's "Sign in" menu, opened by its button
    function menuTitles(id) {
        const menu = openMenu(id)
        const out = []
        for (let i = 0; i < menu.count; ++i)
            out.push(menu.itemAt(i).text)
        menu.close()
        return out
    }
    function openMenu(id) {
        const button = item("signInButton", provider(id))
        tc.verify(button.visible, id + " offers the sign-in menu")
        button.clicked()
        const menu = item("signInMenu", button)
        tc.tryVerify(() => menu.opened)
        return menu
    }
    function choose(id, index) {
        const menu = openMenu(id)
        tc.mouseClick(menu.itemAt(index))
        tc.tryVerify(() => !menu.visible)
    }

    TestCase {
        id: tc
        name: "AgentsPage"
        when: windowShown

        function open(view) {
            top.host = agents.make()
            top.made = view ? createTemporaryObject(view, top, { page: top.host })
                            : createTemporaryObject(agentsView, top, { host: top.host })
            verify(top.made)
            waitForRendering(top.made)
            return top.made
        }
        function cleanup() {
            if (top.made) {
                top.made.destroy()
                top.made = null
                wait(0)
            }
            agents.reset()
        }

        function test_providerRowsByTheServersInfo_data() {
            return [
                { tag: "nothing installed", tools: [], signedIn: {},
                  rows: { claude: ["Not installed", "install"], codex: ["Not installed", "install"] } },
                { tag: "installed without a signedIn entry", tools: ["claude"], signedIn: {},
                  rows: { claude: ["Installed, not signed in", "signIn"], codex: ["Not installed", "install"] } },
                { tag: "ready and installed, not signed in", tools: ["claude", "codex"], signedIn: { claude: true, codex: false },
                  rows: { claude: ["Ready", "ready"], codex: ["Installed, not signed in", "signIn"] } },
                { tag: "signed in without the tool", tools: ["codex"], signedIn: { claude: true, codex: true },
                  rows: { claude: ["Not installed", "install"], codex: ["Ready", "ready"] } },
            ]
        }
        function test_providerRowsByTheServersInfo(data) {
            open()
            agents.setInfo(data.tools, data.signedIn)
            tryVerify(() => provider("codex") !== null)
            const names = { claude: "Claude Code", codex: "Codex" }
            for (const id of ["claude", "codex"]) {
                const row = provider(id)
                compare(item("providerName", row).text, names[id])
                compare(item("providerName", row).textFormat, Text.PlainText)
                compare(item("providerState", row).text, data.rows[id][0], id)
                const control = data.rows[id][1]
                compare(item("installButton", row).visible, control === "install", id + " install")
                compare(item("signInButton", row).visible, control === "signIn", id + " sign in")
                const mark = item("readyMark", row)
                compare(mark.visible, control === "ready", id + " ready")
                if (control === "install") {
                    compare(item("installButton", row).text, "Install")
                    verify(item("installButton", row).enabled)
                }
                if (control === "signIn")
                    compare(item("signInButton", row).text, "Sign in")
                if (control === "ready") {
                    compare(mark.name, "checkmark.circle.fill")
                    compare(mark.Accessible.name, "Ready")
                    verify(mark.color.g > 0.6 && mark.color.r < 0.4, "green")
                }
            }
            tryVerify(() => provider("claude").parent.y < provider("codex").parent.y, 5000, "Claude Code first")
        }

        function test_pageRowsInTheirOrder() {
            open()
            compare(item("agentsRow0"), null, "nothing before the server's info, an install or a message")
            agents.setBusy("Installing <b>Codex</b>")
            agents.setMessage("Install did not finish: <i>no</i>")
            tryVerify(() => item("agentsRow1") !== null)
            compare(item("agentsRow0").kind, "busy", "an install's progress shows before the info is known")
            compare(item("agentsBusyText").text, "Installing <b>Codex</b>")
            compare(item("agentsBusyText").textFormat, Text.PlainText)
            compare(item("agentsMessage").textFormat, Text.PlainText)
            compare(item("agentsMessage").color, Qt.color("red"))
            agents.setInfo([], {})
            tryVerify(() => item("agentsRow3") !== null)
            compare([0, 1, 2, 3].map(i => item("agentsRow" + i).kind).join(" "), "provider provider busy message")
        }

        function test_everyInstallWaitsWhileTheLinkIsBusy() {
            open()
            agents.setInfo([], {})
            agents.setBusy("Installing Claude Code")
            tryVerify(() => provider("codex") !== null && !item("installButton", provider("codex")).enabled)
            verify(!item("installButton", provider("claude")).enabled)
            agents.setBusy("")
            tryVerify(() => provider("codex") !== null && item("installButton", provider("codex")).enabled)
            verify(item("installButton", provider("claude")).enabled)
        }

        function test_anInstallThatCannotConnectShowsWhyAndLeavesNoRows() {
            open()
            agents.setInfo([], {})
            tryVerify(() => provider("codex") !== null)
            mouseClick(item("installButton", provider("codex")))
            tryVerify(() => agents.message() === "offline")
            tryVerify(() => agents.busy() === undefined)
            // the refresh after the install failed too: the info stays unknown
            tryVerify(() => item("agentsMessage") !== null && provider("claude") === null)
            compare(item("agentsMessage").text, "offline")
            compare(item("agentsRow1"), null)
        }

        function test_theSignInMenuOfEachPack() {
            open()
            agents.setInfo(["claude", "codex"], {})
            tryVerify(() => provider("codex") !== null)
            compare(menuTitles("claude"), ["With my subscription", "Paste token", "With an API key"])
            compare(menuTitles("codex"), ["With my subscription", "With an API key"])

            choose("claude", 1)
            compare(agents.keyEntry(), { pack: "claude", name: "CLAUDE_CODE_OAUTH_TOKEN", label: "Token" })
            choose("claude", 2)
            compare(agents.keyEntry(), { pack: "claude", name: "ANTHROPIC_API_KEY", label: "API key" })
            choose("codex", 1)
            compare(agents.keyEntry(), { pack: "codex", name: "OPENAI_API_KEY", label: "API key" })

            choose("codex", 0)
            compare(agents.signIn(), { name: "vl-login-codex", title: "Sign in to Codex", command: "codex login --device-auth" })
            // the sheet's end reads the server's info again: the rows go until it is back
            agents.dropSignIn()
            tryVerify(() => provider("claude") === null)
            agents.setInfo(["claude", "codex"], {})
            tryVerify(() => provider("claude") !== null)
            choose("claude", 0)
            compare(agents.signIn(), { name: "vl-login-claude", title: "Sign in to Claude Code", command: "claude setup-token" })
            agents.dropSignIn()
        }

        function test_theHostPagesAgentsCaseShowsTheSecretSheetAndItsOutcome() {
            const view = open(pageView)
            agents.setInfo(["claude", "codex"], {})
            tryVerify(() => provider("claude") !== null && provider("claude").visible)
            compare(item("pageTitle").text, "Agents")

            choose("claude", 1)
            const sheet = item("keyEntrySheet")
            tryVerify(() => sheet.opened)
            compare(item("secretTitle", sheet).text, "Token for Claude Code")
            item("secretCancel", sheet).clicked()
            tryVerify(() => !sheet.visible)
            compare(agents.keyEntry(), undefined)

            tryVerify(() => provider("codex") !== null)
            choose("codex", 1)
            tryVerify(() => sheet.opened)
            compare(item("secretTitle", sheet).text, "API key for Codex")
            item("secretField", sheet).text = "sk-proj-1"
            item("secretSave", sheet).clicked()
            tryVerify(() => !sheet.visible)
            compare(agents.keyEntry(), undefined)
            // the store cannot connect: its text in red, and the rows gone with the info
            tryVerify(() => item("agentsMessage") !== null)
            compare(item("agentsMessage").text, "offline")
            compare(provider("claude"), null)
        }
    }
}
