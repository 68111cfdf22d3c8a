import QtQuick
import QtQuick.Controls
import QtTest
import Velmora.Chat
import Velmora.Conversation

Item {
    id: root
    width: 500
    height: 900
    readonly property QtObject appSettings: settings
    readonly property string keepPlanning:
        "Not approved yet. Keep planning: ask the user what to change, or wait for their next message."

    TestCase {
        name: "PlanCard"
        when: windowShown

        Component {
            id: cardComponent
            PlanCard {
                width: 480
                settings: root.appSettings
                states: cardsTest.states
            }
        }


        function planLine(plan) {
            return JSON.stringify({type: "control_request", request_id: "m1",
                                   request: {subtype: "can_use_tool", tool_name: "ExitPlanMode", input: {plan: plan}}})
        }
        function echoLine(behavior) {
            const inner = behavior === "allow" ? {behavior: "allow", updatedInput: {plan: "p"}}
                                               : {behavior: "deny", message: root.keepPlanning}
            return JSON.stringify({type: "vlhost", subtype: "input",
                                   line: {type: "control_response", response: {request_id: "m1", response: inner}}})
        }
        function lastItem() {
            const items = cardsTest.session.items
            return items[items.length - 1]
        }
        function card(plan, echoed) {
            cardsTest.reset()
            cardsTest.feed(planLine(plan))
            if (echoed) cardsTest.feed(echoLine(echoed))
            const item = lastItem()
            compare(item.kind, "plan")
            const c = createTemporaryObject(cardComponent, root, {
                plan: item.plan, decision: item.decision, itemID: item.id,
                decide: (approve) => cardsTest.session.decidePlan(item.requestID, approve)
            })
            verify(c)
            return c
        }
        function waitSent(n) {
            tryVerify(() => cardsTest.sent().length >= n, 5000)
            wait(0)
        }
        function shown(c, name) {
            const item = findChild(c, name)
            verify(item, name)
            return item.visible
        }
        function alphaOf(c) { return findChild(c, "planCardBackground").color.a }

        function test_a_pending_plan_shows_its_text_whatever_the_fold() {
            const c = card("# Steps\n1. build\n2. test")
            verify(shown(c, "planArea"))
            compare(findChild(c, "planText").text, "# Steps\n1. build\n2. test")
            verify(findChild(c, "planText").blockCount > 1)
            verify(shown(c, "approveButton"))
            verify(findChild(c, "approveButton").highlighted)
            verify(shown(c, "keepPlanningButton"))
            compare(findChild(c, "planHint").text, "Keep planning, then say what to change.")
            verify(!shown(c, "planDecision"))
            fuzzyCompare(alphaOf(c), 0.12, 0.002)
            const fill = findChild(c, "planCardBackground").color
            verify(Qt.colorEqual(Qt.rgba(fill.r, fill.g, fill.b, 1), Styles.purple))
            compare(findChild(c, "planCardBackground").radius, 14)
            compare(c.padding, 14)
            compare(findChild(c, "planChevron").rotation, 0)
            mouseClick(findChild(c, "planHeader"))
            verify(!c.logic.open)
            tryCompare(findChild(c, "planChevron"), "rotation", -90)
            verify(shown(c, "planArea"))
            mouseClick(findChild(c, "planHeader"))
            tryCompare(findChild(c, "planChevron"), "rotation", 0)
        }

        function test_keep_planning_then_the_declining_echo() {
            const c = card("do it")
            mouseClick(findChild(c, "keepPlanningButton"))
            waitSent(1)
            // no mark of the answer sent: a second click sends again
            verify(shown(c, "keepPlanningButton"))
            mouseClick(findChild(c, "keepPlanningButton"))
            waitSent(2)
            const sent = cardsTest.sent()
            compare(sent.length, 2)
            for (const r of sent) {
                compare(r.type, "control_response")
                compare(r.response.subtype, "success")
                compare(r.response.request_id, "m1")
                compare(r.response.response, {behavior: "deny", message: root.keepPlanning})
            }
            cardsTest.feed(echoLine("deny"))
            c.decision = lastItem().decision
            compare(c.decision, "denied")
            verify(!shown(c, "approveButton"))
            verify(!shown(c, "keepPlanningButton"))
            verify(!shown(c, "planHint"))
            verify(shown(c, "planDecision"))
            compare(findChild(c, "planDecisionText").text, "Kept planning")
            fuzzyCompare(alphaOf(c), 0.05, 0.002)
            // decided while on screen: the text stays until the card comes on screen anew
            verify(shown(c, "planArea"))
        }

        function test_approve_sends_the_allowing_response() {
            const c = card("do it")
            mouseClick(findChild(c, "approveButton"))
            waitSent(1)
            const first = cardsTest.sent()[0]
            compare(first.response.request_id, "m1")
            compare(first.response.response, {behavior: "allow", updatedInput: {plan: "do it"}})
            cardsTest.feed(echoLine("allow"))
            c.decision = lastItem().decision
            compare(findChild(c, "planDecisionText").text, "Approved")
        }

        function test_a_plan_loaded_as_decided_comes_folded() {
            const c = card("1. build", "allow")
            compare(findChild(c, "planChevron").rotation, -90)
            verify(!shown(c, "planArea"))
            compare(findChild(c, "planDecisionText").text, "Approved")
            verify(!shown(c, "approveButton"))
            mouseClick(findChild(c, "planHeader"))
            tryCompare(findChild(c, "planChevron"), "rotation", 0)
            tryVerify(() => findChild(c, "planArea").height === findChild(c, "planText").implicitHeight)
            verify(shown(c, "planArea"))
            const kept = card("1. build", "deny")
            compare(findChild(kept, "planDecisionText").text, "Kept planning")
            verify(!shown(kept, "planArea"))
        }

        function test_empty_and_very_long_plans() {
            const empty = card("")
            verify(shown(empty, "planHeader"))
            verify(shown(empty, "approveButton"))
            verify(shown(empty, "keepPlanningButton"))
            verify(shown(empty, "planHint"))
            let lines = []
            for (let i = 0; i < 400; ++i) lines.push((i + 1) + ". step " + i)
            const lengthy = card(lines.join("\n"))
            verify(findChild(lengthy, "planText").blockCount >= 400)
            tryVerify(() => lengthy.implicitHeight > 2000)
            verify(shown(lengthy, "approveButton"))
        }
    }
}
