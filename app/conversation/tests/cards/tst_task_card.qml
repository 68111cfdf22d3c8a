import QtQuick
import QtQuick.Controls
import QtTest
import Velmora.Chat
import Velmora.Conversation

Item {
    id: root
    width: 1000
    height: 900

    TestCase {
        name: "TaskCard"
        when: windowShown

        Component {
            id: cardComponent
            TaskCard { width: root.width }
        }

        function tasks(states, activeForms) {
            return states.map((s, i) => ({id: String(i + 1), subject: "Task " + (i + 1), status: s,
                                          activeForm: activeForms ? activeForms[i] : undefined}))
        }
        function make(list) {
            const c = createTemporaryObject(cardComponent, root, {tasks: list})
            verify(c)
            return c
        }
        function visibleChildren(item, objectName) {
            let out = []
            for (let i = 0; i < item.children.length; ++i) {
                const c = item.children[i]
                if (!c.visible) continue
                if (c.objectName === objectName) out.push(c)
                out = out.concat(visibleChildren(c, objectName))
            }
            return out
        }
        function rowTexts(c) {
            const area = findChild(c, "taskRowsArea")
            return area.visible ? visibleChildren(area, "taskText").map((t) => t.text) : []
        }
        function header(c) {
            const subject = findChild(c, "workingSubject")
            return {mark: findChild(c, "allDoneMark").visible, count: findChild(c, "taskCount").text,
                    working: subject.visible ? subject.text : "", rotation: findChild(c, "taskChevron").rotation}
        }

        function test_header_and_fold_data() {
            return [
                {tag: "none done", tasks: tasks(["pending", "pending", "pending"]),
                 header: {mark: false, count: "0 of 3 done", working: "", rotation: 0}, rows: 3},
                {tag: "all done", tasks: tasks(["done", "done", "done"]),
                 header: {mark: true, count: "All 3 done", working: "", rotation: -90}, rows: 0},
                {tag: "empty", tasks: [], header: {mark: true, count: "All 0 done", working: "", rotation: -90}, rows: 0},
                {tag: "one of three", tasks: tasks(["done", "working", "pending"]),
                 header: {mark: false, count: "1 of 3 done", working: "", rotation: 0}, rows: 3},
            ]
        }
        function test_header_and_fold(data) {
            const c = make(data.tasks)
            compare(header(c), data.header)
            compare(rowTexts(c).length, data.rows)
            verify(Qt.colorEqual(findChild(c, "allDoneMark").color, Styles.green))
        }

        function test_a_click_unfolds_a_finished_list_for_good() {
            const c = make(tasks(["done", "done", "done"]))
            mouseClick(findChild(c, "taskHeader"))
            verify(!c.logic.folded)
            tryCompare(findChild(c, "taskChevron"), "rotation", 0)
            tryVerify(() => rowTexts(c).length === 3)
            const area = findChild(c, "taskRowsArea")
            tryCompare(area, "height", findChild(c, "taskRows").implicitHeight)
            c.tasks = tasks(["done", "done", "done", "done"])
            compare(rowTexts(c).length, 4)
            mouseClick(findChild(c, "taskHeader"))
            tryCompare(findChild(c, "taskChevron"), "rotation", -90)
            tryVerify(() => !area.visible)
        }

        function test_folded_by_hand_shows_the_working_subject() {
            const c = make(tasks(["done", "working", "working"], [undefined, "Doing two", "Doing three"]))
            compare(rowTexts(c), ["Task 1", "Doing two", "Doing three"])
            mouseClick(findChild(c, "taskHeader"))
            compare(header(c).working, "Task 2")
            compare(findChild(c, "workingSubject").maximumLineCount, 1)
            tryVerify(() => rowTexts(c).length === 0)
        }

        function test_row_marks_and_colours() {
            const c = make(tasks(["done", "working", "pending"]))
            const rows = visibleChildren(findChild(c, "taskRowsArea"), "taskRow")
            compare(rows.length, 3)
            const texts = rows.map((r) => findChild(r, "taskText"))
            compare(texts.map((t) => t.text), ["Task 1", "Task 2", "Task 3"])
            // as text: a colour set through a binding keeps 8 bits a channel
            compare(texts.map((t) => String(t.color)),
                    [String(Styles.secondary), String(Styles.primary), String(Styles.secondary)])
            compare(texts[1].wrapMode, Text.Wrap)
            compare(texts[1].textFormat, Text.PlainText)
            const marks = rows.map((r) => findChild(r, "taskMark"))
            compare(marks.map((m) => [m.width, m.height]), [[16, 16], [16, 16], [16, 16]])
            compare(visibleChildren(marks[0], "symbolImage").length, 1)
            verify(findChild(marks[1], "taskBusy").visible)
            verify(findChild(marks[1], "taskBusy").running)
            verify(!findChild(marks[0], "taskBusy").visible)
            tryCompare(rows[1], "y", rows[0].y + rows[0].height + 7)
        }

        function test_seven_tasks_stand_alone_and_eight_scroll_data() {
            return [{tag: "7", count: 7, scrolls: false}, {tag: "8", count: 8, scrolls: true}]
        }
        function test_seven_tasks_stand_alone_and_eight_scroll(data) {
            let states = []
            for (let i = 0; i < data.count; ++i) states.push("pending")
            const c = make(tasks(states))
            const scroll = findChild(c, "taskScroll")
            compare(scroll !== null, data.scrolls)
            const area = findChild(c, "taskRowsArea")
            if (data.scrolls) {
                compare(scroll.height, 200)
                compare(area.height, 200)
                compare(scroll.ScrollBar.vertical.policy, ScrollBar.AlwaysOn)
            } else {
                compare(area.height, findChild(c, "taskRows").implicitHeight)
            }
            compare(visibleChildren(area, "taskRow").length, data.count)
        }

        function test_same_ids_get_a_row_each_and_long_subjects_wrap() {
            const longText = "word ".repeat(400)
            const c = make([{id: "1", subject: "A", status: "pending"}, {id: "1", subject: longText, status: "pending"}])
            compare(rowTexts(c).length, 2)
            const text = visibleChildren(findChild(c, "taskRowsArea"), "taskText")[1]
            verify(text.lineCount > 1)
        }

        function test_the_card_is_at_most_760_wide_and_centred() {
            const c = make(tasks(["pending"]))
            const bg = findChild(c, "taskCardBackground")
            compare(bg.width, 760)
            const at = bg.mapToItem(c, 0, 0)
            compare(at.x, (c.width - 760) / 2)
            compare(bg.radius, 14)
            compare(bg.border.width, 1)
            // opaque: the rows behind it never show through
            compare(bg.color.a, 1)
            c.width = 300
            compare(bg.width, 300)
        }
    }
}
