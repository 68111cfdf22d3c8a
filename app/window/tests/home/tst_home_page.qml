import QtQuick
import QtQuick.Controls
import QtTest
import Velmora.Window

Item {
    id: top
    width: 600
    height: 900

    property var view: null
    property var page: null

    Component {
        id: homeView
        Column {
            id: col
            property QtObject page
            width: 400
            spacing: 12
            HomePage { width: col.width; home: col.page.home }
            HealthBadge { width: col.width; home: col.page.home }
            ProjectTiles { width: col.width; home: col.page.home; path: "/srv/app" }
        }
    }

    function show() {
        drop()
        page = home.make()
        view = homeView.createObject(top, { page: page })
        return page
    }
    function drop() {
        if (view) {
            view.destroy()
            view = null
            tc.wait(0)
        }
        page = null
        home.reset()
    }

    function all(parent, name, out) {
        if (!parent)
            return out
        if (parent.objectName === name && out.indexOf(parent) < 0)
            out.push(parent)
        const kids = parent.data || parent.children || []
        for (let i = 0; i < kids.length; ++i)
            all(kids[i], name, out)
        if (parent.contentItem && parent.contentItem !== parent)
            all(parent.contentItem, name, out)
        return out
    }
    function item(name, within) {
        const found = all(within || view, name, [])
        return found.length > 0 ? found[0] : null
    }
    function shown(name, within) {
        const it = item(name, within)
        if (it === null)
            return false
        for (let p = it; p; p = p.parent)
            if (!p.visible)
                return false
        return true
    }
    function texts(within) {
        const out = []
        const seen = []
        const walk = it => {
            if (!it || !it.visible || seen.indexOf(it) >= 0)
                return
            seen.push(it)
            if (it.text !== undefined && typeof it.text === "string" && it.text !== "" && it.font !== undefined
                    && !(it instanceof AbstractButton))
                out.push(it.text)
            const kids = it.data || it.children || []
            for (let i = 0; i < kids.length; ++i)
                walk(kids[i])
            if (it.contentItem && it.contentItem !== it)
                walk(it.contentItem)
        }
        walk(within)
        return out
    }

    // Clicks an item once it is laid out.
    function click(it) {
        tc.tryVerify(() => it.visible && it.width > 0 && it.height > 0)
        tc.waitForRendering(top)
        tc.mouseClick(it)
    }

    TestCase {
        id: tc
        name: "HomePage"
        when: windowShown

        function cleanup() { top.drop() }

        function test_setupCardShowsOnlyWhenNoProviderIsReady() {
            top.show()
            verify(!top.shown("setupCard"), "info unknown")
            home.setInfo([])
            tryVerify(() => top.shown("setupCard"))
            compare(top.texts(top.item("setupCard")), ["Set up Claude", "One step before your first chat"])
            top.click(top.item("setupCard"))
            compare(top.page.pageName, "agents")
            home.setInfo(["codex"])
            tryVerify(() => !top.shown("setupCard"))
        }

        function test_continueCardOpensTheChat() {
            top.show()
            verify(!top.shown("continueCard"), "no chat")
            home.setChats([{ id: "a", dir: "/srv/my app", title: "Old title", name: "<b>Fix</b> the build" },
                           { id: "b", dir: "/srv/web", title: "Other" }])
            tryVerify(() => top.shown("continueCard"))
            const name = top.item("continueName")
            compare(name.text, "<b>Fix</b> the build")
            compare(name.textFormat, Text.PlainText)
            compare(name.maximumLineCount, 2)
            compare(top.item("continueDetail").text, "my app \u00b7 2h ago")
            compare(top.texts(top.item("continueCard"))[0], "Continue")
            top.click(top.item("continueCard"))
            tryCompare(home, "selected", "<b>Fix</b> the build")
        }

        function test_tilesShowTheirValuesAndAct() {
            top.show()
            const grid = top.item("homeTiles")
            // the tiles are made anew when their values change
            let newChat = top.item("tile_New chat", grid)
            verify(!newChat.enabled, "no visible project")
            compare(top.texts(top.item("tile_Projects", grid)), ["Projects", "None yet"])
            compare(top.texts(top.item("tile_Chats", grid)), ["Chats", "None yet"])
            compare(top.texts(top.item("tile_Terminal", grid)), ["Terminal", "Home folder"])
            compare(top.texts(newChat), ["New chat", "Start fresh"])
            verify(!top.shown("tileDot", top.item("tile_Terminal", grid)))

            home.setProjects([{ path: "/srv/app", branch: "main", dirty: 0 }])
            home.setChats([{ id: "a", dir: "/srv/app", title: "A", status: "waiting" },
                           { id: "b", dir: "/srv/app", title: "B", status: "working" }])
            home.setLive(["vl"])
            tryVerify(() => top.item("tile_New chat", grid).enabled)
            newChat = top.item("tile_New chat", grid)
            compare(top.texts(top.item("tile_Projects", grid)), ["Projects", "1 on this server"])
            compare(top.texts(top.item("tile_Chats", grid)), ["Chats", "1 needs your OK"])
            verify(top.shown("tileDot", top.item("tile_Chats", grid)))
            verify(top.shown("tileDot", top.item("tile_Terminal", grid)))

            // two columns, 12 apart, square tiles
            const gap = () => {
                const a = top.item("tile_New chat", grid).parent, b = top.item("tile_Chats", grid).parent
                return b.x - (a.x + a.width)
            }
            tryVerify(() => gap() === 12, 5000, "12 between the columns")
            newChat = top.item("tile_New chat", grid)
            compare(newChat.width, newChat.height)
            verify(newChat.width > 150)
            const p = top.item("tile_Projects", grid).parent
            compare(p.y - (newChat.parent.y + newChat.parent.height), 12)

            top.click(top.item("tile_Terminal", grid))
            tryCompare(home, "selected", "Shell")
            top.click(top.item("tile_Chats", grid))
            compare(top.page.pageName, "chats")
        }

        function test_longNamesAreCutNotGrown() {
            top.show()
            const big = "A very long name ".repeat(30)
            home.setProjects([{ path: "/srv/" + big, branch: "main", dirty: 0 }])
            home.setChats([{ id: "a", dir: "/srv/" + big, title: big }])
            tryVerify(() => top.shown("continueCard"))
            verify(top.item("continueName").lineCount <= 2)
            verify(top.item("continueCard").width <= 400)
            const tile = top.item("tile_Chats", top.item("homeTiles"))
            compare(tile.width, tile.height)
        }

        function test_badgeStatesAndClick() {
            top.show()
            compare(top.item("badgeLine").text, "Checking")
            compare(top.item("badgeSymbol").name, "shield")
            home.setAttention([])
            compare(top.item("badgeLine").text, "Everything looks good")
            compare(top.item("badgeSymbol").name, "checkmark.shield.fill")
            home.setAttention(["updates", "restart", "<i>two</i>"])
            compare(top.item("badgeLine").text, "Updates, restart and 1 more")
            compare(top.item("badgeLine").textFormat, Text.PlainText)
            compare(top.item("badgeSymbol").name, "exclamationmark.shield.fill")
            verify(top.texts(top.item("healthBadge")).indexOf("Health") === 0)
            verify(top.page.home.badgeTask.running, "the check runs while the badge shows")
            top.click(top.item("healthBadge"))
            verify(top.page.presented.showHealth)
        }

        function test_projectTiles() {
            top.show()
            const row = top.item("projectTiles")
            compare(top.texts(top.item("tile_New chat", row)), ["New chat", "In this project"])
            verify(!top.shown("tile_Terminal", row), "not a visible project: a clear space")
            home.setProjects([{ path: "/srv/app", branch: "main", dirty: 1 }])
            tryVerify(() => top.shown("tile_Terminal", row))
            compare(top.texts(top.item("tile_Terminal", row)), ["Terminal", "1 changed file"])
            verify(!top.shown("tileDot", top.item("tile_Terminal", row)))
            home.setLive(["vl-app"])
            tryVerify(() => top.shown("tileDot", top.item("tile_Terminal", row)))
            const n = top.item("tile_New chat", row), t = top.item("tile_Terminal", row)
            compare(n.parent.width, t.parent.width)
            top.click(t)
            tryCompare(home, "selected", "app")
        }
    }
}
