import QtQuick
import QtQuick.Controls
import QtTest
import Velmora.Window

Item {
    id: top
    width: 560
    height: 900

    property var view: null

    Component {
        id: sheetView
        AddProjectSheet { width: 560; height: 900 }
    }

    function show(state) {
        drop()
        view = sheetView.createObject(top, { sheet: addProjectFixture.make(state) })
        return view
    }
    function drop() {
        if (view) view.destroy()
        view = null
        addProjectFixture.drop()
    }
    function item(name, from) {
        return find(from || view, name)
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
    function shown(name, within) {
        const it = item(name, within)
        if (it === null)
            return false
        for (let p = it; p; p = p.parent)
            if (!p.visible)
                return false
        return true
    }
    function click(name) {
        const it = item(name)
        tc.verify(it, name)
        tc.tryVerify(() => it.visible && it.width > 0 && it.height > 0, 5000, name)
        tc.waitForRendering(top)
        tc.mouseClick(it)
    }
    // as typing does: the field's text, then its edit signal
    function typeInto(name, text) {
        const field = item(name)
        field.text = text
        field.textEdited()
    }
    // the visible sections of the chosen mode, by name
    function sections(group) {
        const out = []
        const col = item(group)
        for (let i = 0; i < col.children.length; ++i)
            if (col.children[i].visible && col.children[i].objectName !== "")
                out.push(col.children[i].objectName)
        return out
    }

    TestCase {
        id: tc
        name: "AddProjectSheet"
        when: windowShown

        function cleanup() { top.drop() }

        function test_gitHubSectionsPerState() {
            const cases = [
                { state: { gh: true, signedIn: true, repos: 3 }, sections: ["reposSection", "addressSection"] },
                { state: { gh: true, signedIn: false }, sections: ["gitHubMissingSection", "addressSection"],
                  shown: ["notSignedInText", "gitHubSignIn"], hidden: ["noGitHubToolText"] },
                { state: { gh: false, signedIn: false }, sections: ["gitHubMissingSection", "addressSection"],
                  shown: ["noGitHubToolText"], hidden: ["notSignedInText", "gitHubSignIn"] },
                { state: { statusFails: "gh: <i>not found</i>" }, sections: ["gitHubMissingSection", "addressSection"],
                  shown: ["noGitHubToolText", "problemText"], hidden: ["gitHubSignIn"] },
            ]
            for (const c of cases) {
                top.show(c.state)
                compare(top.sections("gitHubSections"), c.sections, JSON.stringify(c.state))
                for (const n of c.shown || [])
                    verify(top.shown(n), n + " " + JSON.stringify(c.state))
                for (const n of c.hidden || [])
                    verify(!top.shown(n), n + " " + JSON.stringify(c.state))
            }
            // the failure's text is plain text, in red
            const problem = top.item("problemText")
            compare(problem.text, "gh: <i>not found</i>")
            compare(problem.textFormat, Text.PlainText)
            compare(problem.color, Qt.color("red"))
            compare(top.item("noGitHubToolText").text,
                    "GitHub's own tool is not on this server, so your private projects cannot be listed here. Public projects and new ones still work.")
            compare(top.item("addressField").placeholderText, "https://github.com/someone/project")
        }

        function test_projectListTextsAndRows() {
            top.show({ gh: true, signedIn: true, repos: 3 })
            const section = top.item("reposSection")
            compare(section.headerText, "Signed in as octo")
            compare(section.footerText, "Click one to copy it onto this server. Private projects stay private.")
            compare(top.item("repoSearch").placeholderText, "Search your projects")
            verify(top.shown("repoRow2"))
            compare(top.item("repoName", top.item("repoRow0")).text, "p0")
            compare(top.item("repoDetail", top.item("repoRow0")).text, "me/p0")
            const described = top.item("repoDetail", top.item("repoRow1"))
            compare(described.text, "<b>not bold</b>")
            compare(described.textFormat, Text.PlainText)
            verify(!top.shown("reposEmpty"))

            top.typeInto("repoSearch", "zzz")
            tryVerify(() => top.shown("reposEmpty"))
            compare(top.item("reposEmpty").text, "Everything matching is already on this server.")

            top.show({ gh: true, signedIn: true, repos: 2, present: 2 })
            compare(top.item("reposEmpty").text, "Everything matching is already on this server.")
            top.show({ gh: true, signedIn: true, repos: 0 })
            compare(top.item("reposEmpty").text, "No projects found on your GitHub.")
        }

        function test_copyingDisablesTheFormButNotCancel() {
            top.show({ gh: true, signedIn: true, repos: 3 })
            top.click("repoRow0")
            compare(addProjectFixture.calls, ["cloneRepo me/p0"])
            verify(top.shown("workingRow"))
            compare(top.item("workingText").text, "Copying p0 to the server")
            verify(!top.item("addProjectForm").enabled)
            verify(!top.item("addFromAddress").enabled)
            verify(top.item("addProjectCancel").enabled)
            top.click("addProjectCancel")
            compare(addProjectFixture.dismissed, 1)
            // the copy goes on after "Cancel" and still reaches the host page
            addProjectFixture.answer()
            tryCompare(addProjectFixture, "added", ["/home/me/new"])
            compare(addProjectFixture.calls, ["cloneRepo me/p0", "dismiss", "refresh", "dismiss"])
        }

        function test_addressButtonAndFailure() {
            top.show({ gh: true, signedIn: false, fail: "could not clone: <b>half-way</b>" })
            verify(!top.item("addFromAddress").enabled)
            top.typeInto("addressField", "http://github.com/a/b")
            verify(!top.item("addFromAddress").enabled)
            top.typeInto("addressField", "HTTPS://github.com/a/b ")
            verify(top.item("addFromAddress").enabled)
            top.click("addFromAddress")
            compare(top.item("workingText").text, "Copying the project to the server")
            addProjectFixture.answer()
            tryVerify(() => top.shown("problemText"))
            compare(top.item("problemText").text, "could not clone: <b>half-way</b>")
            verify(!top.shown("workingRow"))
            verify(top.item("addProjectForm").enabled, "usable again")
            compare(addProjectFixture.calls, ["cloneURL HTTPS://github.com/a/b"])
            compare(addProjectFixture.added, [])
        }

        function test_startNewSectionsFootersAndHint() {
            top.show({ gh: true, signedIn: true, repos: 1 })
            top.click("mode-Start new")
            compare(top.sections("newSections"), ["nameSection", "gitHubToggles", "createSection"])
            verify(!top.shown("gitHubSections"))
            compare(top.item("nameField").placeholderText, "Name, for example my-new-app")
            compare(top.item("nameSection").footerText,
                    "Creates the folder on this server with a README and a list of things never to commit, such as password files.")
            verify(!top.shown("nameHint"), "an empty name has no hint")
            verify(!top.item("createProject").enabled)
            top.typeInto("nameField", ".hidden")
            verify(top.shown("nameHint"))
            compare(top.item("nameHint").text, "Letters, numbers, dashes, dots and underscores only.")
            compare(top.item("nameHint").color, Qt.color("orange"))
            verify(!top.item("createProject").enabled)
            top.typeInto("nameField", "my-app")
            verify(!top.shown("nameHint"))
            verify(top.item("createProject").enabled)

            // the toggles and their footer
            verify(top.item("onGitHubToggle").enabled)
            verify(top.shown("privateToggle"))
            compare(top.item("gitHubToggles").footerText, "Only you can see it on GitHub.")
            top.click("privateToggle")
            compare(top.item("gitHubToggles").footerText, "Anyone will be able to see it on GitHub.")
            top.click("onGitHubToggle")
            verify(!top.shown("privateToggle"))
            compare(top.item("gitHubToggles").footerText, "")
            verify(!top.shown("sectionFooter", top.item("gitHubToggles")))

            // switching keeps every field
            top.click("mode-From GitHub")
            top.click("mode-Start new")
            compare(top.item("nameField").text, "my-app")
            top.click("createProject")
            compare(top.item("workingText").text, "Creating my-app")
            addProjectFixture.answer()
            tryCompare(addProjectFixture, "dismissed", 1)
            compare(addProjectFixture.calls, ["newProject my-app none", "refresh", "dismiss"])
        }

        function test_notSignedInTurnsTheToggleOffAndANoteStays() {
            top.show({ gh: true, signedIn: false, note: "made it, but GitHub said no" })
            top.click("mode-Start new")
            verify(!top.item("onGitHubToggle").enabled)
            verify(!top.item("onGitHubToggle").checked)
            verify(!top.shown("privateToggle"))
            compare(top.item("gitHubToggles").footerText,
                    "Sign this server in to GitHub to turn this on. The project can be added to GitHub later.")
            top.typeInto("nameField", "a")
            top.click("createProject")
            addProjectFixture.answer()
            tryCompare(addProjectFixture, "added", ["/home/me/new"])
            compare(top.item("problemText").text, "made it, but GitHub said no")
            compare(addProjectFixture.dismissed, 0)
        }

        function test_signInClosesFirst() {
            top.show({ gh: true, signedIn: false })
            top.click("gitHubSignIn")
            compare(addProjectFixture.calls, ["dismiss", "signIn"])
        }
    }
}
