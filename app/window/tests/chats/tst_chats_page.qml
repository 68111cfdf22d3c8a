import QtQuick
import QtQuick.Controls
import QtTest
import Velmora.Window

Item {
    id: top
    width: 480
    height: 400

    property var made: null
    property var host: null

    Component {
        id: pageView
        ChatsPage { width: 480; height: 400 }
    }
    Component {
        id: projectView
        Column {
            id: col
            required property QtObject host
            width: 480
            ProjectRow { width: 480; path: "/srv/my app"; branch: "main"; dirty: 3; host: col.host }
            ProjectRow { width: 480; path: "/srv/empty"; branch: "dev"; dirty: 0; host: col.host }
            AddProjectButton { width: 480; host: col.host }
        }
    }

    function item(name, from) {
        // in the page, only the rows that stand now: the list keeps pooled row items for reuse
        if (!from && made && made.itemAtIndex !== undefined) {
            for (let i = 0; i < made.count; ++i) {
                const found = findChildByName(made.itemAtIndex(i), name)
                if (found)
                    return found
            }
            return findChildByName(made.headerItem, name) || findChildByName(made.footerItem, name)
        }
        return findChildByName(from || made, name)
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
    // the texts of the list's rows in order, as "H:header", "P:placeholder", a chat's id, "more"
    function rowTexts(list) {
        const out = []
        for (let i = 0; i < list.count; ++i) {
            list.positionViewAtIndex(i, ListView.Contain)
            const cell = list.itemAtIndex(i)
            if (!cell) { out.push("?"); continue }
            out.push(cell.kind === "header" ? "H:" + cell.text : cell.kind === "placeholder" ? "P:" + cell.text
                     : cell.kind === "more" ? "more" : cell.chatID)
        }
        list.positionViewAtBeginning()
        return out.join(" ")
    }

    TestCase {
        id: tc
        name: "ChatsPage"
        when: windowShown

        function open(chats) {
            top.host = chatsFixture.make(chats)
            top.made = createTemporaryObject(pageView, top, { host: top.host })
            verify(top.made)
            waitForRendering(top.made)
            return top.made
        }
        // the rows a change removed are gone
        function settle() {
            wait(20)
        }
        function cleanup() {
            if (top.made) {
                top.made.destroy()
                top.made = null
                wait(0)
            }
            chatsFixture.reset()
        }

        function test_searchRowAndClearButton() {
            const list = open([{ id: "a", title: "Fix the build" }, { id: "b", title: "Other", last: "the BUILD log" },
                               { id: "c", title: "Else" }])
            const field = item("searchField")
            compare(field.placeholderText, "Search chats")
            verify(field.inputMethodHints & Qt.ImhNoPredictiveText)
            const clear = item("clearSearch")
            verify(!clear.visible)
            field.forceActiveFocus()
            keyClick(Qt.Key_B)
            keyClick(Qt.Key_U)
            compare(top.host.search, "bu")
            verify(clear.visible)
            compare(clear.Accessible.name, "Clear search")
            compare(clear.symbol, "xmark.circle.fill")
            compare(rowTexts(list), "H:Today a b")
            mouseClick(clear)
            compare(top.host.search, "")
            compare(field.text, "")
            compare(rowTexts(list), "H:Today a b c")
            // blanks alone filter nothing, and the clear button still shows
            top.host.search = "   "
            verify(clear.visible)
            compare(rowTexts(list), "H:Today a b c")
            top.host.search = "zz"
            compare(rowTexts(list), "P:Nothing matches")
        }

        function test_placeholderPinsAndHiddenRow() {
            const list = open([])
            compare(rowTexts(list), "P:No chats yet")
            verify(!item("hiddenRow").visible)
            chatsFixture.setChats([{ id: "a" }, { id: "b", ago: 86400 + 3600 }, { id: "p" }, { id: "h" }])
            chatsFixture.setHidden(["h", "x", "y"], [], ["p"])
            compare(rowTexts(list), "H:Pinned p H:Today a H:Yesterday b")
            const hidden = item("hiddenRow")
            verify(hidden.visible)
            compare(hidden.text, "3 hidden. Show")
            compare(hidden.symbol, "eye.slash")
            mouseClick(hidden)
            verify(chatsFixture.showsHidden())
        }

        function test_chatRowTexts() {
            const list = open([{ id: "a", title: "<b>Title</b>", name: "", last: "line one\nline two\nline three\nfour",
                                dir: "/srv/my app", status: "waiting", ago: 7200 },
                               { id: "b", title: "Plain", status: "exited" },
                               { id: "c", title: "Idle one", status: "idle", ago: -9000 },
                               { id: "d", title: "Busy", status: "working" },
                               { id: "e", title: "Odd", status: "thinking hard" }])
            chatsFixture.setHidden([], [], ["b"])
            settle()
            const a = item("chatRow-a")
            verify(a)
            compare(item("chatTitle", a).text, "<b>Title</b>")
            compare(item("chatTitle", a).textFormat, Text.PlainText)
            compare(item("chatTime", a).text, "2h ago")
            compare(item("chatTime", a).truncated, false)
            compare(item("chatSubtitle", a).maximumLineCount, 2)
            verify(item("chatSubtitle", a).text.length > 0)
            verify(item("chatFolder", a).visible)
            compare(item("chatFolderName", a).text, "my app")
            compare(item("statusMark", a).name, "hand.raised.fill")
            compare(String(item("statusMark", a).color), String(Qt.color("orange")))
            verify(item("statusMark", a).Accessible.name.length > 0)
            verify(!item("pinMark", a).visible)

            const b = item("chatRow-b")
            verify(item("pinMark", b).visible)
            compare(item("pinMark", b).name, "pin.fill")
            verify(!item("statusMark", b).visible)
            compare(item("chatTime", item("chatRow-c")).text, "just now")
            compare(item("statusMark", item("chatRow-c")).name, "sparkles")
            compare(item("statusMark", item("chatRow-d")).name, "bolt.fill")
            compare(item("statusMark", item("chatRow-e")).name, "sparkles")

            mouseClick(a)
            compare(chatsFixture.selected, "a")
        }

        function test_rowActions() {
            open([{ id: "a", title: "One", name: "Named" }, { id: "b" }])
            const a = item("chatRow-a")
            const menu = item("chatMenu", a)
            const texts = []
            for (let i = 0; i < menu.count; ++i) {
                const it = menu.itemAt(i)
                texts.push(it.text === undefined ? "|" : it.text + "/" + it.symbol)
            }
            compare(texts.join(" "), "Pin/pin Rename/pencil Hide/eye.slash | Delete/trash")
            menu.itemAt(0).triggered()
            compare(chatsFixture.pinned(), ["a"])
            settle()
            const pinned = item("chatRow-a")
            compare(item("menuPin", pinned).text, "Unpin")
            compare(item("menuPin", pinned).symbol, "pin.slash")
            compare(pinned.pinText, "Unpin")
            item("menuRename", pinned).triggered()
            compare(chatsFixture.renaming(), "a")
            compare(top.host.newName, "Named")

            // the trailing swipe, in order: Delete, Hide, Rename
            pinned.swipe.open(SwipeDelegate.Right)
            tryVerify(() => pinned.swipe.rightItem !== null)
            const side = pinned.swipe.rightItem
            compare([item("swipeDelete", side).x < item("swipeHide", side).x,
                     item("swipeHide", side).x < item("swipeRename", side).x], [true, true])
            compare(item("swipeHide", side).symbol, "eye.slash")
            item("swipeDelete", side).clicked()
            compare(chatsFixture.deleting(), "a")
            item("swipeHide", side).clicked()
            compare(chatsFixture.hiddenChats(), ["a"])
            settle()
            const b = item("chatRow-b")
            b.swipe.open(SwipeDelegate.Right)
            tryVerify(() => b.swipe.rightItem !== null)
            item("swipeRename", b.swipe.rightItem).clicked()
            compare(chatsFixture.renaming(), "b")
            // a full leading swipe pins, new pins first
            chatsFixture.setHidden([], [], ["a"])
            chatsFixture.setChats([{ id: "a" }, { id: "b" }, { id: "c" }])
            settle()
            const c = item("chatRow-c")
            c.swipe.open(SwipeDelegate.Left)
            tryVerify(() => chatsFixture.pinned().length === 2)
            compare(chatsFixture.pinned(), ["c", "a"])
        }

        function test_moreRowGrowsOnlyWhenItComesIntoView() {
            const list = open([])
            list.cacheBuffer = 20000
            chatsFixture.setManyChats(40)
            waitForRendering(list)
            // the list made the more row ahead in its cache, but it is not in view
            compare(list.count, 1 + 12 + 1)
            compare(top.host.shown, 12)
            const first = list.itemAtIndex(1)
            list.positionViewAtEnd()
            tryCompare(top.host, "shown", 37)
            compare(list.count, 1 + 37 + 1)
            // the rows already shown stay the same items
            compare(list.itemAtIndex(1), first)
            settle()
            list.positionViewAtEnd()
            tryCompare(top.host, "shown", 62)
            compare(list.count, 1 + 40)
            compare(rowTexts(list).split(" ").indexOf("more"), -1)
        }

        // the list reuses row items: one left swiped open or with its menu up, scrolled
        // away, comes back closed for whichever chat it shows then
        function test_reusedRowsComeBackClosed() {
            const list = open([])
            chatsFixture.setManyChats(40)
            waitForRendering(list)
            const first = list.itemAtIndex(1)
            const row = item("chatRow-" + first.chatID, first)
            verify(row)
            row.swipe.open(SwipeDelegate.Right)
            tryVerify(() => row.swipe.rightItem !== null)
            item("chatMenu", row).open()
            list.positionViewAtEnd()
            tryCompare(top.host, "shown", 37)
            list.positionViewAtEnd()
            waitForRendering(list)
            for (let i = 0; i < list.count; ++i) {
                const cell = list.itemAtIndex(i)
                if (!cell || cell.kind !== "chat") continue
                const r = item("chatRow-" + cell.chatID, cell)
                verify(r, cell.chatID)
                compare(r.swipe.position, 0, cell.chatID)
                compare(item("chatMenu", r).opened, false, cell.chatID)
            }
            // the first row's own item, if the list kept it, shows nothing open either
            if (row && row.swipe) {
                compare(row.swipe.position, 0)
                compare(item("chatMenu", row).opened, false)
            }
        }

        // a row set aside while its swipe is still closing comes back for another chat closed,
        // and its swipes still work there: a full leading swipe pins the new chat
        function test_rowHandedOnMidSwipe() {
            open([{ id: "a" }, { id: "b" }])
            const row = item("chatRow-a")
            row.swipe.open(SwipeDelegate.Right)
            tryCompare(row.swipe, "position", -1)
            row.swipe.close()
            verify(row.swipe.position < 0)
            chatsFixture.setHidden(["a"], [], [])
            settle()
            verify(!item("chatRow-a"))
            chatsFixture.setChats([{ id: "a" }, { id: "b" }, { id: "c" }])
            settle()
            const c = item("chatRow-c")
            compare(c.swipe.position, 0)
            c.swipe.open(SwipeDelegate.Left)
            tryVerify(() => chatsFixture.pinned().length === 1)
            compare(chatsFixture.pinned(), ["c"])
        }

        // cells go from chats to headers to the more row and back as the list hands them on:
        // each shows only the row of its kind, and a more row made for an earlier row never
        // asks for chats once its cell shows something else
        function test_reusedCellsShowOnlyTheirKind() {
            const list = open([])
            const chats = []
            for (let i = 0; i < 80; ++i)
                chats.push({ id: "c" + i, ago: i * 20000 })
            chatsFixture.setChats(chats)
            waitForRendering(list)
            list.positionViewAtEnd()
            tryCompare(top.host, "shown", 37)
            settle()
            // back at the top, the more row's cells show chats and headers
            for (let round = 0; round < 2; ++round) {
                list.positionViewAtBeginning()
                waitForRendering(list)
                settle()
            }
            compare(top.host.shown, 37)
            list.positionViewAtEnd()
            tryCompare(top.host, "shown", 62)
            settle()
            list.positionViewAtBeginning()
            waitForRendering(list)
            settle()
            compare(top.host.shown, 62)

            chatsFixture.setChats(chats.slice(0, 40))
            for (let round = 0; round < 2; ++round) {
                list.positionViewAtEnd()
                waitForRendering(list)
                list.positionViewAtBeginning()
                waitForRendering(list)
                settle()
            }
            compare(list.count, 4 + 40)
            let seen = 0
            for (let i = 0; i < list.count; ++i) {
                list.positionViewAtIndex(i, ListView.Contain)
                const cell = list.itemAtIndex(i)
                verify(cell, i)
                const row = item("chatRow-" + cell.chatID, cell)
                const header = item("sectionHeader", cell)
                const more = item("moreRow", cell)
                if (cell.kind === "chat") {
                    verify(row && row.visible, cell.chatID)
                    compare(row.title, "A chat")
                    verify(!header || !header.visible, cell.chatID)
                    ++seen
                } else {
                    compare(cell.kind, "header")
                    verify(header && header.visible, i)
                    compare(header.text, cell.text)
                    verify(!row || !row.visible, cell.text)
                }
                verify(!more || !more.visible, i)
            }
            compare(seen, 40)
            compare(top.host.shown, 62)
        }

        function test_projectRows() {
            top.host = chatsFixture.make([{ id: "a", dir: "/srv/my app" }, { id: "h", dir: "/srv/my app" }])
            chatsFixture.setHidden(["h"], [], [])
            top.made = createTemporaryObject(projectView, top, { host: top.host })
            waitForRendering(top.made)
            const row = item("projectRow-my app")
            compare(item("projectName", row).text, "my app")
            compare(item("projectDetail", row).text, "2 chats")
            verify(item("dirtyDot", row).visible)
            compare(item("dirtyDot", row).Accessible.name, "3 changed files")
            const clean = item("projectRow-empty")
            compare(item("projectDetail", clean).text, "dev")
            verify(!item("dirtyDot", clean).visible)
            compare(item("menuHideProject", row).text, "Hide my app")
            item("menuHideProject", row).triggered()
            compare(chatsFixture.hiddenProjects(), ["/srv/my app"])
            clean.swipe.open(SwipeDelegate.Right)
            tryVerify(() => clean.swipe.rightItem !== null)
            item("swipeHideProject", clean.swipe.rightItem).clicked()
            compare(chatsFixture.hiddenProjects(), ["/srv/my app", "/srv/empty"])
            mouseClick(row)
            compare(top.host.pageName, "project")
            compare(top.host.pagePath, "/srv/my app")
            mouseClick(item("addProjectButton"))
            verify(chatsFixture.showsAddProject())
        }
    }
}
