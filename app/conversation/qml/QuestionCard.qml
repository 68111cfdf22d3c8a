// The card in which the user answers the agent's questions: per question its options and
// an "Other answer" field, then "Send answers"; one single-choice question answers with one
// click. Once the session records the answers, the card shows them and takes no input. The
// picks and typed texts live in the chat's row states, so a rebuilt delegate shows them
// again. Questions, headers and options are outside text: plain text only.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Chat
import Velmora.Conversation
import Velmora.Symbols as Symbols

Control {
    id: card

    // AskQuestion values of the item
    property var questions: []
    // undefined while the questions wait; the recorded answers once the session has them
    property var answers
    // the send: a function taking the map of question text to answer text
    property var send: null
    // the chat's ChatRowStates and the item's id, which key the picks and typed texts
    property ChatRowStates states: null
    property double itemID: -1

    readonly property alias logic: logic

    padding: 14

    QuestionCardLogic {
        id: logic
        questions: card.questions
        answers: card.answers
        states: card.states
        itemID: card.itemID
        onSending: (answers) => { if (card.send) card.send(answers) }
    }

    background: Rectangle {
        objectName: "questionCardBackground"
        radius: 14
        antialiasing: true
        color: Styles.withAlpha(Styles.accent, logic.answered ? 0.05 : 0.12)
    }

    // One option as a click target: its mark, label and detail.
    component OptionRow: AbstractButton {
        id: row

        required property var modelData
        property int questionIndex
        property string question
        property bool multiple
        readonly property string label: modelData.label
        readonly property string detail: modelData.detail
        readonly property bool picked: logic.revision >= 0 && logic.isPicked(question, label)

        objectName: "optionRow"
        Layout.fillWidth: true
        padding: 10
        hoverEnabled: true
        onClicked: logic.pick(questionIndex, label)

        background: Rectangle {
            radius: 10
            antialiasing: true
            color: Styles.withAlpha(Styles.palette.window, 0.5)
        }

        contentItem: RowLayout {
            spacing: 10

            Symbols.SymbolIcon {
                objectName: "optionMark"
                Layout.alignment: Qt.AlignTop
                name: row.picked ? (row.multiple ? "checkmark.square.fill" : "largecircle.fill.circle")
                                 : (row.multiple ? "square" : "circle")
                color: row.picked ? Styles.accent : Styles.secondaryIn(palette)
            }
            ColumnLayout {
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignTop
                spacing: 2

                Label {
                    objectName: "optionLabel"
                    Layout.fillWidth: true
                    text: row.label
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pointSize: Styles.body
                    font.weight: Font.Medium
                }
                Label {
                    objectName: "optionDetail"
                    Layout.fillWidth: true
                    visible: row.detail !== ""
                    text: row.detail
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pointSize: Styles.caption
                    color: Styles.secondaryIn(palette)
                }
            }
        }
    }

    contentItem: ColumnLayout {
        spacing: 14

        RowLayout {
            spacing: 6

            Symbols.SymbolIcon {
                name: "questionmark.bubble.fill"
                color: Styles.tint
            }
            Label {
                objectName: "questionHeader"
                text: logic.headerText
                textFormat: Text.PlainText
                font.pointSize: Styles.callout
                font.weight: Font.DemiBold
                color: Styles.tint
            }
        }

        Repeater {
            model: logic.questions

            ColumnLayout {
                id: block

                required property var modelData
                required property int index
                readonly property string question: modelData.question
                readonly property string header: modelData.header

                objectName: "questionBlock"
                Layout.fillWidth: true
                spacing: 8

                Label {
                    objectName: "blockHeader"
                    Layout.fillWidth: true
                    visible: block.header !== ""
                    text: block.header.toUpperCase()
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pointSize: Styles.caption2
                    font.weight: Font.DemiBold
                    color: Styles.secondaryIn(palette)
                }
                Label {
                    objectName: "questionText"
                    Layout.fillWidth: true
                    text: block.question
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pointSize: Styles.body
                    font.weight: Font.Medium
                }
                RowLayout {
                    objectName: "recordedAnswer"
                    Layout.fillWidth: true
                    visible: logic.answered
                    spacing: 6

                    Symbols.SymbolIcon {
                        Layout.alignment: Qt.AlignTop
                        name: "checkmark"
                        color: Styles.secondaryIn(palette)
                    }
                    Label {
                        objectName: "recordedAnswerText"
                        Layout.fillWidth: true
                        text: logic.answered ? logic.recordedAnswer(block.question) : ""
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font.pointSize: Styles.callout
                        color: Styles.secondaryIn(palette)
                    }
                }
                Repeater {
                    model: logic.answered ? [] : block.modelData.options

                    OptionRow {
                        questionIndex: block.index
                        question: block.question
                        multiple: block.modelData.multiple
                    }
                }
                TextField {
                    objectName: "otherAnswer"
                    Layout.fillWidth: true
                    visible: !logic.answered
                    placeholderText: "Other answer"
                    // read back from the states, so a rebuilt card shows what was typed
                    text: logic.revision >= 0 ? logic.other(block.question) : ""
                    onTextEdited: logic.setOther(block.question, text)
                    onAccepted: logic.sendIfComplete()
                    background: Rectangle {
                        implicitHeight: 26
                        radius: 5
                        color: Styles.palette.base
                        border.width: 1
                        border.color: Styles.tertiaryIn(palette)
                    }
                }
            }
        }

        Button {
            objectName: "sendAnswers"
            visible: !logic.answered && !logic.singleShot
            enabled: logic.complete
            highlighted: true
            text: "Send answers"
            onClicked: logic.sendAnswers()
        }
    }
}
