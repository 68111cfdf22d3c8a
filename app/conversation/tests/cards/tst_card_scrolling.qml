import QtQuick
import QtQuick.Controls
import QtTest
import Velmora.Chat
import Velmora.Conversation

// The cards in a list of many rows with no cache: a card scrolled away loses its delegate,
// and the one built on the way back shows what the user typed, picked and folded.
Item {
    id: root
    width: 500
    height: 400
    readonly property QtObject appSettings: settings

    TestCase {
        name: "CardScrolling"
        when: windowShown


        Component {
            id: listComponent
            ListView {
                width: 480
                height: 300
                cacheBuffer: 0
                // no current item: the list would keep its delegate alive (a new model
                // makes the first row current again)
                currentIndex: -1
                onModelChanged: currentIndex = -1
                model: cardsTest.session.items
                delegate: Loader {
                    required property var modelData
                    width: 480
                    sourceComponent: modelData.kind === "question" ? questionRow
                                   : modelData.kind === "plan" ? planRow : fillerRow
                }
            }
        }
        Component {
            id: questionRow
            QuestionCard {
                questions: parent.modelData.questions
                answers: parent.modelData.answers
                itemID: parent.modelData.id
                states: cardsTest.states
                send: (answers) => cardsTest.session.answer(parent.modelData.requestID, answers)
            }
        }
        Component {
            id: planRow
            PlanCard {
                settings: root.appSettings
                plan: parent.modelData.plan
                decision: parent.modelData.decision
                itemID: parent.modelData.id
                states: cardsTest.states
            }
        }
        Component {
            id: fillerRow
            Rectangle { implicitHeight: 250; color: "gray" }
        }

        function request(requestID, tool, input) {
            cardsTest.feed(JSON.stringify({type: "control_request", request_id: requestID,
                                           request: {subtype: "can_use_tool", tool_name: tool, input: input}}))
        }
        function filler(n) {
            for (let i = 0; i < n; ++i)
                cardsTest.feed(JSON.stringify({type: "result", is_error: true, result: "Turn failed " + i}))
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

        function test_typed_text_and_picks_survive_scrolling_away_and_back() {
            cardsTest.reset()
            request("q1", "AskUserQuestion", {questions: [
                {question: "Which?", multiSelect: true, options: [{label: "A"}, {label: "B"}]},
                {question: "Why?", options: [{label: "X"}]}]})
            filler(20)
            const list = createTemporaryObject(listComponent, root)
            verify(list)
            tryVerify(() => findAll(list.contentItem, "otherAnswer").length === 2)
            mouseClick(findAll(list.contentItem, "optionRow")[1])
            const field = findAll(list.contentItem, "otherAnswer")[1]
            field.forceActiveFocus()
            typeText("because")

            // a new item arrives while the user types: the list hands out new rows
            filler(1)
            tryVerify(() => findAll(list.contentItem, "otherAnswer").length === 2)
            compare(findAll(list.contentItem, "otherAnswer")[1].text, "because")

            list.positionViewAtEnd()
            tryVerify(() => findAll(list.contentItem, "questionBlock").length === 0)
            list.positionViewAtBeginning()
            tryVerify(() => findAll(list.contentItem, "otherAnswer").length === 2)
            compare(findAll(list.contentItem, "otherAnswer").map((f) => f.text), ["", "because"])
            compare(findAll(list.contentItem, "optionMark").map((m) => m.name), ["square", "checkmark.square.fill", "circle"])
            const send = findAll(list.contentItem, "sendAnswers")[0]
            verify(send.enabled)
            mouseClick(send)
            tryVerify(() => cardsTest.sent().length === 1, 5000)
            compare(cardsTest.sent()[0].response.response.updatedInput.answers, {"Which?": "B", "Why?": "because"})
        }

        function test_a_plans_fold_survives_and_a_settled_plan_folds_on_screen() {
            cardsTest.reset()
            request("m1", "ExitPlanMode", {plan: "1. build\n2. test"})
            filler(20)
            const list = createTemporaryObject(listComponent, root)
            tryVerify(() => findChild(list.contentItem, "planChevron") !== null)
            mouseClick(findChild(list.contentItem, "planHeader"))
            tryCompare(findChild(list.contentItem, "planChevron"), "rotation", -90)
            list.positionViewAtEnd()
            tryVerify(() => findChild(list.contentItem, "planChevron") === null)
            list.positionViewAtBeginning()
            tryVerify(() => findChild(list.contentItem, "planChevron") !== null)
            compare(findChild(list.contentItem, "planChevron").rotation, -90)
            // a pending plan shows its text although folded
            verify(findChild(list.contentItem, "planArea").visible)

            // unfold again, then the plan is approved while the card is away: it comes back folded
            mouseClick(findChild(list.contentItem, "planHeader"))
            tryCompare(findChild(list.contentItem, "planChevron"), "rotation", 0)
            list.positionViewAtEnd()
            tryVerify(() => findChild(list.contentItem, "planChevron") === null)
            cardsTest.feed(JSON.stringify({type: "vlhost", subtype: "input", line: {type: "control_response",
                response: {request_id: "m1", response: {behavior: "allow"}}}}))
            list.positionViewAtBeginning()
            tryVerify(() => findChild(list.contentItem, "planDecisionText") !== null)
            compare(findChild(list.contentItem, "planDecisionText").text, "Approved")
            compare(findChild(list.contentItem, "planChevron").rotation, -90)
            verify(!findChild(list.contentItem, "planArea").visible)
        }
    }
}
