import QtQuick
import QtQuick.Controls
import QtTest
import Velmora.Window
import Velmora.Chat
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

    function show(spec, width) {
        drop()
        const root = windows.make(spec)
        view = rootView.createObject(top, { root: root, width: width || 1200, height: 760 })
        return root
    }

    // The view goes before its controller does.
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
        // data holds the children and the popups too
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
    // A menu's entry by its object name, among the entries it holds now.
    function menuItem(menu, name) {
        for (let i = 0; i < menu.count; ++i) {
            const it = menu.itemAt(i)
            if (it && it.objectName === name)
                return it
        }
        return null
    }
    function shown(name) {
        const it = item(name)
        return it !== null && it.visible
    }
    function clickItem(name) {
        const it = item(name)
        tc.verify(it !== null, name)
        tc.tryVerify(() => it.visible && it.width > 0, 5000, name + " shown")
        it.clicked()
    }

    // A window over one saved server ("box1"), its page shown; the page's controller.
    function showServer() {
        const root = show({ servers: 1, lastHost: 0 })
        tc.tryVerify(() => item("pageTitle") !== null && root.hostPage !== null)
        return root.hostPage
    }
    function menuTexts() {
        const menu = item("serverMenu")
        const out = []
        for (let i = 0; i < menu.count; ++i)
            out.push(menu.itemAt(i).text)
        return out
    }

    Component {
        id: pictureComponent
        Image {}
    }

    // The visible icon-only buttons under `parent`.
    function collectIconButtons(parent, out) {
        if (!parent || !parent.visible)
            return
        if (parent.display === AbstractButton.IconOnly && parent.icon !== undefined && parent.checkable !== undefined)
            out.push(parent)
        const kids = parent.children || []
        for (let i = 0; i < kids.length; ++i)
            collectIconButtons(kids[i], out)
    }
    // The pictures a button draws: its icon's image, or the symbol its content shows.
    function picturesOf(parent, out) {
        if (!parent)
            return out
        if (parent.objectName === "symbolImage" || (parent.sourceSize !== undefined && parent.color !== undefined
                                                    && parent.source !== undefined && parent.name !== undefined))
            out.push(parent)
        const kids = parent.children || []
        for (let i = 0; i < kids.length; ++i)
            picturesOf(kids[i], out)
        return out
    }
    // A button draws a bundled picture: its icon has no theme name, and a picture from the
    // app's resources is loaded and painted.
    function verifyPainted(button, what) {
        tc.compare(button.icon.name, "", what)
        const pictures = picturesOf(button, []).filter(p => p.visible)
        tc.verify(pictures.length > 0, what + " has a picture")
        for (const p of pictures) {
            tc.compare(p.name, "", what)
            tc.verify(String(p.source).startsWith("qrc:/"), what + ": " + p.source)
            tc.tryCompare(p, "status", Image.Ready, 5000, what)
            tc.verify(p.paintedWidth > 0 && p.paintedHeight > 0, what + " painted")
        }
    }

    TestCase {
        id: tc
        name: "MainWindow"
        when: windowShown

        function cleanup() {
            top.drop()
            windows.setSandboxed(false)
        }

        function test_firstRunFillsAWideWindowAndAddsThisComputer() {
            const root = top.show({})
            verify(top.shown("welcomeFull"))
            verify(!top.shown("split"))
            compare(top.item("useThisComputer", top.item("welcomeFull")).text, "Use this computer")
            compare(top.item("portField", top.item("welcomeFull")).text, "22")
            verify(!top.item("connectButton", top.item("welcomeFull")).enabled)

            top.item("useThisComputer", top.item("welcomeFull")).clicked()
            compare(windows.hostCount(), 1)
            verify(!top.shown("welcomeFull"))
            verify(top.shown("split"))
            tryVerify(() => top.item("pageTitle") !== null)
            compare(top.item("pageTitle").text, root.hosts[0].name)
            compare(top.item("pageTitle").textFormat, Text.PlainText)
            compare(windows.lastHostID(), root.hostSelection)
        }

        function test_firstRunConnectNeedsAddressAndUser() {
            top.show({})
            const welcome = top.item("welcomeFull")
            const address = top.item("addressField", welcome)
            const user = top.item("userField", welcome)
            const connect = top.item("connectButton", welcome)
            address.text = " \t"
            user.text = "me"
            verify(!connect.enabled, "blanks are no address")
            address.text = "box.example"
            verify(connect.enabled)
            connect.clicked()
            compare(windows.hostCount(), 1)
            tryVerify(() => top.item("pageTitle") !== null && top.item("pageTitle").text === "box.example")
        }

        function test_firstRunTextsAndTheSandbox_data() {
            return [
                { tag: "outside a sandbox", sandboxed: false },
                { tag: "inside Flatpak", sandboxed: true },
            ]
        }
        function test_firstRunTextsAndTheSandbox(data) {
            windows.setSandboxed(data.sandboxed)
            top.show({})
            const welcome = top.item("welcomeFull")
            const local = !data.sandboxed
            compare(top.item("thisComputerHeader", welcome).visible, local)
            compare(top.item("useThisComputer", welcome).visible, local)
            compare(top.item("welcomeDivider", welcome).visible, local)
            compare(top.item("orConnect", welcome).visible, local)
            compare(top.item("serverHeader", welcome).visible, !local)
            compare(top.item("thisComputerTitle", welcome).text, "Code on this computer")
            compare(top.item("orConnect", welcome).text, "Or connect to a server")
            compare(top.item("addressField", welcome).placeholderText, "203.0.113.10 or a name")
            compare(top.item("userField", welcome).placeholderText, "your sign-in name")
            compare(top.item("portField", welcome).placeholderText, "22")
            compare(top.item("keyNote", welcome).text,
                    "This device gets its own key, kept in your keyring. Nothing goes anywhere except your server.")

            // the disclosure is closed at first and holds three texts
            const disclosure = top.item("noServerDisclosure", welcome)
            verify(disclosure.text.indexOf("I don't have a server") >= 0)
            verify(!top.item("noServerHelp", welcome).visible)
            disclosure.toggle()
            const help = top.item("noServerHelp", welcome)
            verify(help.visible)
            const texts = []
            for (let i = 0; i < help.children.length; ++i)
                if (help.children[i].text !== undefined) texts.push(help.children[i].text)
            compare(texts, [
                "Any computer that stays on will do.",
                "A computer at home: turn on its SSH server (on Debian or Ubuntu, install openssh-server). Then enter that computer's name and your user name on it above.",
                "Or rent a small Linux server from any hosting company. They give you an address, a user name and a password, which is all you need here.",
            ])
            compare(windows.hostCount(), 0, "the view saves nothing itself")
        }

        function test_firstRunConnectKeepsWhatWasTyped() {
            top.show({}, 600)
            // the compact window's view in the sidebar and the full one each keep their own
            const welcome = top.item("welcomeSidebar")
            top.item("addressField", welcome).text = "\tbox.example "
            top.item("userField", welcome).text = "me"
            top.item("portField", welcome).text = " 2200 "
            top.item("connectButton", welcome).clicked()
            compare(windows.hostCount(), 1)
            compare(top.item("addressField", welcome).text, "\tbox.example ")
            compare(top.item("portField", welcome).text, " 2200 ")
        }

        function test_narrowFirstRunGoesIntoTheSplitView_data() {
            return [
                { tag: "699 wide", width: 699, full: false },
                { tag: "700 wide", width: 700, full: true },
            ]
        }
        function test_narrowFirstRunGoesIntoTheSplitView(data) {
            const root = top.show({}, data.width)
            compare(root.compact, !data.full)
            compare(top.shown("welcomeFull"), data.full)
            compare(top.shown("split"), !data.full)
            compare(top.shown("welcomeSidebar"), !data.full)
        }

        function test_placeholdersWhileNothingIsPicked() {
            const root = top.show({ servers: 2 })
            root.restoreSelection()
            verify(top.shown("pickServer"))
            verify(top.shown("pickRepo"))
            compare(top.item("placeholderTitle", top.item("pickServer")).text, "Pick a server")
            compare(top.item("placeholderTitle", top.item("pickRepo")).text, "Pick a repo")
            // the empty states' titles stay readable on the window
            for (const column of ["pickServer", "pickRepo"]) {
                const title = top.item("placeholderTitle", top.item(column))
                verify(ChatLook.contrastRatio(title.color, top.view.palette.window) >= 4.5, column + " " + title.color)
            }
            verify(top.shown("sidebar"), "nothing restored: all columns show")
            compare(top.item("hostList").count, 2)
        }

        // The session column keeps the terminal's room while the window has it: the sidebar
        // and the server column give way to their least widths, then the sidebar folds and
        // comes over the server column when asked for, until a server is picked.
        function test_columnsLeaveTheTerminalItsRoom_data() {
            return [
                { tag: "800 wide", width: 800, folded: true },
                { tag: "1024 wide", width: 1024, folded: true },
                { tag: "1200 wide", width: 1200 },
                { tag: "1600 wide", width: 1600, folded: false, server: 360, sidebar: 240 },
            ]
        }
        function test_columnsLeaveTheTerminalItsRoom(data) {
            const root = top.show({ servers: 2, lastHost: 0 }, data.width)
            tryVerify(() => top.item("pageTitle") !== null)
            // 80 columns of the terminal font: about 660 points with the usual 8-point cell
            verify(root.terminalRoom > 500 && root.terminalRoom < 900, root.terminalRoom)
            const folds = data.width < 180 + 330 + 4 + root.terminalRoom
            if (data.folded !== undefined)
                compare(folds, data.folded)
            data.folded = folds
            compare(root.sidebarFolded, data.folded)
            verify(!root.sidebarShown)
            root.sidebarShown = true
            const server = top.item("serverColumn")
            const session = top.item("sessionColumn")
            const column = top.item("sidebarColumn")
            const overlay = top.item("sidebarOverlay")
            if (data.folded) {
                verify(!column.visible)
                tryVerify(() => overlay.opened)
                verify(top.item("sidebar", overlay.contentItem) !== null)
                tryVerify(() => Math.abs(server.width + session.width + 2 - data.width) <= 1)
            } else {
                verify(!overlay.visible)
                tryVerify(() => column.visible && column.width > 0)
                tryVerify(() => Math.abs(column.width + server.width + session.width + 4 - data.width) <= 1, 5000,
                          [column.width, server.width, session.width].join(" "))
                verify(column.width >= 180)
            }
            verify(server.width >= 330 && server.width <= 460, server.width)
            if (data.width >= 1024)
                verify(session.width >= root.terminalRoom, session.width + " < " + root.terminalRoom)
            if (data.server !== undefined) {
                compare(server.width, data.server)
                compare(column.width, data.sidebar)
            }
            if (data.folded) {
                // a server picked in the sidebar over the columns: its page, the sidebar away
                root.hostSelection = windows.hostID(1)
                tryVerify(() => !overlay.visible)
                verify(!root.sidebarShown)
                compare(top.item("pageTitle").text, "box2")
                // the toggle brings it back
                root.sidebarShown = true
                tryVerify(() => overlay.opened)
                // a wider window makes it a column again
                top.view.width = 1600
                tryVerify(() => !root.sidebarFolded && column.visible && !overlay.visible)
            }
        }

        // Folded with no server picked, the sidebar over the columns is the way to pick one:
        // it stays until a server is picked.
        function test_aFoldedWindowWithNoServerPickedKeepsTheSidebarOver() {
            const root = top.show({ servers: 2 }, 1024)
            verify(root.sidebarFolded)
            const overlay = top.item("sidebarOverlay")
            tryVerify(() => overlay.opened)
            compare(overlay.closePolicy, Popup.NoAutoClose)
            root.sidebarShown = false
            verify(overlay.visible)
            root.hostSelection = windows.hostID(0)
            tryVerify(() => !overlay.visible)
            tryVerify(() => top.item("pageTitle") !== null)
        }

        function test_restoredServerShowsItsPageWithTheSidebarCollapsed() {
            const root = top.show({ servers: 2, lastHost: 1 })
            tryVerify(() => top.item("pageTitle") !== null)
            compare(top.item("pageTitle").text, "box2")
            verify(!top.shown("sidebar"))
            verify(!top.shown("pickServer"))
            const toggle = top.item("sidebarToggle")
            // the way back is on screen and draws its picture
            verify(toggle.visible && toggle.width > 0)
            top.verifyPainted(toggle, "sidebarToggle")
            toggle.toggle()
            toggle.toggled()
            verify(root.sidebarShown)
            verify(top.shown("sidebar"))
            // hidden again, the toggle stays where it was
            toggle.toggle()
            toggle.toggled()
            verify(!top.shown("sidebar"))
            verify(toggle.visible)
            if (windows.environment("VL_SHOTS") !== "")
                grabImage(top.view).save(windows.environment("VL_SHOTS") + "/window-sidebar-hidden.png")
        }

        // With the sidebar collapsed, a server page that goes (removed from its editor, or by
        // a sync pass) brings the sidebar back: nothing else could pick a server.
        function test_collapsedSidebarComesBackWhenThePageGoes_data() {
            return [ { tag: "removed in the editor", behind: false }, { tag: "removed by sync", behind: true } ]
        }
        function test_collapsedSidebarComesBackWhenThePageGoes(data) {
            const root = top.show({ servers: 2, lastHost: 0 })
            tryVerify(() => top.item("pageTitle") !== null)
            verify(!top.shown("sidebar"))
            if (data.behind) {
                windows.removeHostBehindTheWindow(0)
            } else {
                root.removeServer(root.hostSelection)
            }
            tryVerify(() => top.shown("pickServer"))
            verify(top.shown("sidebar"))
            compare(top.item("hostList").count, 1)
        }

        // Every icon-only button on the page and in the sidebar draws a bundled picture,
        // never one of the desktop's icon theme.
        function test_iconOnlyButtonsDrawBundledPictures() {
            const root = top.show({ servers: 2, lastHost: 0 })
            tryVerify(() => top.item("pageTitle") !== null)
            root.sidebarShown = true
            tryVerify(() => top.shown("settingsButton"))
            const buttons = []
            top.collectIconButtons(top.view, buttons)
            const names = buttons.map(b => b.objectName)
            for (const wanted of ["sidebarToggle", "serverMenuButton", "settingsButton", "editHost0"])
                verify(names.indexOf(wanted) >= 0, wanted + " in " + names.join(","))
            for (const b of buttons)
                top.verifyPainted(b, b.objectName || b.text)
            // VL_SHOTS=<folder>: a picture of the window to look at
            if (windows.environment("VL_SHOTS") !== "")
                grabImage(top.view).save(windows.environment("VL_SHOTS") + "/window-icons.png")
        }

        function test_picturesNamedByPathAreBundled() {
            const found = windows.bundledPictures()
            verify(found.length > 0)
            for (const entry of found) {
                const url = entry.slice(entry.indexOf(": ") + 2)
                const picture = createTemporaryObject(pictureComponent, top, { source: url })
                tryCompare(picture, "status", Image.Ready, 5000, entry)
                verify(picture.implicitWidth > 0, entry)
            }
        }

        function test_choosingShellOpensItsSessionPage() {
            const root = top.show({ servers: 2, lastHost: 0 })
            tryVerify(() => top.item("tile_Terminal") !== null)
            top.clickItem("tile_Terminal")
            tryVerify(() => top.item("mainSession") !== null)
            compare(top.item("sessionTitle", top.item("mainSession")).text, "Shell")
            verify(!top.shown("pickRepo"))
            // a server removed behind the window: placeholders, selection and target kept
            const selected = root.hostSelection
            windows.removeHostBehindTheWindow(0)
            tryVerify(() => top.item("mainSession") === null)
            compare(root.hostSelection, selected)
            verify(root.target !== "")
            verify(top.shown("pickServer"))
            verify(top.shown("pickRepo"))
        }

        function test_firstConnectionAndFailurePanels() {
            top.show({ servers: 1, lastHost: 0 })
            tryVerify(() => top.item("connectionPanel") !== null)
            // shown: the page refreshes, and the link ends offline
            tryVerify(() => top.shown("connectionPanel") && top.item("panelText").text === "offline", 5000,
                      "panel " + top.shown("connectionPanel") + " " + windows.root.hostPage.state + " " + windows.root.hostPage.message)
            windows.setLinkState("connected")
            verify(!top.shown("connectionPanel"))

            windows.setLinkState("confirmHostKey")
            verify(top.shown("connectionPanel"))
            compare(top.item("panelTitle").text, "First connection")
            compare(top.item("panelText").text, "Confirm this is your host. Nothing has been sent to it yet.")
            compare(top.item("hostKey").text, "ssh-ed25519\nSHA256:Zm9vYmFy")
            compare(top.item("panelButton").text, "Trust and connect")
            compare(windows.pinnedFingerprint(0), "")
            top.item("panelButton").clicked()
            compare(windows.pinnedFingerprint(0), "SHA256:Zm9vYmFy")
            // the trusted server is tried at once; this one is offline
            tryVerify(() => top.item("panelText").text === "offline")
            compare(top.item("panelTitle").text, "Could not connect")

            windows.setLinkState("failed", "<b>refused</b>")
            verify(top.shown("connectionPanel"))
            compare(top.item("panelTitle").text, "Could not connect")
            compare(top.item("panelText").text, "<b>refused</b>")
            compare(top.item("panelText").textFormat, Text.PlainText)
            compare(top.item("panelButton").text, "Try again")
            verify(top.item("panelButton").width <= 380)
            verify(top.item("connectionPanel").width <= 380)
        }

        // One line of the chat's attach stream, as the host agent writes it.
        function feed(record) {
            windows.feedChat(JSON.stringify(record))
        }
        // The chat screen once its session has attached.
        function attachedScreen() {
            tryVerify(() => top.item("agentChatView") !== null && top.item("composerField") !== null)
            const screen = top.item("agentChatView")
            tryVerify(() => screen.view.statusName === "idle", 5000, "attached")
            return screen
        }
        // The chat list's rows once it holds `n`.
        function chatRows(n) {
            const list = top.item("chatList")
            tryVerify(() => list.count === n, 5000, "rows")
            const rows = []
            for (let i = 0; i < n; ++i) {
                tryVerify(() => list.itemAtIndex(i) !== null)
                rows.push(list.itemAtIndex(i))
            }
            return rows
        }
        function shownIn(name, from) {
            const it = top.item(name, from)
            return it !== null && it.visible
        }
        // What the chat asked, once it asked `n` things.
        function chatCalls(n) {
            tryVerify(() => windows.chatCalls().length >= n, 5000, JSON.stringify(windows.chatCalls()))
            wait(50)
            return windows.chatCalls()
        }

        function test_chatPageDrivesItsSession() {
            top.show({ servers: 1, lastHost: 0 })
            tryVerify(() => top.item("homePage") !== null)
            windows.addChat("<i>Fix</i> the build")
            windows.cacheCommand("review")
            tryVerify(() => top.item("continueCard") !== null && top.item("continueCard").visible)
            top.clickItem("continueCard")
            attachedScreen()
            // shown: it attaches once and takes the server's cached commands
            compare(chatCalls(1), ["connect"])
            compare(windows.chatCommands(), 1)
            compare(top.item("sessionTitle").text, "<i>Fix</i> the build")
            compare(top.item("sessionTitle").textFormat, Text.PlainText)

            feed({ type: "vlhost", subtype: "input",
                   line: { type: "user", message: { role: "user", content: "<b>hi</b>" } } })
            feed({ type: "control_request", request_id: "req-1",
                   request: { subtype: "can_use_tool", tool_name: "Bash", input: { command: "rm -rf build" } } })
            feed({ type: "assistant", message: { content: [{ type: "text", text: "done" }] } })
            const rows = chatRows(3)
            // the user's own message is a bubble
            verify(shownIn("userBubble", rows[0]))
            verify(top.item("replyText", rows[0]) === null)
            const first = top.item("bubbleText", rows[0])
            compare(first.text, "<b>hi</b>")
            compare(first.textFormat, TextEdit.PlainText)
            verify(!shownIn("allowButton", rows[0]))
            verify(!shownIn("allowButton", rows[2]))
            verify(shownIn("allowButton", rows[1]))
            windows.clearCalls()
            top.item("allowButton", rows[1]).clicked()
            top.item("denyButton", rows[1]).clicked()
            compare(chatCalls(2), ["decide req-1 allow", "decide req-1 deny"])

            windows.clearCalls()
            const composer = top.item("composerField")
            const send = top.item("sendButton")
            verify(!send.enabled)
            composer.text = "  \n"
            verify(!send.enabled, "blanks are not sent")
            composer.text = "hello there"
            verify(send.enabled)
            send.clicked()
            tryCompare(composer, "text", "")
            verify(!shownIn("stopButton", top.item("agentChatView")))
            windows.setChatWorking(true)
            tryVerify(() => shownIn("stopButton", top.item("agentChatView")))
            top.item("stopButton", top.item("agentChatView")).clicked()
            compare(chatCalls(2), ["send hello there", "interrupt"])
        }

        // The column follows the chat settings the moment they change: typeface and size,
        // width, and the terminal look with its theme's colours and typeface.
        function test_chatPageFollowsItsSettings() {
            const root = top.show({ servers: 1, lastHost: 0 })
            tryVerify(() => top.item("homePage") !== null)
            windows.addChat("Fix the build")
            tryVerify(() => top.item("continueCard") !== null && top.item("continueCard").visible)
            top.clickItem("continueCard")
            attachedScreen()
            feed({ type: "assistant", message: { content: [{ type: "text", text: "done" }] } })
            const row = chatRows(1)[0]
            const text = top.item("replyText", row)
            verify(text !== null)
            const settings = root.settings
            const list = top.item("chatList")
            // the column keeps 16 points free on each side
            const column = (limit) => (limit > 0 ? Math.min(list.width, limit) : list.width) - 32

            compare(text.font, ChatLook.fontForDesign("system", 1))
            compare(row.width, column(760))
            settings.chatFont = "serif"
            settings.chatTextScale = 1.5
            compare(text.font, ChatLook.fontForDesign("serif", 1.5))
            settings.chatWidth = "narrow"
            compare(row.width, column(620))
            settings.chatWidth = "full"
            compare(row.width, column(0))
            settings.chatWidth = "Wide"  // not one of the names: the standard width
            compare(row.width, column(760))

            settings.terminalTheme = "amber"
            settings.terminalFont = "DejaVu Sans Mono"
            settings.chatStyle = "Terminal"  // exact text only
            compare(text.font.family === "DejaVu Sans Mono", false)
            settings.chatStyle = "terminal"
            compare(text.font.family, "DejaVu Sans Mono")
            verify(Qt.colorEqual(text.color, "#FFB000"), text.color)
            verify(Qt.colorEqual(top.item("chatBackground").color, "#0A0600"))
            settings.chatStyle = "standard"
            verify(!Qt.colorEqual(text.color, "#FFB000"))
        }

        // An agent session's page is the chat screen; its subtitle is the caption under the
        // page's title.
        function test_agentChatPageIsTheChatScreen() {
            top.show({ servers: 1, lastHost: 0, agentChats: true })
            tryVerify(() => top.item("homePage") !== null)
            windows.addChat("<i>Fix</i> the build")
            tryVerify(() => top.item("continueCard") !== null && top.item("continueCard").visible)
            top.clickItem("continueCard")
            tryVerify(() => top.item("agentChatView") !== null)
            verify(top.item("chatView") === null, "no other chat page")
            const screen = top.item("agentChatView")
            verify(screen.showsInspector)
            verify(top.shown("chatDetailsButton"))
            compare(top.item("emptyTitle").text, "<i>Fix</i> the build")
            compare(top.item("emptyTitle").textFormat, Text.PlainText)
            const caption = top.item("sessionSubtitle")
            compare(caption.text, screen.subtitle)
            compare(caption.visible, screen.subtitle !== "")
            compare(caption.textFormat, Text.PlainText)
            // the screen's composer drives the page's session
            verify(top.item("composerField") !== null)
        }

        function test_promptIsSentOnceIntoAnEmptyChat() {
            const root = top.show({ servers: 1, lastHost: 0 })
            windows.openChatWithPrompt("look at the tests")
            attachedScreen()
            compare(chatCalls(2), ["connect", "send look at the tests"])
            // shown again later, its stream ended meanwhile: it attaches again, and the
            // prompt is not sent twice (the chat is still empty: no echo came)
            const key = root.target
            const server = root.hostSelection
            root.hostSelection = ""
            tryVerify(() => top.item("composerField") === null)
            windows.endChatStreams()
            tryVerify(() => windows.chatStatus() === "offline", 5000, windows.chatStatus())
            root.hostSelection = server
            windows.openChatWithPrompt("look at the tests")
            attachedScreen()
            compare(root.target, key)
            compare(chatCalls(3), ["connect", "connect", "send look at the tests"])
        }

        function test_secondPageOnlyInAWideWindow_data() {
            return [
                { tag: "699 wide", width: 699, beside: false },
                { tag: "1000 wide", width: 1000, beside: true },
            ]
        }
        function test_secondPageOnlyInAWideWindow(data) {
            const root = top.show({ servers: 1, lastHost: 0 }, data.width)
            windows.addChat("first")
            tryVerify(() => top.item("continueCard") !== null && top.item("continueCard").visible)
            top.clickItem("continueCard")
            tryVerify(() => top.item("mainSession") !== null)
            const main = top.item("mainSession")
            const split = top.menuItem(main.moreMenu, "more_split")
            compare(split !== null, data.beside, "the split view is offered only in a regular window")
            if (!data.beside)
                return
            compare(split.text, "Split view")
            top.menuItem(main.splitMenu, "homeTerminal").triggered()
            verify(root.beside !== "")
            tryVerify(() => top.item("besideSession") !== null)
            const beside = top.item("besideSession")
            compare(top.item("secondaryTitle", beside).text, "Shell")
            verify(!top.item("sessionToolbar", beside).visible)
            verify(top.item("closeSplit", beside).visible)
            top.item("closeSplit", beside).clicked()
            compare(root.beside, "")
            tryVerify(() => top.item("besideSession") === null)
        }

        function test_editorAndSettingsSheets() {
            const root = top.show({ servers: 1 })
            root.restoreSelection()
            verify(!top.shown("editorSheet"))
            top.clickItem("addMenuButton")
            top.item("addAServer").triggered()
            tryVerify(() => top.shown("editorSheet"))
            root.editor.cancel()
            tryVerify(() => !top.shown("editorSheet"))

            top.clickItem("editHost0")
            tryVerify(() => top.shown("editorSheet"))
            compare(root.editor.hostname, "box1.example")
            root.editor.cancel()
            tryVerify(() => root.editor === null)

            top.clickItem("settingsButton")
            tryVerify(() => top.shown("settingsSheet"))
            root.settingsView.done()
            tryVerify(() => !top.shown("settingsSheet"))
            verify(!root.showSettings)
        }

        function test_sidebarListsServersInSectionsAsPlainText() {
            const root = top.show({ servers: 3, names: ["<b>b</b>", "a & c", "d"], groups: [" beta\t", "", "Alpha"] })
            root.restoreSelection()
            verify(top.shown("sidebar"))
            compare(top.item("sidebarTitle").text, "Servers")
            tryVerify(() => top.item("hostRow2") !== null)
            const headers = [], names = [], details = []
            for (let i = 0; i < 3; ++i) {
                const header = top.item("sectionHeader" + i)
                headers.push(header.visible ? header.text : "")
                compare(header.textFormat, Text.PlainText)
                const name = top.item("hostRowName", top.item("hostRow" + i))
                names.push(name.text)
                compare(name.textFormat, Text.PlainText)
                const detail = top.item("hostRowDetail", top.item("hostRow" + i))
                details.push(detail.text)
                compare(detail.textFormat, Text.PlainText)
            }
            compare(headers, ["Alpha", "beta", "Other"])
            compare(names, ["d", "<b>b</b>", "a & c"])
            compare(details, ["me@box3.example", "me@box1.example", "me@box2.example"])
            const edit = top.item("editHost1")
            compare(edit.icon.name, "")
            compare(edit.icon.source, SymbolTable.iconSource("ellipsis.circle"))
            compare(edit.Accessible.name, "Edit <b>b</b>")
            const gear = top.item("settingsButton")
            compare(gear.icon.name, "")
            compare(gear.icon.source, SymbolTable.iconSource("gearshape"))
            compare(gear.Accessible.name, "Settings")

            top.clickItem("hostRow0")
            compare(root.hostSelection, windows.hostID(2))
            verify(root.sidebar.onScreen, "the column polls while it shows")
        }

        function test_sidebarAddMenuAndRowMenu() {
            const root = top.show({ servers: 1 })
            root.restoreSelection()
            verify(top.shown("addMenuButton"))
            verify(!top.shown("addHost"))
            compare(top.item("addMenuButton").text, "Add")
            compare(top.item("addMenuButton").icon.source, SymbolTable.iconSource("plus"))
            const menu = top.item("addMenu")
            compare(menu.count, 2)
            compare(menu.itemAt(0).text, "This Computer")
            compare(menu.itemAt(1).text, "A server")
            menu.itemAt(0).triggered()
            compare(windows.hostCount(), 2)
            compare(root.hostSelection, windows.hostID(1))
            tryVerify(() => top.shown("addHost"))
            verify(!top.shown("addMenuButton"))
            compare(top.item("addHost").text, "Add host")
            compare(top.item("addHost").icon.source, SymbolTable.iconSource("plus"))
            tryVerify(() => top.item("hostRow1") !== null)
            compare(top.item("hostRowDetail", top.item("hostRow1")).text, "Right here, no server")

            const rowMenu = top.item("hostMenu0")
            compare(rowMenu.count, 2)
            compare(rowMenu.itemAt(0).text, "Edit")
            compare(rowMenu.itemAt(1).text, "Remove")
            rowMenu.itemAt(0).triggered()
            tryVerify(() => top.shown("editorSheet"))
            compare(root.editor.hostname, "box1.example")
            root.editor.cancel()
            tryVerify(() => root.editor === null)
            // Remove acts at once, without asking
            top.item("hostMenu1").itemAt(1).triggered()
            compare(windows.hostCount(), 1)
            tryVerify(() => top.shown("addMenuButton"))
        }

        function test_sidebarAgentRowOpensItsChatOnAnotherServer() {
            const root = top.show({ servers: 2, lastHost: 0 })
            root.sidebarShown = true
            windows.addRunningAgent(1, "<i>deploy</i> & test")
            tryVerify(() => top.item("agentRow1_0") !== null)
            const row = top.item("agentRow1_0")
            compare(top.item("agentTitle", row).text, "<i>deploy</i> & test")
            compare(top.item("agentTitle", row).textFormat, Text.PlainText)
            verify(!row.highlighted)
            row.clicked()
            compare(root.hostSelection, windows.hostID(1))
            tryVerify(() => top.item("mainSession") !== null)
            compare(top.item("sessionTitle", top.item("mainSession")).text, "<i>deploy</i> & test")
            tryVerify(() => top.item("agentRow1_0").highlighted)
        }

        function test_snippetsMenuSendsIntoTheChatAndTypesIntoTheTerminal() {
            top.show({ servers: 1, lastHost: 0 })
            tryVerify(() => top.item("tile_Terminal") !== null)
            top.clickItem("tile_Terminal")
            tryVerify(() => top.item("mainSession") !== null)
            const page = top.item("mainSession")
            const menu = page.snippetsMenu
            // none yet: only "Edit snippets", no separator
            verify(!top.item("snippetsSeparator", menu).visible)
            compare(top.item("editSnippets", menu).text, "Edit snippets")
            compare(top.item("editSnippets", menu).icon.source, "qrc:/velmora/snippets/icons/pencil.svg")

            windows.addSnippet("", "echo <b>one</b> & two")
            windows.addSnippet("Status", "git status")
            top.item("moreButton", page).clicked()
            tryVerify(() => page.moreMenu.opened)
            top.menuItem(page.moreMenu, "more_snippets").triggered()
            tryVerify(() => menu.opened)
            tryVerify(() => top.item("snippet1", menu) !== null)
            verify(top.item("snippetsSeparator", menu).visible)
            const first = top.item("snippet0", menu)
            compare(first.contentItem.text, "echo <b>one</b> & two")
            compare(first.contentItem.textFormat, Text.PlainText)
            compare(top.item("snippet1", menu).contentItem.text, "Status")
            top.item("snippet1", menu).triggered()
            tryCompare(windows.lastTerminal(), "typed", "git status\r")

            // "Edit snippets" opens the sheet over the store; its Done closes it
            top.item("editSnippets", menu).triggered()
            const sheet = top.item("snippetsSheet", page)
            tryVerify(() => sheet.opened)
            tryVerify(() => sheet.contentItem.item !== null)
            compare(sheet.contentItem.item.title, "Snippets")
            compare(sheet.contentItem.item.sheet.rows.length, 2)
            sheet.contentItem.item.sheet.done()
            tryVerify(() => !sheet.visible)

            // on a chat page a pick is one user message
            windows.addChat("Fix it")
            tryVerify(() => top.item("continueCard") !== null && top.item("continueCard").visible)
            top.clickItem("continueCard")
            attachedScreen()
            windows.clearCalls()
            top.item("snippet0", top.item("mainSession").snippetsMenu).triggered()
            compare(chatCalls(1), ["send echo <b>one</b> & two"])
        }

        function test_approvalBannersShowEachRequestAsPlainText() {
            const root = top.show({ servers: 1, lastHost: 0, requests: ["laptop", "phone"] })
            root.sidebarShown = true
            tryVerify(() => top.shown("approvalBanner1"))
            const first = top.item("approvalBanner0")
            compare(top.item("bannerTitle", first).text, "laptop wants access")
            compare(top.item("bannerTitle", first).textFormat, Text.PlainText)
            verify(top.item("bannerTitle", first).font.bold)
            compare(top.item("bannerDetail", first).text, "me@box1.example")
            compare(top.item("bannerDetail", first).textFormat, Text.PlainText)
            verify(!top.item("bannerProblem", first).visible)
            compare(top.item("approveButton", first).text, "Approve")
            compare(top.item("ignoreButton", first).text, "Ignore")
            verify(top.item("approveButton", first).enabled)
            verify(!top.item("approvingIndicator", first).visible)
            compare(top.item("bannerTitle", top.item("approvalBanner1")).text, "phone wants access")
            // the banners stand above the store's text and the bottom buttons
            verify(!top.shown("storeProblem"))
            const footer = top.item("sidebarFooter")
            const buttons = top.item("sidebarButtonRow")
            verify(first.mapToItem(footer, 0, 0).y < buttons.mapToItem(footer, 0, 0).y)

            // Ignore takes its banner away
            top.item("ignoreButton", top.item("approvalBanner1")).clicked()
            tryVerify(() => top.item("approvalBanner1") === null)
            compare(windows.pendingRequests(), 1)

            // the store's failure: orange, with its icon, between the banners and the buttons
            windows.breakVault()
            tryVerify(() => top.shown("storeProblem"))
            const problem = top.item("storeProblemText")
            verify(problem.text !== "")
            compare(problem.textFormat, Text.PlainText)
            verify(Qt.colorEqual(problem.color, "orange"))
            compare(top.item("storeProblemIcon").icon.name, "")
            compare(top.item("storeProblemIcon").icon.source, "qrc:/velmora/terminal/icons/warning.svg")
            verify(top.shown("approvalBanner0"))
            const y = (name) => top.item(name).mapToItem(footer, 0, 0).y
            tryVerify(() => y("approvalBanner0") < y("storeProblem") && y("storeProblem") < y("sidebarButtonRow"))
        }

        function test_approvalAsksTheOwnerAndShowsItsStateAndFailure() {
            const root = top.show({ servers: 1, lastHost: 0, requests: ["laptop"], holdLinks: true })
            root.sidebarShown = true
            tryVerify(() => top.shown("approvalBanner0"))
            const banner = () => top.item("approvalBanner0")

            // cancelled: nothing changes
            top.item("approveButton", banner()).clicked()
            tryVerify(() => windows.ownerAsking())
            compare(windows.ownerReason(), "Let laptop in to box1.example")
            windows.answerOwner("")
            tryVerify(() => !windows.ownerAsking())
            wait(0)
            compare(root.approving, "")
            verify(top.item("approveButton", banner()).enabled)
            verify(!top.item("bannerProblem", banner()).visible)

            // granted: both buttons off and the indicator on while the server is tried
            top.item("approveButton", banner()).clicked()
            tryVerify(() => windows.ownerAsking())
            windows.answerOwner("secret")
            tryVerify(() => root.approving !== "")
            tryVerify(() => !top.item("approveButton", banner()).enabled)
            verify(!top.item("ignoreButton", banner()).enabled)
            verify(top.item("approvingIndicator", banner()).visible)

            // the server cannot be reached: the orange text, the buttons back
            windows.releaseLinks()
            tryVerify(() => root.approving === "")
            tryVerify(() => top.item("bannerProblem", banner()).visible)
            const problem = top.item("bannerProblem", banner())
            compare(problem.text, "This device could not reach that server.")
            compare(problem.textFormat, Text.PlainText)
            verify(Qt.colorEqual(problem.color, "orange"))
            compare(root.approvalProblem[top.item("approvalBanner0").request.id], problem.text)
            verify(top.item("approveButton", banner()).enabled)
            verify(!top.item("approvingIndicator", banner()).visible)
        }

        // ---- the server page

        function test_titles_and_back() {
            const page = top.showServer()
            const title = top.item("pageTitle")
            compare(title.text, "box1")
            compare(title.textFormat, Text.PlainText)
            verify(!top.item("backButton").visible)
            verify(top.item("bottomBar").visible)

            page.showPageNamed("project", "/srv/my app/")
            compare(title.text, "my app")
            verify(top.item("backButton").visible)
            compare(top.item("backButton").text, "Back")
            compare(top.item("backButton").symbol, "chevron.left")
            verify(!top.item("bottomBar").visible)

            page.search = "needle"
            page.shown = 30
            top.item("backButton").clicked()
            compare(title.text, "Projects")
            compare(page.search, "")
            compare(page.shown, 12)
            top.item("backButton").clicked()
            compare(title.text, "box1")
            verify(!top.item("backButton").visible)

            for (const [name, text] of [["chats", "Chats"], ["agents", "Agents"]]) {
                page.showPageNamed(name)
                compare(title.text, text)
                top.item("backButton").clicked()
                compare(title.text, "box1")
            }
        }

        function test_refresh_keys_data() {
            return [
                { tag: "F5", key: Qt.Key_F5, modifiers: Qt.NoModifier },
                { tag: "Ctrl+R", key: Qt.Key_R, modifiers: Qt.ControlModifier },
            ]
        }
        // Every link here is offline: a refresh shows as the state turning "failed".
        function test_refresh_keys(data) {
            const page = top.showServer()
            tryCompare(page, "state", "failed")
            windows.setLinkState("connected")
            compare(page.state, "connected")
            keyClick(data.key, data.modifiers)
            tryCompare(page, "state", "failed")
        }

        function test_server_menu() {
            top.showServer()
            const button = top.item("serverMenuButton")
            compare(button.text, "Server settings")
            compare(button.symbol, "gearshape")
            button.clicked()
            tryVerify(() => top.item("serverMenu").opened)
            compare(top.menuTexts(), ["Refresh", "Edit server"])

            windows.setHostInfo(true)
            compare(top.menuTexts(), ["Refresh", "Agents", "How things start", "Port forwarding", "Devices", "Health", "Tools",
                                      "Edit server"])
            windows.hideChat("c-9")
            tryCompare(top.item("serverMenu"), "count", 9)
            compare(top.item("serverMenu").itemAt(4).text, "Hidden items")
            compare(top.item("serverMenu").itemAt(4).symbol, "eye.slash")
            compare(top.item("serverMenu").itemAt(4).icon.source, SymbolTable.iconSource("eye.slash"))

            top.item("serverMenu").itemAt(1).triggered()
            compare(top.item("pageTitle").text, "Agents")

            // the server's own editor, where its host identity is forgotten
            top.item("serverMenu").itemAt(8).triggered()
            tryVerify(() => top.shown("editorSheet"))
            compare(top.view.root.editor.hostname, "box1.example")
            top.view.root.editor.cancel()
            tryVerify(() => top.view.root.editor === null)
        }

        function test_each_field_opens_and_resets_its_sheet_data() {
            return [
                { tag: "health", action: "health", field: "showHealth", title: "Health", width: 560 },
                { tag: "tools", action: "tools", field: "showTools", title: "Tools", width: 520 },
                { tag: "devices", action: "devices", field: "showDevices", title: "Devices", width: 480 },
                { tag: "forwards", action: "forwards", field: "showForwards", title: "Port forwarding", width: 460 },
            ]
        }
        function test_each_field_opens_and_resets_its_sheet(data) {
            const page = top.showServer()
            windows.setHostInfo(true)
            page.menuAction(data.action)
            const sheet = top.item(data.field + "Sheet")
            tryVerify(() => sheet.visible)
            compare(sheet.modality, Qt.WindowModal)
            // a dialog of this window, centred over it: not a window of its own at the corner
            verify(sheet.transientParent !== null)
            compare(sheet.transientParent, top.Window.window)
            compare(sheet.flags & Qt.Dialog, Qt.Dialog)
            const over = sheet.transientParent
            verify(Math.abs(sheet.x + sheet.width / 2 - (over.x + over.width / 2)) <= 1, "x " + sheet.x)
            if (sheet.height <= over.height)
                verify(Math.abs(sheet.y + sheet.height / 2 - (over.y + over.height / 2)) <= 1, "y " + sheet.y)
            verify(sheet.width >= data.width)
            compare(top.item("sheetTitle", sheet).text, data.title)
            top.item("sheetDone", sheet).clicked()
            tryVerify(() => !sheet.visible)
            compare(page.presented[data.field], false)

            // and again, then the window's own close
            page.menuAction(data.action)
            tryVerify(() => sheet.visible)
            sheet.close()
            tryVerify(() => !sheet.visible)
            compare(page.presented[data.field], false)
        }

        function test_launch_options_sheet() {
            const page = top.showServer()
            windows.setHostInfo(true)
            page.menuAction("launchServer")
            const sheet = top.item("launchForSheet")
            tryVerify(() => sheet.opened)
            verify(sheet.width >= 560 && sheet.height >= 620)
            compare(top.item("launchForContent").item.title, "How things start")
            keyClick(Qt.Key_Escape)
            tryVerify(() => !sheet.visible)
            compare(page.presented.launchFor, false)
        }

        // Ctrl+K and Ctrl+Shift+N (no project here: the picker), and the sign-in sheet.
        function test_session_sheets_and_shortcuts() {
            const page = top.showServer()
            keyClick(Qt.Key_K, Qt.ControlModifier)
            const switcher = top.item("switcherSheet")
            tryVerify(() => switcher.opened)
            tryVerify(() => top.item("switcherField", switcher).activeFocus)
            compare(top.item("switcherField", switcher).placeholderText, "Jump to a chat or project")
            keyClick(Qt.Key_Escape)
            tryVerify(() => !switcher.visible)
            compare(page.presented.switcher, false)

            keyClick(Qt.Key_N, Qt.ControlModifier | Qt.ShiftModifier)
            const picker = top.item("pickProjectSheet")
            tryVerify(() => picker.opened)
            verify(picker.width >= 560 && picker.height >= 420)
            compare(top.item("pickerTitle", picker).text, "Choose a project")
            compare(top.item("pickerEmpty", picker).text, "No projects on this server yet")
            top.item("pickerCancel", picker).clicked()
            tryVerify(() => !picker.visible)
            compare(page.presented.pickProject, false)

            // with two projects the picker's tap opens the new chat there
            windows.addProject("/srv/web")
            windows.addProject("/srv/api")
            keyClick(Qt.Key_N, Qt.ControlModifier | Qt.ShiftModifier)
            tryVerify(() => picker.opened)
            // in the Projects page's order: without chats, by folder name
            compare(top.item("tileName", top.item("pickerTile0", picker)).text, "api")
            compare(top.item("tileName", top.item("pickerTile1", picker)).text, "web")
            mouseClick(top.item("pickerTile1", picker))
            tryVerify(() => !picker.visible)
            compare(page.presented.pickProject, false)
            tryVerify(() => windows.root.mainPage !== null)
            compare(windows.root.mainPage.title, "New chat")
            verify(/\/n-[0-9a-f]{12}$/.test(windows.root.mainPage.key), windows.root.mainPage.key)

            windows.setHostInfo(true)
            page.signInToProviderID("claude")
            const sheet = top.item("signInSheet")
            tryVerify(() => sheet.opened)
            verify(sheet.width >= 720 && sheet.height >= 460)
            compare(top.item("signInTitle", sheet).text, "Sign in to Claude Code")
            tryVerify(() => top.item("signInTerminal", sheet).item !== null)
            top.item("signInDone", sheet).clicked()
            tryVerify(() => !sheet.visible)
            compare(page.presented.signIn, false)
            compare(page.menuItems.length, 2, "the server's info is read again")
        }

        // The Projects page's "Add project" row opens the add-project sheet; "Cancel" closes it.
        function test_add_project_sheet() {
            const page = top.showServer()
            page.showPageNamed("projects")
            const button = top.item("addProjectButton")
            tryVerify(() => button !== null && button.visible && button.width > 0)
            mouseClick(button)
            const sheet = top.item("showAddProjectSheet")
            tryVerify(() => sheet.opened)
            verify(sheet.width >= 520 && sheet.height >= 520)
            compare(top.item("addProjectTitle", sheet).text, "Add project")
            top.item("addProjectCancel", sheet).clicked()
            tryVerify(() => !sheet.visible)
            compare(page.presented.showAddProject, false)
        }

        function test_chat_alerts_data() {
            return [
                { tag: "rename", field: "renaming", title: "Rename chat", close: "renameCancel" },
                { tag: "rename saved", field: "renaming", title: "Rename chat", close: "renameSave" },
                { tag: "delete", field: "deleting", title: "Delete this chat?", close: "deleteButton" },
                { tag: "problem", field: "chatProblem", title: "Could not rename: <b>gone</b>", close: "problemOK" },
            ]
        }
        function test_chat_alerts(data) {
            const page = top.showServer()
            windows.presentChatAlert(data.field, data.title)
            const sheet = top.item(data.field + "Sheet")
            tryVerify(() => sheet.opened)
            const title = top.item("alertTitle", sheet)
            compare(title.text, data.title)
            compare(title.textFormat, Text.PlainText)
            if (data.field === "renaming") {
                compare(top.item("renameField", sheet).placeholderText, "Name")
                compare(top.item("renameSave", sheet).text, "Save")
                compare(top.item("renameCancel", sheet).text, "Cancel")
            } else if (data.field === "deleting") {
                compare(top.item("deleteButton", sheet).text, "Delete")
                compare(top.item("deleteMessage", sheet).text, "It moves to the server's trash and stays there for 30 days.")
            } else {
                compare(top.item("problemOK", sheet).text, "OK")
            }
            top.item(data.close, sheet).clicked()
            tryVerify(() => !sheet.visible)
            compare(page.presented[data.field], false)
        }
    }
}
