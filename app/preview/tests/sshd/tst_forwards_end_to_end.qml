import QtQuick
import QtQuick.Controls
import QtTest
import Velmora.Health as Health
import Velmora.Preview as Preview

Item {
    id: top
    width: 900
    height: 700

    Component {
        id: forwardsComponent
        Health.ForwardsSheet {}
    }
    Component {
        id: previewComponent
        Preview.PreviewSheet {}
    }

    TestCase {
        id: tc
        name: "ForwardsEndToEnd"
        when: windowShown

        function initTestCase() {
            compare(e2e.start(), "")
        }
        function cleanup() {
            e2e.release()
        }
        function item(name, from) { return findChild(from, name) }
        function type(field, text) {
            field.forceActiveFocus()
            field.selectAll()
            keyClick(Qt.Key_Delete)
            for (const c of text)
                keyClick(c)
            compare(field.text, text)
        }
        // the local port a row or an address names
        function portOf(text) { return parseInt(text.replace(/^.*:/, "").replace("/", "")) }

        function test_an_echo_service_round_trips_until_the_row_is_closed() {
            const page = createTemporaryObject(forwardsComponent, top, { sheet: e2e.forwardsSheet(), width: 600, height: 500 })
            type(item("portField", page), String(e2e.echoPort))
            mouseClick(item("openButton", page))
            tryVerify(() => item("forwardRow0", page) !== null, 30000)
            const row = item("forwardRow0", page)
            compare(item("forwardTarget", row).text, "to 127.0.0.1:" + e2e.echoPort)
            const local = portOf(item("forwardAddress", row).text)
            // the service holds its own port on this machine: the core took another
            verify(local !== e2e.echoPort)
            compare(e2e.echo(local, "ping through the server"), "ping through the server")
            mouseClick(item("closeButton", row))
            verify(e2e.refuses(local))
            compare(e2e.echo(e2e.echoPort, "still there"), "still there")
        }

        function test_a_drop_ends_the_links_forwards() {
            const page = createTemporaryObject(forwardsComponent, top, { sheet: e2e.forwardsSheet(), width: 600, height: 500 })
            type(item("portField", page), String(e2e.echoPort))
            mouseClick(item("openButton", page))
            tryVerify(() => item("forwardRow0", page) !== null, 30000)
            const local = portOf(item("forwardAddress", item("forwardRow0", page)).text)
            compare(e2e.echo(local, "a"), "a")
            e2e.drop()
            verify(item("forwardRow0", page) === null)
            verify(e2e.refuses(local))
        }

        function test_the_preview_shows_the_servers_page_and_leaves_no_listener() {
            if (e2e.skipReason !== "")
                skip(e2e.skipReason)
            const page = createTemporaryObject(previewComponent, top, { sheet: e2e.previewSheet(), width: 800, height: 600 })
            const field = item("previewPort", page)
            type(field, String(e2e.httpPort))
            // two Opens before the first answers: only the one shown keeps a listener
            mouseClick(item("previewOpen", page))
            mouseClick(item("previewOpen", page))
            tryVerify(() => item("webView", page) !== null, 30000)
            const web = item("webView", page)
            tryCompare(web, "title", "Preview over SSH", 30000)
            const local = portOf(web.url.toString())
            verify(local !== e2e.httpPort)
            // the page is outside content: a permission it asks for is refused; its own
            // http links are followed
            web.runJavaScript("Notification.requestPermission().then(p => document.title = 'notifications ' + p)")
            tryCompare(web, "title", "notifications denied", 30000)
            web.runJavaScript("location.href = '/second.html'")
            tryCompare(web, "title", "Second page", 30000)
            compare(web.url.toString(), "http://127.0.0.1:" + local + "/second.html")
            verify(!e2e.refuses(local))
            // a missing page is the site's own answer, shown as it is
            web.runJavaScript("location.href = '/missing.html'")
            tryCompare(web, "title", "Error response", 30000)
            verify(!item("pageNotLoaded", page).visible)
            page.destroy()
            tryVerify(() => e2e.refuses(local))
        }

        function test_a_port_where_nothing_listens_says_so_instead_of_a_blank_or_engine_page() {
            if (e2e.skipReason !== "")
                skip(e2e.skipReason)
            const page = createTemporaryObject(previewComponent, top, { sheet: e2e.previewSheet(), width: 800, height: 600 })
            const port = e2e.freePort()
            type(item("previewPort", page), String(port))
            mouseClick(item("previewOpen", page))
            tryVerify(() => item("webView", page) !== null, 30000)
            const cover = item("pageNotLoaded", page)
            tryVerify(() => cover.visible, 30000)
            compare(item("emptyTitle", cover).text, "The page did not load")
            compare(item("emptyDescription", cover).text,
                    "Nothing answered on port " + port + " on the server. Start your site there, then choose Reload.")
            const web = item("webView", page)
            compare(web.settings.errorPageEnabled, false)

            // the site starts: Reload shows it
            const site = e2e.serveOn(port)
            verify(site)
            mouseClick(item("reloadButton", page))
            tryCompare(web, "title", "Preview over SSH", 30000)
            verify(!cover.visible)

            // the connection goes: the forward went with it
            e2e.drop()
            mouseClick(item("reloadButton", page))
            tryVerify(() => cover.visible, 30000)
            compare(item("emptyDescription", cover).text,
                    "The connection to the server ended, so the page could not load. Choose Open to connect again.")
            mouseClick(item("previewOpen", page))
            tryVerify(() => item("webView", page) !== null && item("webView", page) !== web, 30000)
            tryCompare(item("webView", page), "title", "Preview over SSH", 30000)
            verify(!cover.visible)
            e2e.stopServing()
        }
    }
}
