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
        id: hiddenView
        HiddenSheet {}
    }
    Component {
        id: secretView
        SecretSheet {}
    }
    Component {
        id: pageView
        HostDetailView {
            width: 900
            height: 700
            root: actions.window()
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
    // the labels of one section's rows, in order
    function labels(kind) {
        const out = []
        for (let i = 0; ; ++i) {
            const row = top.item(kind + "Row" + i)
            if (!row)
                break
            const label = top.item("rowLabel", row)
            out.push(label.text)
        }
        return out
    }

    TestCase {
        id: tc
        name: "ChatActions"
        when: windowShown

        // the view goes before the controllers it binds to
        function cleanup() {
            if (top.made) {
                top.made.destroy()
                top.made = null
                wait(0)
            }
            actions.reset()
        }

        function openHidden(chats) {
            top.host = actions.make(chats)
            actions.showHidden()
            top.made = createTemporaryObject(hiddenView, top, { sheet: top.host.hiddenSheet })
            verify(top.made)
            return top.made
        }

        function test_hiddenSheetTextsAndSize() {
            const sheet = openHidden([])
            verify(sheet.implicitWidth >= 460 && sheet.implicitHeight >= 380)
            compare(top.item("hiddenTitle").text, "Hidden items")
            compare(top.item("hiddenDone").text, "Done")
            verify(top.item("nothingHidden").visible)
            compare(top.item("nothingHidden").text, "Nothing is hidden.")
            verify(!top.item("showEverything").visible)
            verify(!top.item("projectHeader").visible)
            verify(!top.item("chatHeader").visible)
            let done = 0
            sheet.dismissed.connect(() => ++done)
            top.item("hiddenDone").clicked()
            compare(done, 1)
        }

        function test_hiddenSheetRowsAndShowActions() {
            openHidden([{ id: "a", title: "Fix <b>it</b>" }, { id: "n", title: "t", name: "My name" }])
            actions.setHidden(["gone", "a", "n", "a"], ["/srv/my app", "/srv/tool", "/srv/my app"], ["a"])
            verify(!top.item("nothingHidden").visible)
            compare(top.item("showEverything").text, "Show everything again")
            compare(top.item("projectHeader").text, "Projects")
            compare(top.item("chatHeader").text, "Chats")
            compare(top.labels("project"), ["my app", "tool", "my app"])
            compare(top.labels("chat"), ["A chat no longer on this server", "Fix <b>it</b>", "My name", "Fix <b>it</b>"])
            const label = top.item("rowLabel", top.item("chatRow1"))
            compare(label.textFormat, Text.PlainText)
            compare(label.maximumLineCount, 2)
            const show = top.item("rowShow", top.item("chatRow1"))
            compare(show.text, "Show")
            verify(show.flat)

            // one "Show" takes every equal entry; the sheet stays and re-renders
            top.item("rowShow", top.item("projectRow0")).clicked()
            compare(actions.hiddenProjects(), ["/srv/tool"])
            tryVerify(() => top.labels("project").join("|") === "tool")
            top.item("rowShow", top.item("chatRow1")).clicked()
            compare(actions.hiddenChats(), ["gone", "n"])
            tryVerify(() => top.labels("chat").join("|") === "A chat no longer on this server|My name")
            top.item("rowShow", top.item("chatRow0")).clicked()
            compare(actions.hiddenChats(), ["n"])

            top.item("showEverything").clicked()
            compare(actions.hiddenChats(), [])
            compare(actions.hiddenProjects(), [])
            verify(actions.pinsAbsent())
            tryVerify(() => top.item("nothingHidden").visible)
            verify(!top.item("showEverything").visible)
            verify(!top.item("projectHeader").visible)
        }

        function test_secretSheetTexts() {
            const sheet = createTemporaryObject(secretView, top, { sheet: actions.makeSecret("API key for Claude Code") })
            top.made = sheet
            verify(sheet.implicitWidth >= 420 && sheet.implicitHeight >= 220)
            compare(top.item("secretTitle").text, "API key for Claude Code")
            compare(top.item("secretTitle").textFormat, Text.PlainText)
            const field = top.item("secretField")
            compare(field.placeholderText, "Paste here")
            compare(field.echoMode, TextInput.Password)
            verify(field.inputMethodHints & Qt.ImhNoPredictiveText)
            verify(field.inputMethodHints & Qt.ImhSensitiveData)
            compare(top.item("secretFooter").text,
                    "Stored on the host in a file only your account can read. It is used by agents you start there and is never displayed again.")
            compare(top.item("secretCancel").text, "Cancel")
            compare(top.item("secretSave").text, "Save")
        }

        function test_secretSaveEnabled_data() {
            return [
                { tag: "empty", value: "", enabled: false },
                { tag: "blanks only", value: "   ", enabled: false },
                { tag: "a key", value: "sk-ant-1", enabled: true },
                { tag: "a trailing line break", value: "sk-ant-1\n", enabled: true },
                { tag: "a blank inside", value: "sk ant", enabled: false },
                { tag: "a tab inside", value: "sk\tant", enabled: false },
                { tag: "a carriage return inside", value: "sk\rant", enabled: false },
                { tag: "a NUL inside", value: "sk\u0000ant", enabled: false },
                { tag: "10 KB", value: "k".repeat(10240), enabled: true },
            ]
        }
        function test_secretSaveEnabled(data) {
            top.made = createTemporaryObject(secretView, top, { sheet: actions.makeSecret("t") })
            top.item("secretField").text = data.value
            compare(top.item("secretSave").enabled, data.enabled)
        }

        function test_secretSaveHandsOnTheTrimmedValueAndCancelNothing() {
            top.made = createTemporaryObject(secretView, top, { sheet: actions.makeSecret("t") })
            const field = top.item("secretField")
            field.text = "  sk-ant-1\n"
            top.item("secretSave").clicked()
            compare(actions.saves, ["sk-ant-1"])
            compare(actions.dismissals, 1)
            compare(field.text, "", "the field lets go of the value")

            top.made.destroy()
            wait(0)
            top.made = createTemporaryObject(secretView, top, { sheet: actions.makeSecret("t") })
            top.item("secretField").text = "sk-ant-2"
            top.item("secretCancel").clicked()
            compare(actions.saves, [])
            compare(actions.dismissals, 1)
            compare(top.item("secretField").text, "")
        }

        function openPage(chats) {
            top.host = actions.make(chats)
            top.made = createTemporaryObject(pageView, top, { page: top.host })
            verify(top.made)
            return top.host
        }

        function test_renameAlertThenItsProblem() {
            const page = openPage([{ id: "a", title: "Fix the build" }])
            page.chatsPage.startRename("a")
            const sheet = top.item("renamingSheet")
            tryVerify(() => sheet.opened)
            compare(top.item("alertTitle", sheet).text, "Rename chat")
            const field = top.item("renameField", sheet)
            compare(field.text, "Fix the build")
            field.text = ""
            field.forceActiveFocus()
            keyClick(Qt.Key_N)
            keyClick(Qt.Key_E)
            keyClick(Qt.Key_W)
            compare(page.newName, "new")
            top.item("renameSave", sheet).clicked()
            tryVerify(() => !sheet.visible)
            compare(page.presented.renaming, false)

            // the offline server refuses: the problem alert, titled by the message
            const problem = top.item("chatProblemSheet")
            tryVerify(() => problem.opened)
            compare(top.item("alertTitle", problem).text, "Could not rename: offline")
            compare(top.item("problemOK", problem).text, "OK")
            top.item("problemOK", problem).clicked()
            tryVerify(() => !problem.visible)
            compare(page.presented.chatProblem, false)
            compare(page.chatProblemText, "")
        }

        function test_renameClosedByEscapeSendsNothing() {
            const page = openPage([{ id: "a", title: "Fix the build" }])
            page.chatsPage.startRename("a")
            const sheet = top.item("renamingSheet")
            tryVerify(() => sheet.opened)
            keyClick(Qt.Key_Escape)
            tryVerify(() => !sheet.visible)
            compare(page.presented.renaming, false)
            wait(50)
            verify(!top.item("chatProblemSheet").opened, "nothing was sent")
        }

        function test_deleteConfirmationThenItsProblem() {
            const page = openPage([{ id: "a", title: "Fix the build" }])
            page.chatsPage.askDelete("a")
            const sheet = top.item("deletingSheet")
            tryVerify(() => sheet.opened)
            compare(top.item("alertTitle", sheet).text, "Delete this chat?")
            compare(top.item("deleteMessage", sheet).text, "It moves to the server's trash and stays there for 30 days.")
            top.item("deleteButton", sheet).clicked()
            tryVerify(() => !sheet.visible)
            compare(page.presented.deleting, false)
            const problem = top.item("chatProblemSheet")
            tryVerify(() => problem.opened)
            compare(top.item("alertTitle", problem).text, "Could not delete: offline")
            top.item("problemOK", problem).clicked()
            tryVerify(() => !problem.visible)
        }

        function test_theSheetsAreRoutedByTheirFields() {
            const page = openPage([])
            page.menuAction("hidden")
            const hidden = top.item("showHiddenSheet")
            tryVerify(() => hidden.opened)
            verify(hidden.width >= 460 && hidden.height >= 380)
            compare(top.item("hiddenTitle", hidden).text, "Hidden items")
            top.item("hiddenDone", hidden).clicked()
            tryVerify(() => !hidden.visible)
            compare(page.presented.showHidden, false)

            actions.askForKey()
            const secret = top.item("keyEntrySheet")
            tryVerify(() => secret.opened)
            verify(secret.width >= 420 && secret.height >= 220)
            compare(top.item("secretTitle", secret).text, "API key for " + actions.providerName())
            top.item("secretCancel", secret).clicked()
            tryVerify(() => !secret.visible)
            verify(!actions.keyEntry())
        }
    }
}
