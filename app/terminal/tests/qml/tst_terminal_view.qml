import QtQuick
import QtTest
import Velmora.Terminal 1.0

Item {
    id: root
    width: 400
    height: 200

    TerminalView {
        id: term
        width: 300
        height: 150
        font.family: "DejaVu Sans Mono"
        font.pixelSize: 14
        foregroundColor: "#c0c0c0"
        backgroundColor: "#101820"
        caretColor: "#ff8000"
    }

    SignalSpy { id: sizeSpy; target: term; signalName: "gridSizeChanged" }
    SignalSpy { id: bytesSpy; target: term; signalName: "bytesFromUser" }

    TestCase {
        name: "TerminalView"
        when: windowShown

        function test_grid_follows_the_item_size() {
            const cols = term.columns
            const rows = term.rows
            verify(cols > 10 && rows > 3)
            sizeSpy.clear()
            term.width = term.width / 2
            compare(sizeSpy.count, 1)
            compare(sizeSpy.signalArguments[0][0], term.columns)
            compare(sizeSpy.signalArguments[0][1], rows)
            verify(term.columns < cols)
            term.width = 0
            term.height = 0
            compare(sizeSpy.count, 1)
            verify(term.columns > 0 && term.rows > 0)
            term.width = 300
            term.height = 150
            compare(term.columns, cols)
            compare(term.rows, rows)
        }

        function test_fixture_colours_in_the_image() {
            term.feed(fixtures.read("screen.vt"))
            term.forceActiveFocus()
            waitForRendering(term)
            const img = grabImage(term)
            const cellW = term.cellSize.width
            const cellH = term.cellSize.height
            function at(row, col) { return img.pixel(col * cellW + 1, row * cellH + 1) }
            verify(Qt.colorEqual(at(2, 0), Qt.rgba(0, 0, 224 / 255, 1)), "blue background " + at(2, 0))
            verify(Qt.colorEqual(at(2, 2), Qt.rgba(1 / 255, 2 / 255, 3 / 255, 1)), "RGB background " + at(2, 2))
            verify(Qt.colorEqual(at(1, 0), "#101820"), "default background " + at(1, 0))
        }

        function test_keys_become_bytes() {
            term.forceActiveFocus()
            bytesSpy.clear()
            keyClick(Qt.Key_A)
            keyClick(Qt.Key_Up)
            // one report per key; the exact bytes are checked in terminal_view_gui_test
            compare(bytesSpy.count, 2)
        }
    }
}
