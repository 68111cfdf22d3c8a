import QtQuick
import QtQuick.Controls
import QtTest
import Velmora.Window

Item {
    id: top
    width: 800
    height: 600

    property var made: null

    Component {
        id: pickerView
        ProjectPicker { width: 560; height: 420 }
    }
    Component {
        id: switcherView
        QuickSwitcher { width: 520; focus: true }
    }
    Component {
        id: squareView
        SquareIf {
            Rectangle { objectName: "tile"; implicitWidth: 40; implicitHeight: 30 }
        }
    }

    function item(name, from) {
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

    TestCase {
        id: tc
        name: "HostSheets"
        when: windowShown

        function cleanup() {
            if (top.made) {
                top.made.destroy()
                top.made = null
                wait(0)
            }
            switchers.reset()
        }

        function repos(names) {
            return names.map(n => ({ path: "/srv/" + n, name: n }))
        }

        function test_pickerTilesInOrderAndATapPicksThenCloses() {
            const picked = []
            let dismissed = 0
            top.made = pickerView.createObject(top, {
                repos: repos(["zeta", "alpha"].concat(Array.from({ length: 28 }, (_, i) => "p" + i))),
                pick: repo => picked.push(repo.path + (dismissed ? " after" : " before"))
            })
            top.made.dismissed.connect(() => ++dismissed)
            compare(top.item("pickerTitle").text, "Choose a project")
            compare(top.item("pickerCancel").text, "Cancel")
            verify(!top.item("pickerEmpty").visible)

            const grid = top.item("pickerGrid")
            tryVerify(() => grid.columns > 1)
            verify(grid.tileWidth >= 150, "tile " + grid.tileWidth)
            compare(grid.columns, Math.floor((grid.inner + 12) / 162))
            compare(top.item("tileName", top.item("pickerTile0")).text, "zeta")
            compare(top.item("tileName", top.item("pickerTile1")).text, "alpha")
            compare(top.item("pickerTile1").symbol, "folder")
            tryVerify(() => Math.abs(top.item("pickerTile1").x - (grid.tileWidth + 12)) < 1,
                      5000, "second tile at " + top.item("pickerTile1").x)
            fuzzyCompare(top.item("pickerTile0").width, grid.tileWidth, 0.01)

            // many projects scroll
            const scroll = top.item("pickerScroll")
            verify(scroll.contentHeight > scroll.height, scroll.contentHeight + " in " + scroll.height)

            mouseClick(top.item("pickerTile1"))
            compare(picked, ["/srv/alpha before"])
            compare(dismissed, 1)

            top.item("pickerCancel").clicked()
            compare(dismissed, 2)
            compare(picked.length, 1)
        }

        function test_pickerNamesShrinkBeforeTheyAreCut() {
            const longName = "a-project-with-a-very-long-folder-name-that-does-not-fit-in-one-tile"
            top.made = pickerView.createObject(top, { repos: repos(["short", longName]) })
            const name = top.item("tileName", top.item("pickerTile1"))
            tryVerify(() => name.width > 0)
            compare(name.maximumLineCount, 1)
            compare(name.fontSizeMode, Text.HorizontalFit)
            compare(name.minimumPointSize, Math.round(name.font.pointSize * 0.8))
            compare(name.elide, Text.ElideRight)
            compare(name.textFormat, Text.PlainText)
            tryVerify(() => name.truncated)
            verify(!top.item("tileName", top.item("pickerTile0")).truncated)
        }

        function test_anEmptyPickerSaysSo() {
            top.made = pickerView.createObject(top, { repos: [] })
            verify(top.item("pickerEmpty").visible)
            compare(top.item("pickerEmpty").text, "No projects on this server yet")
            verify(!top.item("pickerScroll").visible)
        }

        function makeSwitcher() {
            const s = switchers.make(["/srv/my-api", "/srv/web"], [
                { id: "c1", dir: "/srv/web", title: "Fix api tests" },
                { id: "c2", dir: "/srv/api-server", title: "Other" },
                { id: "c3", dir: "/srv/Project", title: "In a folder called Project" },
            ])
            top.made = switcherView.createObject(top, { switcher: s })
            return s
        }

        function test_switcherHasTheKeysAndReturnPicksTheFirstMatch() {
            makeSwitcher()
            const field = top.item("switcherField")
            compare(field.placeholderText, "Jump to a chat or project")
            tryVerify(() => field.activeFocus)
            compare(top.item("switcherSymbol").name, "magnifyingglass")
            compare(top.item("switcherList").count, 5)

            keyClick(Qt.Key_A)
            keyClick(Qt.Key_P)
            keyClick(Qt.Key_I)
            compare(field.text, "api")
            tryCompare(top.item("switcherList"), "count", 3)
            compare(top.item("switcherTitle", top.item("switcherRow0")).text, "my-api")
            compare(top.item("switcherDetail", top.item("switcherRow0")).text, "Project")
            compare(top.item("switcherRow0").symbol, "folder")
            compare(top.item("switcherDetail", top.item("switcherRow1")).text, "web")
            compare(top.item("switcherRow1").symbol, "bubble.left")
            keyClick(Qt.Key_Return)
            compare(switchers.picks, ["project:/srv/my-api"])
        }

        function test_switcherReturnWithoutAMatchDoesNothingAndEscapeCloses() {
            makeSwitcher()
            let dismissed = 0
            top.made.dismissed.connect(() => ++dismissed)
            tryVerify(() => top.item("switcherField").activeFocus)
            keyClick(Qt.Key_Q)
            keyClick(Qt.Key_Q)
            tryCompare(top.item("switcherList"), "count", 0)
            keyClick(Qt.Key_Return)
            compare(switchers.picks, [])
            compare(dismissed, 0)
            keyClick(Qt.Key_Escape)
            compare(dismissed, 1)
        }

        function test_switcherRowClickAndTheSymbolFollowingTheDetail() {
            const s = makeSwitcher()
            s.text = "called"
            tryCompare(top.item("switcherList"), "count", 1)
            const row = top.item("switcherRow0")
            compare(top.item("switcherDetail", row).text, "Project")
            compare(row.symbol, "folder")
            mouseClick(row)
            compare(switchers.picks, ["chat:c3"])
        }

        function test_squareIf_data() {
            return [
                { tag: "wide, on", on: true, w: 200, h: 100, x: 50, y: 0, cw: 100, ch: 100 },
                { tag: "tall, on", on: true, w: 100, h: 200, x: 0, y: 50, cw: 100, ch: 100 },
                { tag: "wide, off", on: false, w: 200, h: 100, x: 0, y: 0, cw: 200, ch: 100 },
                { tag: "tall, off", on: false, w: 100, h: 200, x: 0, y: 0, cw: 100, ch: 200 },
            ]
        }
        function test_squareIf(data) {
            top.made = squareView.createObject(top, { on: data.on, width: data.w, height: data.h })
            const tile = top.made.content
            compare(tile.objectName, "tile")
            compare(tile.parent, top.made)
            compare(tile.x, data.x)
            compare(tile.y, data.y)
            compare(tile.width, data.cw)
            compare(tile.height, data.ch)
            // off: the wrapper's own size is the tile's; on: a square
            compare(top.made.implicitWidth, data.on ? 40 : 40)
            compare(top.made.implicitHeight, data.on ? 40 : 30)
        }
    }
}
