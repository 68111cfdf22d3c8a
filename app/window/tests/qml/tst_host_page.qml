import QtQuick
import QtQuick.Controls
import QtTest
import Velmora.Window

Item {
    id: top
    width: 1200
    height: 800

    property var view: null

    Component {
        id: rootView
        RootView {}
    }

    // A window over one saved server ("box1"), its page shown.
    function show() {
        drop()
        const root = windows.make({ servers: 1, lastHost: 0 })
        view = rootView.createObject(top, { root: root, width: 1200, height: 800 })
        tc.tryVerify(() => item("pageTitle") !== null && root.hostPage !== null)
        return root.hostPage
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
    function menuTexts() {
        const menu = item("serverMenu")
        const out = []
        for (let i = 0; i < menu.count; ++i)
            out.push(menu.itemAt(i).text)
        return out
    }

    TestCase {
        id: tc
        name: "HostPage"
        when: windowShown

        function cleanup() {
            top.drop()
        }

        function test_titles_and_back() {
            const page = top.show()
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

        function test_server_menu() {
            top.show()
            const button = top.item("serverMenuButton")
            compare(button.text, "Server settings")
            compare(button.symbol, "gearshape")
            button.clicked()
            tryVerify(() => top.item("serverMenu").opened)
            compare(top.menuTexts(), ["Refresh"])

            windows.setHostInfo(true)
            compare(top.menuTexts(), ["Refresh", "Agents", "How things start", "Port forwarding", "Devices", "Health", "Tools"])
            windows.hideChat("c-9")
            tryCompare(top.item("serverMenu"), "count", 8)
            compare(top.item("serverMenu").itemAt(4).text, "Hidden items")
            compare(top.item("serverMenu").itemAt(4).symbol, "eye.slash")
            compare(top.item("serverMenu").itemAt(4).icon.name, "view-conceal-symbolic")

            top.item("serverMenu").itemAt(1).triggered()
            compare(top.item("pageTitle").text, "Agents")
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
            const page = top.show()
            windows.setHostInfo(true)
            page.menuAction(data.action)
            const sheet = top.item(data.field + "Sheet")
            tryVerify(() => sheet.opened)
            verify(sheet.modal)
            verify(sheet.width >= data.width)
            compare(top.item("sheetTitle", sheet).text, data.title)
            top.item("sheetDone", sheet).clicked()
            tryVerify(() => !sheet.visible)
            compare(page.presented[data.field], false)

            // and again, then Escape
            page.menuAction(data.action)
            tryVerify(() => sheet.opened)
            keyClick(Qt.Key_Escape)
            tryVerify(() => !sheet.visible)
            compare(page.presented[data.field], false)
        }

        function test_launch_options_sheet() {
            const page = top.show()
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

        function test_chat_alerts_data() {
            return [
                { tag: "rename", field: "renaming", title: "Rename chat", close: "renameCancel" },
                { tag: "rename saved", field: "renaming", title: "Rename chat", close: "renameSave" },
                { tag: "delete", field: "deleting", title: "Delete this chat?", close: "deleteButton" },
                { tag: "problem", field: "chatProblem", title: "Could not rename: <b>gone</b>", close: "problemOK" },
            ]
        }
        function test_chat_alerts(data) {
            const page = top.show()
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
