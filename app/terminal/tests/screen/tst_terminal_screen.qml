import QtQuick
import QtTest

Item {
    id: root
    width: 800
    height: 520

    TestCase {
        name: "TerminalScreen"
        when: windowShown

        property var screen: null

        function show(model, size) {
            const component = Qt.createComponent(screenUrl)
            verify(component.status === Component.Ready, component.errorString())
            const w = size ? size.width : root.width
            const h = size ? size.height : root.height
            screen = createTemporaryObject(component, root, { model: model, width: w, height: h })
            verify(screen !== null)
            tryVerify(() => screen.surfaceReady, 30000)
            return screen
        }

        function item(name) {
            const found = findChild(screen, name)
            verify(found !== null, "no " + name)
            return found
        }

        function view() { return item("terminal").view }

        // The visible texts of the card, or [] when none shows.
        function cardTexts() {
            const card = item("card")
            if (!card.visible)
                return []
            const out = []
            for (const n of ["cardTitle", "cardMessage", "tryAgain", "reconnect"]) {
                const c = item(n)
                if (c.visible)
                    out.push(c.text)
            }
            return out
        }

        function screenText() {
            const v = view()
            let all = ""
            for (let r = 0; r < v.rows; ++r)
                all += v.rowText(r) + "\n"
            return all
        }

        function typeExit() {
            view().forceActiveFocus()
            for (const k of ["e", "x", "i", "t"])
                keyClick(k)
            keyClick(Qt.Key_Return)
        }

        function init() {
            terminals.fail("")
            terminals.hold(false)
        }

        function cleanup() {
            screen = null
            terminals.release()
        }

        function test_first_show_makes_the_view_and_starts_an_idle_model() {
            const m = terminals.make({ command: "sleep 600", title: "Build <b>box</b>" })
            compare(m.stateName, "idle")
            const attempts = terminals.attempts
            show(m)
            compare(screen.title, "Build <b>box</b>")
            tryCompare(m, "stateName", "connected", 30000)
            compare(terminals.attempts, attempts + 1)
            compare(cardTexts(), [])
            compare(item("resultBar").visible, false)
            compare(item("terminal").parent.opacity, 1.0)
            compare(view().width, root.width - 12)
            compare(view().height, root.height - 4)
        }

        function test_output_before_the_first_show_and_a_reopened_page_keep_one_view() {
            const m = terminals.make({ command: "echo early; read x; echo typed $x; sleep 600" })
            m.start()
            tryCompare(m, "stateName", "connected", 30000)
            tryVerify(() => terminals.pendingBytes() > 0, 30000)
            verify(!m.surface.hasView)
            show(m)
            tryVerify(() => screenText().indexOf("early") >= 0, 30000, screenText())
            const first = view()
            // keystrokes go from the view to the shell
            first.forceActiveFocus()
            keyClick("o")
            keyClick("k")
            keyClick(Qt.Key_Return)
            tryVerify(() => screenText().indexOf("typed ok") >= 0, 30000, screenText())

            screen.destroy()
            wait(0)
            const attempts = terminals.attempts
            show(m)
            compare(view(), first)
            verify(screenText().indexOf("typed ok") >= 0)
            compare(terminals.attempts, attempts)
        }

        function test_cards_by_state() {
            // connecting
            terminals.hold(true)
            let m = terminals.make({})
            show(m)
            tryCompare(m, "stateName", "connecting", 30000)
            compare(cardTexts(), ["Connecting"])
            verify(item("busy").visible)
            compare(item("terminal").parent.opacity, 0.25)

            // failed, then "Try again" starts a new attempt
            terminals.fail("trust")
            terminals.hold(false)
            tryCompare(m, "stateName", "failed", 30000)
            compare(cardTexts(), ["Could not connect", "Confirm this host's identity first.", "Try again"])
            compare(item("cardMessage").textFormat, Text.PlainText)
            verify(!item("busy").visible)
            compare(item("terminal").parent.opacity, 0.25)
            terminals.fail("")
            mouseClick(item("tryAgain"))
            tryCompare(m, "stateName", "connected", 30000)
            compare(cardTexts(), [])

            // an ordinary shell that ends: "Reconnect" over dimmed output
            typeExit()
            tryCompare(m, "stateText", "Session ended", 30000)
            compare(cardTexts(), ["Session ended", "Reconnect"])
            compare(item("cardTitle").textFormat, Text.PlainText)
            compare(item("terminal").parent.opacity, 0.25)
            compare(item("resultBar").visible, false)
            mouseClick(item("reconnect"))
            tryCompare(m, "stateName", "connected", 30000)
        }

        function test_lost_connection_reconnects_and_the_app_becoming_active_starts_over() {
            const m = terminals.make({})
            show(m)
            tryCompare(m, "stateName", "connected", 30000)
            terminals.becomeActive()  // connected: nothing
            const connectedAttempts = terminals.attempts

            terminals.fail("lost")
            terminals.loseConnection()
            tryCompare(m, "stateText", "Reconnecting", 30000)
            compare(cardTexts(), ["Reconnecting"])
            verify(item("busy").visible)
            compare(item("terminal").parent.opacity, 0.25)
            compare(terminals.attempts, connectedAttempts)

            // ten retries, then it gives up
            for (let i = 0; i < 12 && m.stateText !== "Connection lost"; ++i) {
                terminals.advance(30000)
                wait(10)
            }
            compare(m.stateText, "Connection lost")
            compare(terminals.attempts, connectedAttempts + 10)
            compare(cardTexts(), ["Connection lost", "Reconnect"])

            terminals.fail("")
            terminals.becomeActive()
            tryCompare(m, "stateName", "connected", 30000)
            compare(terminals.attempts, connectedAttempts + 11)
            compare(cardTexts(), [])

            // a shell that the user ended is not a lost one
            typeExit()
            tryCompare(m, "stateText", "Session ended", 30000)
            terminals.becomeActive()
            wait(50)
            compare(m.stateText, "Session ended")
        }

        function test_result_bar_of_a_finished_command_data() {
            return [
                { tag: "finished", command: "exit 0", text: "Finished",
                  svg: "qrc:/velmora/terminal/icons/ok.svg", green: true },
                { tag: "error", command: "exit 3", text: "Stopped with an error (code 3)",
                  svg: "qrc:/velmora/terminal/icons/warning.svg", green: false },
            ]
        }

        function test_result_bar_of_a_finished_command(data) {
            const m = terminals.make({ command: data.command })
            show(m)
            tryCompare(m, "stateText", data.text, 30000)
            compare(cardTexts(), [])
            compare(item("terminal").parent.opacity, 1.0)
            verify(item("resultBar").visible)
            compare(item("resultText").text, data.text)
            compare(item("resultText").textFormat, Text.PlainText)
            compare(item("resultIcon").name, "")
            compare(item("resultBar").iconSource, data.svg)
            verify(item("resultIcon").visible)
            verify(item("resultIcon").status !== Image.Error)
            const c = item("resultText").color
            verify(data.green ? (c.g > c.r && c.g > c.b) : (c.r > c.g && c.g > c.b), c.toString())

            const attempts = terminals.attempts
            mouseClick(item("runAgain"))
            tryCompare(terminals, "attempts", attempts + 1, 30000)
            tryCompare(m, "stateText", data.text, 30000)
        }

        function test_font_and_theme_follow_the_settings_live() {
            const s = terminals.settings
            s.terminalFontSize = 13
            s.terminalFont = "System"
            s.terminalTheme = "default"
            const m = terminals.make({ command: "sleep 600" })
            show(m)
            compare(view().font.pixelSize, 13)
            compare(screen.color.toString(), "#000000")
            s.terminalFontSize = 20
            tryVerify(() => view().font.pixelSize === 20, 30000)
            s.terminalFontSize = 0
            tryVerify(() => view().font.pixelSize === 13, 30000)
            s.terminalFontSize = 9
            tryVerify(() => view().font.pixelSize === 9, 30000)
            const family = view().font.family
            s.terminalFont = "No Such Mono"
            wait(0)
            compare(view().font.family, family)
            compare(view().font.pixelSize, 9)
            view().foregroundColor = "red"
            s.terminalTheme = "no-such-theme"
            tryVerify(() => view().foregroundColor.toString() === "#e6e6e6", 30000)
            compare(view().caretColor.toString(), "#e6e6e6")
            compare(screen.color.toString(), "#000000")
            terminals.storeRaw("terminalFontSize", "lots")
            m.surface.applyFont()
            compare(view().font.pixelSize, 13)
        }

        function test_only_https_links_open() {
            const m = terminals.make({ command: "sleep 600" })
            show(m)
            const before = terminals.opened.length
            for (const link of ["https://example.com/x", "HTTPS://EXAMPLE.COM/y", "http://example.com/",
                                "file:///etc/passwd", "ssh://host", "no url here"])
                view().linkRequested(link)
            compare(terminals.opened.slice(before), ["https://example.com/x", "https://example.com/y"])
        }

        function test_a_zero_size_page_and_a_released_model() {
            const m = terminals.make({ command: "sleep 600" })
            show(m, { width: 0, height: 0 })
            tryCompare(m, "stateName", "connected", 30000)
            verify(view().columns > 0 && view().rows > 0)
            screen.width = 300
            screen.height = 200
            const v = view()
            // reports still queued when the model goes are dropped
            v.bytesFromUser("late")
            v.width = 200
            terminals.release()
            wait(50)
            compare(screen.model, null)
            compare(cardTexts(), [])
        }
    }
}
