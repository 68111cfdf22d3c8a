import QtQuick
import QtQuick.Controls
import QtTest
import Velmora.Preview as Preview

Item {
    id: top
    width: 900
    height: 700

    Component {
        id: sheetComponent
        Preview.PreviewSheet { pageView: standIn }
    }
    // stands in for the web page: what it was given, and how often its token moved
    Component {
        id: standIn
        Item {
            objectName: "standIn"
            property url url
            property int reloadToken: 0
            property int reloads: 0
            onReloadTokenChanged: reloads++
            signal failed()
            signal loaded()
        }
    }

    TestCase {
        id: tc
        name: "PreviewSheet"
        when: windowShown

        function item(name, from) { return findChild(from, name) }
        function shown(page, name) {
            const it = item(name, page)
            return it !== null && it.visible
        }
        function show(sheet) {
            const page = createTemporaryObject(sheetComponent, top, { sheet: sheet, width: 800, height: 600 })
            verify(page !== null)
            return page
        }
        function type(page, text) {
            const f = item("previewPort", page)
            f.forceActiveFocus()
            f.selectAll()
            keyClick(Qt.Key_Delete)
            for (const c of text)
                keyClick(c)
            compare(f.text, text)
        }
        // the page the content shows, or null
        function shownPage(page) {
            const it = item("previewContent", page).item
            return it && it.objectName === "standIn" ? it : null
        }
        function nothingOpen(page) {
            return shown(page, "nothingOpen") && item("previewContent", page).item.objectName !== "standIn"
        }

        function test_first_opening() {
            const page = show(preview.make())
            compare(item("sheetTitle", page).text, "Preview")
            compare(item("sheetDone", page).text, "Done")
            verify(page.implicitWidth >= 760 && page.implicitHeight >= 560)
            compare(item("portLabel", page).text, "Port on the host")
            compare(item("previewPort", page).text, "3000")
            compare(item("previewPort", page).placeholderText, "3000")
            compare(item("previewPort", page).width, 90)
            compare(item("previewOpen", page).text, "Open")
            verify(item("previewOpen", page).enabled)
            verify(!shown(page, "reloadButton"))
            verify(!shown(page, "previewProblem"))
            verify(nothingOpen(page))
            compare(item("emptyTitle", page).text, "Nothing open")
            compare(item("emptySymbol", page).name, "globe")
            compare(item("emptyDescription", page).text, "Enter the port your site is running on and choose Open.")
        }

        function test_open_shows_the_page_and_reload_raises_the_token() {
            const page = show(preview.make())
            preview.answerForward(5, 3000)
            mouseClick(item("previewOpen", page))
            tryVerify(() => shownPage(page) !== null)
            compare(preview.requests(), ["127.0.0.1:3000"])
            const web = shownPage(page)
            compare(web.url.toString(), "http://127.0.0.1:3000/")
            const reload = item("reloadButton", page)
            verify(reload.visible)
            compare(reload.symbol, "arrow.clockwise")
            compare(reload.Accessible.name, "Reload")
            mouseClick(reload)
            mouseClick(reload)
            compare(web.reloadToken, 2)
            compare(web.reloads, 2)

            // a bad port leaves the page as it is
            type(page, "65536")
            mouseClick(item("previewOpen", page))
            compare(item("previewProblem", page).text, "Enter a port between 1 and 65535.")
            compare(item("previewProblem", page).color, Qt.color("#d93025"))
            compare(shownPage(page), web)
            compare(preview.closed(), [])

            // the next port: the old forward closes, "Nothing open", then a new page
            type(page, "5173")
            const gate = preview.lateForward(6, 40000)
            mouseClick(item("previewOpen", page))
            verify(!shown(page, "previewProblem"))
            compare(preview.closed(), [5])
            verify(nothingOpen(page))
            verify(!shown(page, "reloadButton"))
            tryVerify(() => preview.waiting(gate))
            preview.open(gate)
            tryVerify(() => shownPage(page) !== null)
            compare(shownPage(page).url.toString(), "http://127.0.0.1:40000/")
            compare(preview.requests(), ["127.0.0.1:3000", "127.0.0.1:5173"])
        }

        function test_every_edit_is_stored_and_closing_closes_the_forward() {
            const sheet = preview.make()
            let page = show(sheet)
            type(page, "8080")
            compare(preview.storedPort(), "8080")
            preview.answerForward(9, 8080)
            mouseClick(item("previewOpen", page))
            tryVerify(() => shownPage(page) !== null)
            page.destroy()
            tryVerify(() => preview.closed().length === 1)
            compare(preview.closed(), [9])
            page = show(preview.reopen())
            compare(item("previewPort", page).text, "8080")
            verify(nothingOpen(page))
        }

        function test_a_stored_text_that_is_no_port_is_shown_and_answered() {
            const sheet = preview.make()
            const longText = "1".repeat(300)
            for (const text of ["web", longText]) {
                preview.store(text)
                const page = show(preview.reopen())
                compare(item("previewPort", page).text, text)
                mouseClick(item("previewOpen", page))
                compare(item("previewProblem", page).text, "Enter a port between 1 and 65535.")
                page.destroy()
            }
            compare(preview.requests(), [])
        }

        function test_a_failure_shows_in_red_with_nothing_open() {
            const page = show(preview.make())
            preview.answerFailure("invalid port")
            mouseClick(item("previewOpen", page))
            tryVerify(() => shown(page, "previewProblem"))
            compare(item("previewProblem", page).text, "invalid port")
            verify(nothingOpen(page))
            verify(item("previewOpen", page).enabled)
        }

        function test_a_page_that_gets_no_answer_is_covered_by_a_sentence_until_it_loads() {
            const page = show(preview.make())
            type(page, "5173")
            preview.answerForward(7, 40001)
            mouseClick(item("previewOpen", page))
            tryVerify(() => shownPage(page) !== null)
            const web = shownPage(page)
            verify(!shown(page, "pageNotLoaded"))

            web.failed()
            verify(shown(page, "pageNotLoaded"))
            const cover = item("pageNotLoaded", page)
            compare(item("emptyTitle", cover).text, "The page did not load")
            compare(item("emptyDescription", cover).text,
                    "Nothing answered on port 5173 on the server. Start your site there, then choose Reload.")
            compare(item("emptyDescription", cover).textFormat, Text.PlainText)
            // the page stays beneath, to be reloaded
            compare(shownPage(page), web)
            mouseClick(item("reloadButton", page))
            compare(web.reloads, 1)
            verify(!shown(page, "pageNotLoaded"))
            web.failed()
            verify(shown(page, "pageNotLoaded"))
            web.loaded()
            verify(!shown(page, "pageNotLoaded"))

            // the forward ended with its connection
            preview.drop()
            web.failed()
            compare(item("emptyDescription", cover).text,
                    "The connection to the server ended, so the page could not load. Choose Open to connect again.")
            preview.answerForward(8, 40002)
            mouseClick(item("previewOpen", page))
            verify(!shown(page, "pageNotLoaded"))
            tryVerify(() => shownPage(page) !== null && shownPage(page) !== web)
            verify(!shown(page, "pageNotLoaded"))
        }

        function test_a_drop_keeps_the_page_and_open_works_again() {
            const page = show(preview.make())
            preview.answerForward(3, 3000)
            mouseClick(item("previewOpen", page))
            tryVerify(() => shownPage(page) !== null)
            const web = shownPage(page)
            preview.drop()
            compare(shownPage(page), web)
            verify(shown(page, "reloadButton"))
            preview.answerForward(4, 3000)
            mouseClick(item("previewOpen", page))
            tryVerify(() => shownPage(page) !== null && shownPage(page) !== web)
            compare(preview.closed(), [3])
        }

        function test_a_second_open_before_the_first_answers() {
            const page = show(preview.make())
            const first = preview.lateForward(7, 3000)
            preview.answerForward(8, 3001)
            mouseClick(item("previewOpen", page))
            tryVerify(() => preview.waiting(first))
            mouseClick(item("previewOpen", page))
            tryVerify(() => shownPage(page) !== null)
            compare(shownPage(page).url.toString(), "http://127.0.0.1:3001/")
            preview.open(first)
            tryVerify(() => preview.closed().length === 1)
            compare(preview.closed(), [7])
            compare(shownPage(page).url.toString(), "http://127.0.0.1:3001/")
        }
    }
}
