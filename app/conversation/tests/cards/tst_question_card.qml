import QtQuick
import QtQuick.Controls
import QtTest
import Velmora.Chat
import Velmora.Conversation

Item {
    id: root
    width: 500
    height: 900

    TestCase {
        name: "QuestionCard"
        when: windowShown

        Component {
            id: cardComponent
            QuestionCard {
                width: 480
                states: cardsTest.states
            }
        }

        function askLine(requestID, questions) {
            return JSON.stringify({type: "control_request", request_id: requestID,
                                   request: {subtype: "can_use_tool", tool_name: "AskUserQuestion",
                                             input: {questions: questions}}})
        }
        function echoLine(requestID, answers) {
            return JSON.stringify({type: "vlhost", subtype: "input",
                                   line: {type: "control_response",
                                          response: {request_id: requestID,
                                                     response: {behavior: "allow", updatedInput: {answers: answers}}}}})
        }
        function lastItem() {
            const items = cardsTest.session.items
            return items[items.length - 1]
        }
        // A card over the item the session made of the agent's question request.
        function cardFor(questions) {
            cardsTest.reset()
            cardsTest.feed(askLine("q1", questions))
            const item = lastItem()
            compare(item.kind, "question")
            const card = createTemporaryObject(cardComponent, root, {
                questions: item.questions, answers: item.answers, itemID: item.id,
                send: (answers) => cardsTest.session.answer(item.requestID, answers)
            })
            verify(card)
            return card
        }
        // The item after the echo, handed to the card as the chat view would.
        function echo(card, answers) {
            cardsTest.feed(echoLine("q1", answers))
            const item = lastItem()
            card.questions = item.questions
            card.answers = item.answers
        }
        function sentAnswers() {
            return cardsTest.sent().map((r) => r.response.response.updatedInput.answers)
        }
        function waitSent(n) {
            tryVerify(() => cardsTest.sent().length >= n, 5000)
            wait(0)
            compare(cardsTest.sent().length, n)
        }
        function findAll(item, objectName) {
            let out = []
            for (let i = 0; i < item.children.length; ++i) {
                const c = item.children[i]
                if (c.objectName === objectName && c.visible) out.push(c)
                out = out.concat(findAll(c, objectName))
            }
            return out
        }
        function typeText(text) {
            for (const ch of text) keyClick(ch)
        }
        function field(card, n) {
            const f = findAll(card, "otherAnswer")[n || 0]
            verify(f)
            return f
        }
        function alphaOf(card) {
            return findChild(card, "questionCardBackground").color.a
        }
        function send(card) { return findChild(card, "sendAnswers") }

        readonly property var which: ({question: "Which?", header: "Pick one", options: [
            {label: "A", description: "first"}, {label: "B", description: ""}, {label: "C"}]})

        function test_header_blocks_and_texts_data() {
            return [
                {tag: "one question", questions: [which], header: "Claude has a question", blocks: 1},
                {tag: "two questions", questions: [which, {question: "Sure?", options: [{label: "Yes"}]}],
                 header: "Claude has 2 questions", blocks: 2},
                {tag: "none", questions: [], header: "Claude has 0 questions", blocks: 0},
            ]
        }
        function test_header_blocks_and_texts(data) {
            const card = cardFor(data.questions)
            const header = findChild(card, "questionHeader")
            compare(header.text, data.header)
            compare(header.font.weight, Font.DemiBold)
            compare(findAll(card, "questionBlock").length, data.blocks)
            fuzzyCompare(alphaOf(card), 0.12, 0.002)
            const fill = findChild(card, "questionCardBackground").color
            verify(Qt.colorEqual(Qt.rgba(fill.r, fill.g, fill.b, 1), Styles.accent))
            compare(card.padding, 14)
            if (data.blocks === 0) return
            compare(findAll(card, "blockHeader")[0].text, "PICK ONE")
            compare(findAll(card, "questionText")[0].text, "Which?")
            compare(findAll(card, "optionLabel").slice(0, 3).map((l) => l.text), ["A", "B", "C"])
            // only the option with a detail shows one
            compare(findAll(card, "optionDetail").map((l) => l.text), ["first"])
            compare(field(card).placeholderText, "Other answer")
        }

        function test_an_empty_question_list_sends_an_empty_map() {
            const card = cardFor([])
            verify(send(card).visible)
            verify(send(card).enabled)
            mouseClick(send(card))
            waitSent(1)
            compare(sentAnswers()[0], {})
            compare(cardsTest.sent()[0].response.request_id, "q1")
            compare(cardsTest.sent()[0].response.response.behavior, "allow")
        }

        function test_outside_text_is_plain() {
            const card = cardFor([{question: "<b>Bold?</b>", header: "<i>h</i>", options: [{label: "<a href='x'>l</a>", description: "<s>d</s>"}]}])
            for (const name of ["questionText", "blockHeader", "optionLabel", "optionDetail"]) {
                const label = findAll(card, name)[0]
                compare(label.textFormat, Text.PlainText, name)
            }
            compare(findAll(card, "questionText")[0].text, "<b>Bold?</b>")
            compare(findAll(card, "optionLabel")[0].text, "<a href='x'>l</a>")
        }

        function test_one_single_choice_question_answers_with_one_click() {
            const card = cardFor([which])
            verify(!send(card).visible)
            const rows = findAll(card, "optionRow")
            compare(rows.length, 3)
            mouseClick(rows[1])
            waitSent(1)
            compare(sentAnswers()[0], {"Which?": "B"})
            // nothing changes until the echo: the mark stays, a second click answers again
            compare(findAll(rows[1], "optionMark")[0].name, "circle")
            mouseClick(rows[1])
            waitSent(2)
            // Return: a blank field sends nothing, typed text is sent
            const f = field(card)
            f.forceActiveFocus()
            typeText("  ")
            keyClick(Qt.Key_Return)
            wait(50)
            compare(cardsTest.sent().length, 2)
            typeText("mine ")
            keyClick(Qt.Key_Return)
            waitSent(3)
            compare(sentAnswers()[2], {"Which?": "mine"})

            echo(card, {"Which?": "B"})
            fuzzyCompare(alphaOf(card), 0.05, 0.002)
            compare(findAll(card, "optionRow").length, 0)
            compare(findAll(card, "otherAnswer").length, 0)
            verify(!send(card).visible)
            compare(findAll(card, "recordedAnswerText").map((l) => l.text), ["B"])
        }

        function test_a_multiple_choice_question_collects_picks_in_option_order() {
            const card = cardFor([Object.assign({}, which, {multiSelect: true})])
            verify(send(card).visible)
            verify(!send(card).enabled)
            const rows = findAll(card, "optionRow")
            const mark = (i) => findAll(rows[i], "optionMark")[0]
            compare(mark(0).name, "square")
            verify(Qt.colorEqual(mark(0).color, Styles.secondary))
            mouseClick(rows[2])
            mouseClick(rows[0])
            compare(mark(0).name, "checkmark.square.fill")
            verify(Qt.colorEqual(mark(0).color, Styles.accent))
            compare(mark(2).name, "checkmark.square.fill")
            verify(send(card).enabled)
            compare(cardsTest.sent().length, 0)
            mouseClick(send(card))
            waitSent(1)
            compare(sentAnswers()[0], {"Which?": "A, C"})
            // a picked option unpicks; typed text wins over the picks, which still show
            mouseClick(rows[2])
            compare(mark(2).name, "square")
            field(card).forceActiveFocus()
            typeText(" own ")
            compare(mark(0).name, "checkmark.square.fill")
            keyClick(Qt.Key_Return)
            waitSent(2)
            compare(sentAnswers()[1], {"Which?": "own"})
        }

        function test_a_single_choice_pick_replaces_the_last_one() {
            const card = cardFor([which, {question: "Sure?", options: [{label: "Yes"}, {label: "No"}]}])
            const rows = findAll(card, "optionRow")
            const mark = (i) => findAll(rows[i], "optionMark")[0].name
            mouseClick(rows[0])
            mouseClick(rows[1])
            compare([mark(0), mark(1)], ["circle", "largecircle.fill.circle"])
            mouseClick(rows[1])
            compare(mark(1), "largecircle.fill.circle")
            // one of two answered: the button stays off and Return sends nothing
            verify(!send(card).enabled)
            field(card, 1).forceActiveFocus()
            keyClick(Qt.Key_Return)
            field(card, 0).forceActiveFocus()
            keyClick(Qt.Key_Return)
            wait(50)
            compare(cardsTest.sent().length, 0)
            mouseClick(rows[4])
            verify(send(card).enabled)
            field(card, 0).forceActiveFocus()
            keyClick(Qt.Key_Return)
            waitSent(1)
            compare(sentAnswers()[0], {"Which?": "B", "Sure?": "No"})
        }

        function test_questions_of_one_text_share_picks_text_and_answer() {
            const twin = {question: "Same?", options: [{label: "X"}, {label: "X"}, {label: "Y"}], multiSelect: true}
            const card = cardFor([twin, twin])
            const rows = findAll(card, "optionRow")
            compare(rows.length, 6)
            mouseClick(rows[0])
            // both options named X, in both blocks, are picked together
            compare([0, 1, 2, 3, 4, 5].map((i) => findAll(rows[i], "optionMark")[0].name),
                    ["checkmark.square.fill", "checkmark.square.fill", "square",
                     "checkmark.square.fill", "checkmark.square.fill", "square"])
            field(card, 0).forceActiveFocus()
            typeText("t")
            compare(field(card, 1).text, "t")
            mouseClick(send(card))
            waitSent(1)
            compare(sentAnswers()[0], {"Same?": "t"})
            echo(card, {"Same?": "t"})
            compare(findAll(card, "recordedAnswerText").map((l) => l.text), ["t", "t"])
        }

        function test_recorded_answers_that_lack_a_question_show_no_answer() {
            const card = cardFor([which, {question: "Sure?", options: []}, {question: "Why?", options: []}])
            echo(card, {"Which?": "A", "Why?": ""})
            compare(findAll(card, "recordedAnswerText").map((l) => l.text), ["A", "No answer", "No answer"])
            const empty = cardFor([which])
            echo(empty, {})
            compare(empty.answers, {})
            compare(findAll(empty, "recordedAnswerText").map((l) => l.text), ["No answer"])
        }
    }
}
