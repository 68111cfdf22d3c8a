import QtQuick
import QtQuick.Controls
import QtTest
import Velmora.Window
import "qrc:/velmora/symbols/Symbols.js" as SymbolTable

Item {
    id: top
    width: 1200
    height: 760

    property var view: null

    Component {
        id: rootView
        RootView {}
    }

    // A window over one saved server, its page shown, at `width`.
    function show(width) {
        drop()
        const root = windows.make({ servers: 1, lastHost: 0 })
        view = rootView.createObject(top, { root: root, width: width || 1200, height: 760 })
        tc.tryVerify(() => root.hostPage !== null)
        // the page's first refresh over the offline link has ended
        tc.tryVerify(() => item("connectionPanel") !== null && item("panelText").text === "offline")
        return root
    }
    function drop() {
        if (view) {
            view.destroy()
            view = null
            tc.wait(0)
        }
        windows.reset()
    }
    function item(name, from) {
        return findChildByName(from || view, name)
    }
    function findChildByName(parent, name) {
        if (!parent)
            return null
        if (parent.objectName === name)
            return parent
        const kids = parent.data || parent.children || []
        for (let i = 0; i < kids.length; ++i) {
            const found = findChildByName(kids[i], name)
            if (found)
                return found
        }
        if (parent.contentItem && parent.contentItem !== parent) {
            const found = findChildByName(parent.contentItem, name)
            if (found)
                return found
        }
        return null
    }
    function menuItem(menu, name) {
        for (let i = 0; i < menu.count; ++i) {
            const it = menu.itemAt(i)
            if (it && it.objectName === name)
                return it
        }
        return null
    }
    // A menu's shown entries, each "text|icon name" (a divider is "-"); plain-text entries
    // report their label's text and whether it is plain.
    function entries(menu, parent) {
        // a closed menu's entries do not count as shown; a submenu opens from its menu
        if (parent) {
            parent.open()
            tc.tryVerify(() => parent.opened)
            for (let i = 0; i < parent.count; ++i)
                if (parent.itemAt(i).subMenu === menu)
                    parent.itemAt(i).triggered()
        } else {
            menu.open()
        }
        tc.tryVerify(() => menu.opened)
        const out = []
        for (let i = 0; i < menu.count; ++i) {
            const it = menu.itemAt(i)
            if (!it || !it.visible)
                continue
            if (it.objectName.endsWith("Separator")) {
                out.push("-")
                continue
            }
            if (it.text === "" && it.contentItem && it.contentItem.textFormat !== undefined) {
                tc.compare(it.contentItem.textFormat, Text.PlainText)
                out.push(it.contentItem.text + "|")
                continue
            }
            tc.compare(it.icon.name, "")
            out.push(it.text + "|" + it.icon.source)
        }
        menu.close()
        tc.tryVerify(() => !menu.visible)
        if (parent) {
            parent.close()
            tc.tryVerify(() => !parent.visible)
        }
        return out
    }
    function expected(pairs) {
        return pairs.map(p => p === "-" ? "-" : p[0] + "|" + (p[1] ? SymbolTable.iconSource(p[1]) : ""))
    }
    function mainPage() {
        tc.tryVerify(() => item("mainSession") !== null)
        return item("mainSession")
    }

    readonly property var switchToTerminal: ["Open terminal", "terminal"]
    readonly property var switchToChat: ["Back to chat", "bubble.left"]
    readonly property var changes: ["Changes", "plusminus"]
    readonly property var files: ["Files", "folder"]
    readonly property var preview: ["Preview a site", "globe"]
    readonly property var history: ["Recent commands", "clock.arrow.circlepath"]
    readonly property var split: ["Split view", "rectangle.split.2x1"]
    readonly property var snippets: ["Snippets", "text.badge.plus"]

    TestCase {
        id: tc
        name: "SessionPage"
        when: windowShown

        function cleanup() {
            top.drop()
        }

        function test_moreMenuItemsInOrder_data() {
            return [
                { tag: "chat, Claude Code there", kind: "chat", info: "claude", content: "chat",
                  items: [top.switchToTerminal, top.changes, top.files, top.preview, top.split, top.snippets] },
                { tag: "chat, info on its way", kind: "chat", info: "none", content: "waiting",
                  items: [top.switchToChat, top.changes, top.files, top.preview, top.history, top.split, top.snippets] },
                // a chat stays a chat without Claude Code: it says what is missing there
                { tag: "chat, no Claude Code", kind: "chat", info: "plain", content: "chat",
                  items: [top.switchToTerminal, top.changes, top.files, top.preview, top.split, top.snippets] },
                { tag: "folder, no Claude Code", kind: "folder", info: "plain", content: "terminal",
                  items: [top.switchToChat, top.changes, top.files, top.preview, top.history, top.split, top.snippets] },
                { tag: "chat, helper problem", kind: "chat", info: "problem", content: "terminal",
                  items: [top.switchToChat, top.changes, top.files, top.preview, top.history, top.split, top.snippets] },
                { tag: "folder, Claude Code there", kind: "folder", info: "claude", content: "chat",
                  items: [top.switchToTerminal, top.changes, top.files, top.preview, top.split, top.snippets] },
                { tag: "project shell", kind: "project", info: "claude", content: "terminal",
                  items: [top.files, top.preview, top.history, top.split, top.snippets] },
                { tag: "home terminal", kind: "home", info: "claude", content: "terminal",
                  items: [top.files, top.preview, top.history, top.split, top.snippets] },
                { tag: "compact window", kind: "home", info: "claude", content: "terminal", width: 699,
                  items: [top.files, top.preview, top.history, top.snippets] },
            ]
        }
        function test_moreMenuItemsInOrder(data) {
            top.show(data.width)
            windows.setHelperProblem(data.info === "problem" ? "<b>no</b> helper" : "")
            if (data.info === "claude") windows.setClaude(true)
            else if (data.info === "plain") windows.setClaude(false)
            else windows.setHostInfo(false)
            windows.openTarget(data.kind, "<b>api</b>")
            const page = top.mainPage()
            compare(page.page.content, data.content)
            compare(top.item("sessionWaiting", page) !== null, data.content === "waiting")
            const body = top.item("sessionBody", page).item
            compare(body.model !== undefined && body.model === page.page.terminal, data.content === "terminal")
            compare(top.entries(page.moreMenu), top.expected(data.items))
            const more = top.item("moreButton", page)
            compare(more.text, "More")
            compare(more.icon.source, SymbolTable.iconSource("ellipsis.circle"))
            compare(top.item("sessionTitle", page).text, "<b>api</b>")
            compare(top.item("sessionTitle", page).textFormat, Text.PlainText)
            verify(!top.item("secondaryHeader", page).visible)
        }

        // A terminal keeps 80 columns in a window 1024 wide (the sidebar folds, the server
        // column gives way); at 800 it still gets far more than a sliver.
        function test_theTerminalKeepsItsColumns_data() {
            return [
                { tag: "800 wide", width: 800, least: 50 },
                { tag: "1024 wide", width: 1024, least: 80 },
                { tag: "1200 wide, sidebar shown", width: 1200, least: 80, sidebar: true },
            ]
        }
        function test_theTerminalKeepsItsColumns(data) {
            const root = top.show(data.width)
            if (data.sidebar) {
                root.sidebarShown = true
                tryVerify(() => top.item("sidebarColumn").visible)
            }
            windows.setClaude(false)
            windows.openTarget("folder", "api")
            const page = top.mainPage()
            tryCompare(page.page, "content", "terminal")
            // the terminal view fills this place, one column per cell: the room for 80
            // columns is 80 cells and 24 points of margins and slack
            const place = top.item("terminalPlace", page)
            verify(place !== null)
            const cell = (root.terminalRoom - 24) / 80
            verify(cell >= 6 && cell <= 12, cell)
            tryVerify(() => Math.floor(place.width / cell) >= data.least, 5000,
                      Math.floor(place.width / cell) + " columns in " + top.item("sessionColumn").width)
        }

        function test_theMenuFollowsTheServersInfoUntilTheSwitchIsUsed() {
            top.show()
            windows.setHelperProblem("")
            windows.setHostInfo(false)
            windows.openTarget("chat", "api")
            const page = top.mainPage()
            compare(page.page.content, "waiting")
            windows.setClaude(true)
            tryCompare(page.page, "content", "chat")
            compare(top.entries(page.moreMenu)[0], top.expected([top.switchToTerminal])[0])
            verify(top.item("composer", page) !== null)
            // the switch: the agent session ends, the terminal shows and keeps showing
            const chat = windows.storedChat("chat-api")
            verify(chat !== null)
            top.menuItem(page.moreMenu, "more_toggle").triggered()
            compare(windows.storedChat("chat-api"), null)
            tryCompare(page.page, "content", "terminal")
            compare(page.page.mode, "Terminal")
            compare(top.entries(page.moreMenu)[0], top.expected([top.switchToChat])[0])
            verify(top.menuItem(page.moreMenu, "more_history") !== null)
            windows.setClaude(false)
            windows.setClaude(true)
            compare(page.page.content, "terminal")
        }

        function test_snippetsSubmenuListsNamesOrTextsThenEditSnippets() {
            top.show()
            windows.openTarget("home", "Shell")
            const page = top.mainPage()
            const menu = page.snippetsMenu
            compare(top.menuItem(page.moreMenu, "more_snippets").subMenu, menu)
            compare(top.entries(menu, page.moreMenu), ["Edit snippets|qrc:/velmora/snippets/icons/pencil.svg"])
            windows.addSnippet("", "echo <b>one</b>")
            windows.addSnippet("<i>Status</i>", "git status")
            tryCompare(menu, "count", 4)
            // in the store's order (by title)
            compare(top.entries(menu, page.moreMenu), ["<i>Status</i>|", "echo <b>one</b>|", "-", "Edit snippets|qrc:/velmora/snippets/icons/pencil.svg"])
            top.menuItem(menu, "snippet0").triggered()
            tryCompare(windows.lastTerminal(), "typed", "git status\r")
            top.menuItem(menu, "editSnippets").triggered()
            verify(page.page.showSnippets)
            const sheet = top.item("snippetsSheet", page)
            tryVerify(() => sheet.opened)
            page.page.snippets.sheet.done()
            tryVerify(() => !page.page.showSnippets)
        }

        function test_splitViewAndTheSecondPanesHeader() {
            const root = top.show()
            windows.setClaude(true)
            windows.openTarget("chat", "<b>first</b>")
            windows.openTarget("folder", "main")
            const page = top.mainPage()
            const menu = page.splitMenu
            compare(top.menuItem(page.moreMenu, "more_split").subMenu, menu)
            compare(top.entries(menu, page.moreMenu), ["<b>first</b>|", "Home terminal|"])
            top.menuItem(menu, "splitChoice0").triggered()
            tryVerify(() => top.item("besideSession") !== null)
            compare(top.entries(menu, page.moreMenu), ["<b>first</b>|", "Home terminal|", "-", "Close split|"])
            const beside = top.item("besideSession")
            verify(beside.page.secondary)
            verify(!top.item("sessionToolbar", beside).visible)
            verify(top.item("secondaryHeader", beside).visible)
            const title = top.item("secondaryTitle", beside)
            compare(title.text, "<b>first</b>")
            compare(title.textFormat, Text.PlainText)
            compare(title.maximumLineCount, 1)
            compare(title.font.weight, Font.Medium)
            const header = top.item("secondaryHeader", beside)
            compare([header.leftPadding, header.rightPadding, header.topPadding, header.bottomPadding], [16, 16, 8, 8])
            // the second pane's chat has no details panel
            tryVerify(() => top.item("agentChatView", beside) !== null || top.item("composer", beside) !== null)
            const toggle = top.item("secondarySwitch", beside)
            verify(toggle.visible)
            compare(toggle.display, AbstractButton.IconOnly)
            compare(toggle.Accessible.name, "Open terminal")
            compare(toggle.icon.source, SymbolTable.iconSource("terminal"))
            toggle.clicked()
            tryCompare(beside.page, "content", "terminal")
            compare(toggle.Accessible.name, "Back to chat")
            compare(toggle.icon.source, SymbolTable.iconSource("bubble.left"))
            compare(page.page.content, "chat", "the main pane keeps its own mode")

            // the home terminal replaces it; a target without a folder has no switch
            top.menuItem(menu, "homeTerminal").triggered()
            tryVerify(() => top.item("besideSession") !== null && top.item("besideSession").page.title === "Shell")
            const home = top.item("besideSession")
            verify(!top.item("secondarySwitch", home).visible)
            const close = top.item("closeSplit", home)
            compare(close.Accessible.name, "Close split")
            compare(close.icon.source, SymbolTable.iconSource("xmark"))
            close.clicked()
            compare(root.beside, "")
            tryVerify(() => top.item("besideSession") === null)
            compare(top.entries(menu, page.moreMenu), ["<b>first</b>|", "Home terminal|"])
        }

        function test_serverSheetsOpenWithTheTargetsValuesAndCloseThemselves() {
            top.show()
            windows.setClaude(false)
            // a folder without Claude Code opens as its terminal, which offers every sheet
            windows.openTarget("folder", "<b>api</b>")
            const page = top.mainPage()
            page.previewSheetSource = Qt.resolvedUrl("PreviewStandIn.qml")
            const sheets = [
                // named after the project's folder ("/home/me/app"), not the page's title
                { action: "more_changes", flag: "showChanges", window: "changesSheetWindow", title: "Changes in app" },
                { action: "more_files", flag: "showFiles", window: "filesSheetWindow", title: "app" },
                { action: "more_preview", flag: "showPreview", window: "previewSheetWindow", title: "Preview" },
                { action: "more_history", flag: "showHistory", window: "historySheetWindow", title: "Recent commands" },
            ]
            for (const s of sheets) {
                top.menuItem(page.moreMenu, s.action).triggered()
                verify(page.page[s.flag], s.flag)
                const w = top.item(s.window, page)
                tryVerify(() => w.visible && w.content.item !== null, 5000, s.window)
                compare(w.content.item.sheet, page.page[s.flag.replace("show", "").toLowerCase() + "Sheet"])
                verify(w.width >= w.content.item.sheet.minimumWidth)
                // a dialog of the page's window, centred over it
                verify(w.transientParent !== null, s.window)
                compare(w.transientParent, page.Window.window)
                compare(w.modality, Qt.WindowModal)
                compare(w.flags & Qt.Dialog, Qt.Dialog)
                const over = w.transientParent
                verify(Math.abs(w.x + w.width / 2 - (over.x + over.width / 2)) <= 1, s.window + " x " + w.x)
                if (w.height <= over.height)
                    verify(Math.abs(w.y + w.height / 2 - (over.y + over.height / 2)) <= 1, s.window + " y " + w.y)
                compare(w.content.item.sheet.title.startsWith(s.title) || w.content.item.sheet.title === s.title, true,
                        w.content.item.sheet.title)
                w.content.item.sheet.done()
                tryVerify(() => !page.page[s.flag] && !w.visible, 5000, s.flag)
            }
            compare(page.page.filesSheet, null)
        }
    }
}
