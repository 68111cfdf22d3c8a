import QtQuick
import QtTest
import Velmora.Chat
import Velmora.Conversation

Item {
    id: root
    width: 1200
    height: 600

    property var picked: []

    Component {
        id: listComponent
        SuggestionList { width: root.width; pick: (text) => root.picked.push(text) }
    }

    TestCase {
        name: "SuggestionList"
        when: windowShown

        function init() { root.picked = [] }

        function entriesOf(list) {
            const repeater = findChild(list, "suggestionRows")
            const out = []
            for (let i = 0; i < repeater.count; ++i) out.push(repeater.itemAt(i))
            return out
        }

        function test_rows_dividers_and_pick_data() {
            return [
                { tag: "none", rows: [], dividers: [] },
                { tag: "one", rows: [{ text: "/review", detail: "Look it over" }], dividers: [false] },
                { tag: "three", rows: [{ text: "a", detail: "" }, { text: "b", detail: "" }, { text: "c", detail: "" }],
                  dividers: [true, true, false] },
                // two commands of one name from different places: every row but the last keeps its divider
                { tag: "texts repeat", rows: [{ text: "/init", detail: "Project" }, { text: "/init", detail: "Personal" },
                                              { text: "/review", detail: "" }, { text: "/review", detail: "Plugin" }],
                  dividers: [true, true, true, false] },
            ]
        }
        function test_rows_dividers_and_pick(data) {
            const list = createTemporaryObject(listComponent, root, { rows: data.rows })
            const entries = entriesOf(list)
            compare(entries.length, data.rows.length)
            compare(entries.map((e) => findChild(e, "suggestionDivider").visible), data.dividers)
            for (let i = 0; i < entries.length; ++i) {
                const divider = findChild(entries[i], "suggestionDivider")
                compare(divider.x, 12)
                compare(divider.width, entries[i].width - 12)
                mouseClick(findChild(entries[i], "suggestionRow"))
            }
            compare(root.picked, data.rows.map((r) => r.text))
        }

        function test_row_text_and_detail() {
            const longPath = "src/" + "deep/".repeat(80) + "main.cpp"
            const list = createTemporaryObject(listComponent, root, {
                rows: [{ text: "/review", detail: "Look <b>it</b> over" }, { text: longPath, detail: "x".repeat(400) },
                       { text: "<i>plain</i>", detail: "" }] })
            const entries = entriesOf(list)
            const text = findChild(entries[0], "suggestionText")
            const detail = findChild(entries[0], "suggestionDetail")
            compare(text.text, "/review")
            compare(text.textFormat, Text.PlainText)
            compare(text.maximumLineCount, 1)
            compare(text.elide, Text.ElideMiddle)
            compare(text.font.family, ChatLook.fontForDesign("mono", Styles.callout / 13).family)
            compare(detail.visible, true)
            compare(detail.text, "Look <b>it</b> over")
            compare(detail.textFormat, Text.PlainText)
            compare(detail.font.pointSize, Styles.caption)
            compare(String(detail.color), String(Styles.secondary))  // as 8-bit channels
            compare(detail.elide, Text.ElideRight)
            compare(detail.maximumLineCount, 1)

            // a long path loses its middle, a long detail its end, both on one line
            const row = findChild(entries[1], "suggestionRow")
            const longText = findChild(entries[1], "suggestionText")
            const longDetail = findChild(entries[1], "suggestionDetail")
            verify(longText.truncated)
            verify(longDetail.truncated)
            verify(longText.width + longDetail.width <= row.width - 24)
            compare(row.height, findChild(entries[0], "suggestionRow").height)

            // an empty detail: the text alone
            compare(findChild(entries[2], "suggestionDetail").visible, false)
            compare(findChild(entries[2], "suggestionText").text, "<i>plain</i>")

            // the whole padded row takes clicks
            const first = findChild(entries[0], "suggestionRow")
            compare(first.leftPadding, 12)
            compare(first.rightPadding, 12)
            compare(first.topPadding, 8)
            compare(first.bottomPadding, 8)
            mouseClick(first, 2, 2)
            mouseClick(first, first.width - 2, first.height - 2)
            compare(root.picked, ["/review", "/review"])
        }

        // A short name is never cut for its detail: the detail gives way, at any width.
        function test_short_name_keeps_its_room_data() {
            return [
                { tag: "wide column", width: 1200 },
                { tag: "narrow column", width: 400 },
                { tag: "very narrow column", width: 200 },
            ]
        }
        function test_short_name_keeps_its_room(data) {
            const list = createTemporaryObject(listComponent, root, {
                rows: [{ text: "/remap", detail: "Rebind keys for this project and every other one ".repeat(6) },
                       { text: "/resume", detail: "" }] })
            list.width = data.width
            const entries = entriesOf(list)
            const row = findChild(entries[0], "suggestionRow")
            const name = findChild(entries[0], "suggestionText")
            const detail = findChild(entries[0], "suggestionDetail")
            // once laid out at the new width
            tryVerify(() => name.width + detail.width <= row.availableWidth, 2000,
                      [name.width, detail.width, row.availableWidth].join(" "))
            verify(name.width >= name.implicitWidth - 0.5, name.width + " of " + name.implicitWidth)
            verify(!name.truncated)
            verify(detail.truncated)
            verify(!findChild(entries[1], "suggestionText").truncated)
        }

        // A short detail beside a short name: neither is cut while the row has room.
        function test_short_texts_are_never_cut() {
            const list = createTemporaryObject(listComponent, root, {
                rows: [{ text: "/reload-skills", detail: "Personal" }, { text: "/review", detail: "Project" }] })
            list.width = 540
            for (const e of entriesOf(list)) {
                const name = findChild(e, "suggestionText")
                const detail = findChild(e, "suggestionDetail")
                tryVerify(() => detail.width >= detail.implicitWidth - 0.5, 2000, detail.text + " " + detail.width)
                verify(!name.truncated && !detail.truncated, name.text)
            }
        }

        function test_card_width_and_place_data() {
            return [
                { tag: "wide column", width: 1200, card: 736, x: 232 },
                { tag: "exactly 760", width: 760, card: 736, x: 12 },
                { tag: "narrow column", width: 400, card: 376, x: 12 },
            ]
        }
        function test_card_width_and_place(data) {
            const list = createTemporaryObject(listComponent, root, { rows: [{ text: "a", detail: "" }] })
            list.width = data.width
            const card = findChild(list, "suggestionCard")
            compare(card.width, data.card)
            compare(card.x, data.x)
            compare(card.radius, 12)
            compare(card.color, Styles.regularMaterial)
            compare(card.color.a, 1)
            compare(list.height, card.height)
        }
    }
}
