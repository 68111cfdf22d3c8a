import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtTest
import Velmora.Chat
import Velmora.Window

Item {
    id: top
    width: 400
    height: 600

    property var rows: null

    ColumnLayout {
        id: column
        width: 320
        spacing: 0
        Repeater {
            id: repeater
            model: top.rows
            delegate: AgentRow {
                required property int index
                objectName: "agentRow_" + chatID
                Layout.fillWidth: true
                onClicked: repeater.model.open(index)
            }
        }
    }

    function row(id) {
        for (let i = 0; i < repeater.count; ++i) {
            const r = repeater.itemAt(i)
            if (r && r.chatID === id)
                return r
        }
        return null
    }
    function child(parent, name) {
        if (!parent)
            return null
        if (parent.objectName === name)
            return parent
        const kids = parent.children || []
        for (let i = 0; i < kids.length; ++i) {
            const found = child(kids[i], name)
            if (found)
                return found
        }
        if (parent.contentItem && parent.contentItem !== parent)
            return child(parent.contentItem, name)
        if (parent.background && parent.background.objectName === name)
            return parent.background
        return null
    }
    function order() {
        const out = []
        for (let i = 0; i < repeater.count; ++i)
            out.push(repeater.itemAt(i).chatID)
        return out.join(" ")
    }

    TestCase {
        name: "AgentRows"
        when: windowShown

        function init() {
            top.rows = agentRows.make()
        }
        function cleanup() {
            top.rows = null
            wait(0)
            agentRows.reset()
        }

        function test_aClickAnywhereInARowOpensItsChatOnce() {
            agentRows.setChats([{ id: "c1", status: "working", title: "Fix" }, { id: "c2", status: "idle", title: "Ship" }])
            tryCompare(repeater, "count", 2)
            const r = row("c2")
            waitForRendering(r)
            const title = child(r, "agentTitle")
            verify(title.x + title.contentWidth < r.width - 40, "blank space after the text")
            mouseClick(r, r.width - 5, r.height / 2)
            compare(agentRows.opened, ["c2"])
            mouseClick(r, 2, 2)
            compare(agentRows.opened, ["c2", "c2"], "the leading inset takes the click too")
        }

        function test_aPressHeldWhileThePollReplacesTheListStillOpensThatChat() {
            agentRows.setChats([{ id: "c1", status: "idle", title: "One" }, { id: "c2", status: "idle", title: "Two" }])
            tryCompare(repeater, "count", 2)
            const r = row("c2")
            mousePress(r, r.width - 5, r.height / 2)
            // c2 now needs the user and moves to the top; a new chat joins
            agentRows.setChats([{ id: "c1", status: "idle", title: "One" }, { id: "c2", status: "waiting", title: "Two" },
                                { id: "c3", status: "working", title: "Three" }])
            compare(order(), "c2 c3 c1")
            compare(row("c2"), r, "the row kept its delegate")
            mouseRelease(r, r.width - 5, r.height / 2)
            compare(agentRows.opened, ["c2"])
        }

        function test_theChatOnScreenIsHighlighted() {
            agentRows.setChats([{ id: "c1", status: "working" }, { id: "c2", status: "waiting" }, { id: "c2", status: "idle" }])
            tryCompare(repeater, "count", 3)
            const accent = Qt.alpha(Styles.accent, 0.15)
            function highlighted() {
                const out = []
                for (let i = 0; i < repeater.count; ++i)
                    out.push(Qt.colorEqual(child(repeater.itemAt(i), "agentRowBackground").color, accent))
                return out
            }
            compare(highlighted(), [false, false, false])
            agentRows.showChat("c1")
            compare(highlighted(), [false, true, false], "c2 waits: c1 is the second row")
            agentRows.showChat("c2")
            compare(highlighted(), [true, false, true], "both rows of a duplicate id")
            agentRows.showChat("")
            compare(highlighted(), [false, false, false], "a project folder resumes nothing")
            agentRows.showChat(undefined)
            compare(highlighted(), [false, false, false])
            verify(Qt.colorEqual(child(repeater.itemAt(0), "agentRowBackground").color, "transparent"))
        }

        function test_marksTextsAndAccessibleNames_data() {
            return [
                { tag: "working", chat: { id: "a", status: "working", title: "Fix", dir: "/home/me/shop/" },
                  spinner: true, symbol: "", title: "Fix", detail: "Working \u00b7 shop", spoken: "Fix, Working" },
                { tag: "waiting", chat: { id: "a", status: "waiting", title: "<b>Fix</b>", name: "", dir: "/" },
                  spinner: false, symbol: "hand.raised.fill", colour: Styles.orange, title: "<b>Fix</b>",
                  detail: "Needs you \u00b7 /", spoken: "<b>Fix</b>, Needs you" },
                { tag: "an unknown status", chat: { id: "a", status: "paused", title: "t", name: "Named\nline", dir: "" },
                  spinner: false, symbol: "checkmark.circle.fill", colour: Styles.green, title: "Named\nline",
                  detail: "Done \u00b7 ", spoken: "Named\nline, Done" },
            ]
        }
        function test_marksTextsAndAccessibleNames(data) {
            agentRows.setChats([data.chat])
            tryCompare(repeater, "count", 1)
            const r = repeater.itemAt(0)
            const mark = child(r, "agentMark")
            compare([mark.width, mark.height], [16, 16])
            compare(child(r, "agentSpinner").visible, data.spinner)
            const symbol = child(r, "agentSymbol")
            compare(symbol.visible, !data.spinner)
            if (data.symbol !== "") {
                compare(symbol.name, data.symbol)
                compare(symbol.size, Styles.caption)
                verify(Qt.colorEqual(symbol.color, data.colour))
            }
            const title = child(r, "agentTitle")
            compare(title.text, data.title)
            compare(title.textFormat, Text.PlainText)
            compare(title.font.pointSize, Styles.subheadline)
            compare(title.maximumLineCount, 1)
            const detail = child(r, "agentDetail")
            compare(detail.text, data.detail)
            compare(detail.textFormat, Text.PlainText)
            compare(detail.font.pointSize, Styles.caption)
            compare(String(detail.color), String(Styles.secondary))
            verify(detail.y >= title.y + title.height, "the second line under the title")
            compare(r.Accessible.name, data.spoken)
        }

        function test_noChatsShowNothing() {
            agentRows.setChats([{ id: "x", status: "exited" }, { id: "o" }])
            wait(0)
            compare(repeater.count, 0)
            compare(column.implicitHeight, 0)
        }
    }
}
