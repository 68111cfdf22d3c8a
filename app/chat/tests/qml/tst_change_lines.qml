import QtQuick
import QtTest
import Velmora.Chat

Item {
    id: root
    width: 300
    height: 400

    Component {
        id: countComponent
        DiffCount {}
    }
    Component {
        id: linesComponent
        ChangeLines { width: 200 }
    }

    TestCase {
        name: "ChangeLines"
        when: windowShown

        function test_counts_data() {
            return [
                { tag: "both", diff: "-a\n+b\n+c", added: "+2", removed: "\u22121" },
                { tag: "only added", diff: "+a\n+b", added: "+2", removed: "" },
                { tag: "none", diff: "a\n\nb", added: "", removed: "" },
                { tag: "empty", diff: "", added: "", removed: "" },
                { tag: "only a line feed", diff: "\n", added: "", removed: "" },
            ]
        }
        function test_counts(data) {
            const counts = createTemporaryObject(countComponent, root, { diff: data.diff })
            const added = findChild(counts, "diffAdded")
            const removed = findChild(counts, "diffRemoved")
            compare(added.visible ? added.text : "", data.added)
            compare(removed.visible ? removed.text : "", data.removed)
            compare(counts.spacing, 4)
            compare(added.color, Styles.green)
            compare(removed.color, Styles.red)
            compare(added.textFormat, Text.PlainText)
            // the added count comes first
            if (added.visible && removed.visible) verify(added.x < removed.x)
        }

        function rowsOf(block) {
            const out = []
            let bands = null
            for (let i = 0; i < block.children.length; ++i)
                if (block.children[i].z === -1) bands = block.children[i]
            for (let i = 0; i < bands.children.length; ++i)
                if (bands.children[i].objectName === "changeLine") out.push(bands.children[i])
            return out.sort((a, b) => a.y - b.y)
        }

        function test_rows_colours_and_empty_lines() {
            const block = createTemporaryObject(linesComponent, root, { diff: "-old\n\n+new\n\u2026 2 more lines" })
            const rows = rowsOf(block)
            compare(rows.length, 4)
            compare(rows[0].color, Styles.withAlpha(Styles.red, 0.16))
            compare(rows[1].color, Qt.rgba(0, 0, 0, 0))
            compare(rows[2].color, Styles.withAlpha(Styles.green, 0.16))
            compare(rows[3].color, Qt.rgba(0, 0, 0, 0))
            // an empty line is a blank row of normal height; rows follow each other
            verify(rows[1].height > 0)
            compare(rows[1].height, rows[0].height)
            for (let i = 1; i < rows.length; ++i) compare(rows[i].y, rows[i - 1].y + rows[i - 1].height)
            const text = findChild(block, "changeText")
            compare(text.text, "-old\n \n+new\n\u2026 2 more lines")
            compare(text.textFormat, TextEdit.PlainText)
            verify(text.readOnly)
            verify(text.selectByMouse)
            compare(text.x, 6)
            compare(block.implicitHeight, text.contentHeight)
            // the first and last bands round the block's corners; the ones between are square
            compare(rows[0].children[0].radius, 6)
            compare(rows[1].children[0].radius, 0)
            compare(rows[3].children[0].radius, 6)
            verify(rows[0].clip)
            compare(rows[0].children[0].y, 0)
            compare(rows[3].children[0].y, -6)
        }

        function test_long_lines_scroll_sideways_and_markup_is_text() {
            const wide = "+<b>x</b>" + "y".repeat(2000)
            const block = createTemporaryObject(linesComponent, root, { diff: wide + "\n-z" })
            const text = findChild(block, "changeText")
            compare(text.lineCount, 2)
            verify(block.contentWidth > block.width)
            const rows = rowsOf(block)
            // the bands span the block while the text scrolls under them
            compare(rows[0].width, block.width)
            compare(rows[1].width, block.width)
            block.contentX = 300
            compare(rows[0].x, 0)
            compare(rows[0].mapToItem(block, 0, 0).x, 0)
            verify(text.text.startsWith("+<b>x</b>"))
        }
    }
}
