import QtQuick
import QtQuick.Controls
import QtTest
import Velmora.Health as Health

Item {
    id: top
    width: 700
    height: 600

    Component {
        id: sheetComponent
        Health.ForwardsSheet {}
    }

    TestCase {
        id: tc
        name: "ForwardsSheet"
        when: windowShown

        function item(name, from) { return findChild(from, name) }
        function shown(page, name) {
            const it = item(name, page)
            return it !== null && it.visible
        }
        function show(sheet) {
            const page = createTemporaryObject(sheetComponent, top, { sheet: sheet, width: 600, height: 500 })
            verify(page !== null)
            return page
        }
        function type(page, field, text) {
            const f = item(field, page)
            f.forceActiveFocus()
            f.selectAll()
            if (text === "")
                keyClick(Qt.Key_Backspace)
            else
                keyClick(Qt.Key_Delete)
            for (const c of text)
                keyClick(c)
            compare(f.text, text)
        }
        function rows(page) {
            const out = []
            for (let i = 0; ; ++i) {
                const r = item("forwardRow" + i, page)
                if (r === null)
                    return out
                out.push(item("forwardAddress", r).text + " " + item("forwardTarget", r).text)
            }
        }

        function test_layout_and_texts() {
            const page = show(forwards.make())
            compare(item("sheetTitle", page).text, "Port forwarding")
            compare(item("sheetDone", page).text, "Done")
            verify(page.implicitWidth >= 460 && page.implicitHeight >= 380)
            compare(item("portField", page).placeholderText, "Port on the server, for example 5432")
            compare(item("hostField", page).placeholderText, "Another machine it can reach (optional)")
            verify(item("hostField", page).inputMethodHints & Qt.ImhNoPredictiveText)
            compare(item("sectionFooter", item("openSection", page)).text,
                    "Only this device can use it. It closes when the connection does.")
            compare(item("openButton", page).text, "Open")
            verify(!item("openButton", page).enabled)
            verify(!shown(page, "forwardProblem"))
            verify(!shown(page, "openNowSection"))
        }

        // Which texts enable Open, and what Open then does with the range.
        function test_port_texts_data() {
            return [
                { tag: "empty", text: "", enabled: false },
                { tag: "leading space", text: " 80", enabled: false },
                { tag: "letter after digits", text: "80a", enabled: false },
                { tag: "plus", text: "+80", enabled: true, request: "127.0.0.1:80" },
                { tag: "zero", text: "0", enabled: true, problem: true },
                { tag: "above the range", text: "65536", enabled: true, problem: true },
                { tag: "negative", text: "-1", enabled: true, problem: true },
                { tag: "past 64 bits", text: "9223372036854775808", enabled: false },
            ]
        }
        function test_port_texts(data) {
            const sheet = forwards.make()
            const page = show(sheet)
            forwards.answerForward(5, 80)
            type(page, "portField", data.text)
            compare(item("openButton", page).enabled, data.enabled)
            if (!data.enabled)
                return
            mouseClick(item("openButton", page))
            if (data.problem) {
                verify(shown(page, "forwardProblem"))
                compare(item("forwardProblem", page).text, "Enter a port between 1 and 65535.")
                compare(item("forwardProblem", page).color, Qt.color("#d93025"))
                compare(item("portField", page).text, data.text)
                compare(forwards.requests(), [])
                compare(item("openButton", page).text, "Open")
            } else {
                tryCompare(item("portField", page), "text", "")
                compare(forwards.requests(), [data.request])
            }
        }

        function test_open_lists_the_forward_and_keeps_the_host() {
            const sheet = forwards.make()
            const page = show(sheet)
            const gate = forwards.lateForward(7, 5432)
            type(page, "portField", "5432")
            sheet.hostText = "\t db.lan  "
            compare(item("hostField", page).text, "\t db.lan  ")
            mouseClick(item("openButton", page))
            compare(item("openButton", page).text, "Opening")
            verify(!item("openButton", page).enabled)
            tryVerify(() => forwards.waiting(gate))
            forwards.open(gate)
            tryCompare(item("openButton", page), "text", "Open")
            compare(forwards.requests(), ["db.lan:5432"])
            compare(item("portField", page).text, "")
            compare(item("hostField", page).text, "\t db.lan  ")
            verify(shown(page, "openNowSection"))
            compare(item("sectionHeader", item("openNowSection", page)).text, "Open now")
            compare(rows(page), ["localhost:5432 to db.lan:5432"])
            compare(item("forwardAddress", item("forwardRow0", page)).font.family, "monospace")
        }

        function test_a_refused_forward_keeps_both_fields() {
            const sheet = forwards.make()
            const page = show(sheet)
            forwards.answerFailure("invalid port")
            type(page, "portField", "22")
            type(page, "hostField", "other")
            mouseClick(item("openButton", page))
            tryVerify(() => shown(page, "forwardProblem"))
            compare(item("forwardProblem", page).text, "invalid port")
            compare(item("portField", page).text, "22")
            compare(item("hostField", page).text, "other")
            verify(item("openButton", page).enabled)
            verify(!shown(page, "openNowSection"))
            // the next Open clears the problem
            forwards.answerForward(3, 2222)
            mouseClick(item("openButton", page))
            tryCompare(item("portField", page), "text", "")
            verify(!shown(page, "forwardProblem"))
        }

        function test_rows_copy_close_and_reopen() {
            const sheet = forwards.make()
            let page = show(sheet)
            forwards.answerForward(7, 5432)
            forwards.answerForward(8, 40001)
            type(page, "portField", "5432")
            mouseClick(item("openButton", page))
            tryCompare(item("portField", page), "text", "")
            type(page, "portField", "80")
            mouseClick(item("openButton", page))
            tryCompare(item("portField", page), "text", "")
            compare(rows(page), ["localhost:5432 to 127.0.0.1:5432", "localhost:40001 to 127.0.0.1:80"])

            forwards.setClipboard("something else")
            mouseClick(item("copyButton", item("forwardRow1", page)))
            compare(forwards.clipboard(), "localhost:40001")

            // the list is the link's: a sheet shown again has the same rows
            page.destroy()
            page = show(forwards.reopen())
            compare(rows(page), ["localhost:5432 to 127.0.0.1:5432", "localhost:40001 to 127.0.0.1:80"])

            mouseClick(item("closeButton", item("forwardRow0", page)))
            compare(forwards.closed(), [7])
            compare(rows(page), ["localhost:40001 to 127.0.0.1:80"])
            mouseClick(item("closeButton", item("forwardRow0", page)))
            compare(forwards.closed(), [7, 8])
            verify(!shown(page, "openNowSection"))
        }

        function test_a_drop_takes_the_rows_at_once() {
            const sheet = forwards.make()
            const page = show(sheet)
            forwards.answerForward(4, 3000)
            type(page, "portField", "3000")
            mouseClick(item("openButton", page))
            tryVerify(() => shown(page, "openNowSection"))
            forwards.drop()
            verify(!shown(page, "openNowSection"))
            compare(rows(page), [])
            compare(forwards.closed(), [4])
            // what a row pressed as the drop came in hands over: Copy copies what was
            // shown, Close finds nothing left to close
            forwards.setClipboard("")
            sheet.copy(3000)
            sheet.close(4)
            compare(forwards.clipboard(), "localhost:3000")
            compare(forwards.closed(), [4])
            compare(forwards.linkForwards(), 0)
        }

        function test_an_open_outlives_its_sheet() {
            const sheet = forwards.make()
            const page = show(sheet)
            const gate = forwards.lateForward(9, 8080)
            type(page, "portField", "8080")
            mouseClick(item("openButton", page))
            tryVerify(() => forwards.waiting(gate))
            page.destroy()
            forwards.open(gate)
            tryVerify(() => forwards.linkForwards() === 1)
            compare(forwards.closed(), [])
            const again = show(forwards.reopen())
            compare(rows(again), ["localhost:8080 to 127.0.0.1:8080"])
        }

        function test_this_computer_lists_the_entered_port_and_closes_nothing() {
            const sheet = forwards.makeLocal()
            const page = show(sheet)
            type(page, "portField", "22")
            mouseClick(item("openButton", page))
            tryCompare(item("portField", page), "text", "")
            type(page, "portField", "22")
            mouseClick(item("openButton", page))
            tryCompare(item("portField", page), "text", "")
            compare(rows(page), ["localhost:22 to 127.0.0.1:22", "localhost:22 to 127.0.0.1:22"])
            mouseClick(item("closeButton", item("forwardRow0", page)))
            compare(rows(page), [])
            compare(forwards.closed(), [])
        }
    }
}
