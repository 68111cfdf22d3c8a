import QtQuick
import QtQuick.Controls
import QtTest
import Velmora.Window

Item {
    id: top
    width: 480
    height: 600

    property var made: null
    property var host: null

    Component {
        id: projectsView
        ProjectsPage { width: 480; height: 600 }
    }
    Component {
        id: projectView
        ProjectPage { width: 480; height: 600 }
    }
    Component {
        id: agentsView
        AgentsPage { width: 480; height: 600 }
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
    // the project rows' folder names in the list's order
    function projectNames(list) {
        const out = []
        for (let i = 0; i < list.count; ++i) {
            list.positionViewAtIndex(i, ListView.Contain)
            const row = list.itemAtIndex(i)
            out.push(row ? row.folder : "?")
        }
        list.positionViewAtBeginning()
        return out.join(" ")
    }

    TestCase {
        id: tc
        name: "ProjectsPages"
        when: windowShown

        function open(view) {
            top.host = projectsFixture.make()
            top.made = createTemporaryObject(view, top, { host: top.host })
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
            projectsFixture.reset()
        }

        function test_projectsPageRowsInOrder() {
            const list = open(projectsView)
            const placeholder = top.item("projectsPlaceholder")
            compare(placeholder.text, "No projects on this server yet")
            verify(placeholder.visible)
            projectsFixture.setScanning(true)
            compare(placeholder.text, "Loading")
            const add = top.item("addProjectButton")
            verify(add.visible, "the add row shows while loading too")
            compare(add.text, "Add project")
            verify(placeholder.y < add.parent.y, "the placeholder stands above the add row")
            projectsFixture.setScanning(false)

            projectsFixture.setRepos(["/srv/Billing", "/srv/api", "/srv/web", "/srv/secret"])
            projectsFixture.setChats([{ id: "1", dir: "/srv/web", ago: 60 }, { id: "2", dir: "/srv/web/sub" }])
            tryCompare(list, "count", 4)
            verify(!placeholder.visible)
            compare(projectNames(list), "web api Billing secret")
            verify(!top.item("hiddenProjectsRow").visible)

            projectsFixture.hideProjects(["/srv/secret", "/srv/gone"])
            tryCompare(list, "count", 3)
            const hidden = top.item("hiddenProjectsRow")
            verify(hidden.visible)
            compare(hidden.text, "2 hidden. Show")
            mouseClick(hidden)
            verify(projectsFixture.showsHidden())

            mouseClick(add)
            verify(projectsFixture.showsAddProject())

            // a row opens its project's page with a fresh list
            top.host.search = "old"
            list.positionViewAtIndex(1, ListView.Contain)
            mouseClick(list.itemAtIndex(1))
            compare(top.host.pageName, "project")
            compare(top.host.pagePath, "/srv/api")
            compare(top.host.search, "")
        }

        function test_projectPageShowsTilesAndItsChatsOnly() {
            top.host = projectsFixture.make()
            projectsFixture.setRepos(["/srv/app"])
            projectsFixture.setChats([{ id: "a", dir: "/srv/app", title: "<b>Mine</b>" },
                                      { id: "s", dir: "/srv/app/sub", title: "Sub" },
                                      { id: "o", dir: "/srv/other", title: "Other" }])
            top.host.showPageNamed("project", "/srv/app")
            top.made = createTemporaryObject(projectView, top, { host: top.host })
            waitForRendering(top.made)
            verify(top.item("projectTiles"))
            tryCompare(top.made, "count", 2)
            const header = top.made.itemAtIndex(0)
            compare(header.kind, "header")
            const row = top.made.itemAtIndex(1)
            compare(row.chatID, "a")
            compare(row.showFolder, false)
            compare(row.title, "<b>Mine</b>")
            verify(!top.item("searchField"), "no search row on a project's page")
        }

        function test_agentsPageRowsInTheirOrder() {
            const page = open(agentsView)
            compare(top.item("agentsRow0"), null, "nothing before the server's info or an install")
            projectsFixture.setMessage("Install did not finish: <b>no</b>")
            projectsFixture.setBusy("Installing Codex")
            projectsFixture.setInfoKnown()
            tryVerify(() => top.item("agentsRow3") !== null)
            compare(top.item("agentsRow0").kind, "provider")
            compare(top.item("agentsRow1").kind, "provider")
            compare(top.item("agentsRow2").kind, "busy")
            compare(top.item("agentsRow3").kind, "message")
            const message = top.item("agentsMessage")
            compare(message.text, "Install did not finish: <b>no</b>")
            compare(message.textFormat, Text.PlainText)
            compare(message.color, Qt.color("red"))
            // laid out top to bottom in that order
            tryVerify(() => top.item("agentsRow0").y < top.item("agentsRow1").y
                      && top.item("agentsRow1").y < top.item("agentsRow2").y
                      && top.item("agentsRow2").y < top.item("agentsRow3").y)
            projectsFixture.setBusy("")
            tryVerify(() => top.item("agentsBusy") === null)
        }
    }
}
