// The card in which the user approves the agent's plan or keeps planning. The plan shows as
// a rendered reply while it is unfolded or still waits; once the session records the
// decision the card shows it, and a card that comes on screen for a settled plan folds the
// text away. The fold lives in the chat's row states, so a rebuilt delegate keeps it.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Chat
import Velmora.Conversation
import Velmora.Symbols as Symbols

Control {
    id: card

    // the app's UserSettings, for the reply renderer
    required property UserSettings settings
    property string plan: ""
    // "pending", "allowed" or "denied"
    property string decision: "pending"
    // the decision: a function taking true (approve) or false (keep planning)
    property var decide: null
    // the chat's ChatRowStates and the item's id, which key the fold
    property ChatRowStates states: null
    property double itemID: -1

    readonly property alias logic: logic
    readonly property bool approved: decision === "allowed"
    // only folding the user asks for is animated
    property bool foldAnimated: false

    padding: 14

    PlanCardLogic {
        id: logic
        decision: card.decision
        states: card.states
        itemID: card.itemID
    }

    Component.onCompleted: logic.appeared()

    function choose(approve) {
        if (card.decide) card.decide(approve)
    }

    background: Rectangle {
        objectName: "planCardBackground"
        radius: 14
        antialiasing: true
        color: Styles.withAlpha(Styles.purple, logic.pending ? 0.12 : 0.05)
    }

    contentItem: ColumnLayout {
        spacing: 12

        AbstractButton {
            objectName: "planHeader"
            Layout.fillWidth: true
            padding: 0
            onClicked: {
                card.foldAnimated = true
                logic.toggleOpen()
            }
            background: Item {}
            contentItem: RowLayout {
                Symbols.SymbolIcon {
                    name: "list.bullet.clipboard.fill"
                    color: Styles.primaryIn(palette)
                }
                Label {
                    text: "Plan"
                    font.pointSize: Styles.callout
                    font.weight: Font.DemiBold
                }
                Item { Layout.fillWidth: true }
                Symbols.SymbolIcon {
                    objectName: "planChevron"
                    name: "chevron.down"
                    size: 12
                    color: Styles.tertiaryIn(palette)
                    rotation: logic.open ? 0 : -90
                    Behavior on rotation {
                        enabled: card.foldAnimated
                        NumberAnimation { duration: 200; easing.type: Easing.OutQuad }
                    }
                }
            }
        }

        Item {
            id: planArea
            objectName: "planArea"
            Layout.fillWidth: true
            Layout.preferredHeight: logic.planShown ? reply.implicitHeight : 0
            // shown while folding away, so the text is laid out (hidden items are not)
            visible: logic.planShown || planFold.running
            clip: true
            Behavior on Layout.preferredHeight {
                enabled: card.foldAnimated
                NumberAnimation { id: planFold; duration: 200; easing.type: Easing.OutQuad }
            }

            ReplyText {
                id: reply
                objectName: "planText"
                width: planArea.width
                settings: card.settings
                text: card.plan
            }
        }

        RowLayout {
            visible: logic.pending

            Button {
                objectName: "approveButton"
                text: "Approve"
                highlighted: true
                onClicked: card.choose(true)
            }
            Button {
                objectName: "keepPlanningButton"
                text: "Keep planning"
                onClicked: card.choose(false)
            }
        }
        Label {
            objectName: "planHint"
            visible: logic.pending
            text: "Keep planning, then say what to change."
            font.pointSize: Styles.caption
            color: Styles.secondaryIn(palette)
        }
        RowLayout {
            objectName: "planDecision"
            visible: !logic.pending
            spacing: 6

            Symbols.SymbolIcon {
                name: card.approved ? "checkmark" : "arrow.uturn.backward"
                size: 12
                color: Styles.secondaryIn(palette)
            }
            Label {
                objectName: "planDecisionText"
                text: card.approved ? "Approved" : "Kept planning"
                font.pointSize: Styles.caption
                color: Styles.secondaryIn(palette)
            }
        }
    }
}
