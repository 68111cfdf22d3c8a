// The agent's task list as one compact card: a header that counts the finished tasks and
// folds the list, and one row per task with its state. It folds itself once every task is
// done, until the user folds or unfolds it by hand. Subjects are outside text: plain text.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Chat
import Velmora.Conversation
import Velmora.Symbols as Symbols

Item {
    id: card

    // the session's tasks (AgentTask values, or objects with the same fields)
    property var tasks: []

    readonly property alias logic: logic
    // only folding the user asks for is animated
    property bool foldAnimated: false

    implicitWidth: frame.implicitWidth
    implicitHeight: frame.implicitHeight

    TaskCardLogic {
        id: logic
        tasks: card.tasks
    }

    // One task: its state mark and its text.
    component TaskRow: RowLayout {
        id: row

        required property var modelData
        readonly property string taskState: modelData.state

        objectName: "taskRow"
        width: parent ? parent.width : 0
        spacing: 10

        Item {
            objectName: "taskMark"
            implicitWidth: 16
            implicitHeight: 16

            Symbols.SymbolIcon {
                anchors.centerIn: parent
                visible: row.taskState === "done"
                name: "checkmark.circle.fill"
                color: Styles.secondaryIn(palette)
            }
            BusyIndicator {
                objectName: "taskBusy"
                anchors.fill: parent
                visible: row.taskState === "working"
                running: visible
                padding: 0
            }
            Symbols.SymbolIcon {
                anchors.centerIn: parent
                visible: row.taskState === "pending"
                name: "circle.dashed"
                color: Styles.tertiaryIn(palette)
            }
        }
        Label {
            objectName: "taskText"
            Layout.fillWidth: true
            text: row.modelData.text
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pointSize: Styles.subheadline
            color: row.taskState === "working" ? Styles.primaryIn(palette) : Styles.secondaryIn(palette)
        }
    }

    component TaskRows: Column {
        spacing: 7

        Repeater {
            model: logic.rows
            TaskRow {}
        }
    }

    Control {
        id: frame

        width: Math.min(card.width, 760)
        anchors.horizontalCenter: parent.horizontalCenter
        padding: 12

        background: Rectangle {
            objectName: "taskCardBackground"
            radius: 14
            antialiasing: true
            // the faint tint laid on the ground, opaque: the card lies over the list's end
            color: Styles.groundIn(Styles.withAlpha(Styles.quaternaryIn(palette), Styles.quaternaryIn(palette).a * 0.3),
                                   palette)
            border.width: 1
            border.color: Styles.withAlpha(Styles.quaternaryIn(palette), Styles.quaternaryIn(palette).a * 0.6)
        }

        contentItem: ColumnLayout {
            spacing: 8

            AbstractButton {
                objectName: "taskHeader"
                Layout.fillWidth: true
                padding: 0
                onClicked: {
                    card.foldAnimated = true
                    logic.toggleFold()
                }
                background: Item {}
                contentItem: RowLayout {
                    spacing: 8

                    Symbols.SymbolIcon {
                        objectName: "allDoneMark"
                        visible: logic.allDone
                        name: "checkmark.circle.fill"
                        size: 12
                        color: Styles.green
                    }
                    Label {
                        objectName: "taskCount"
                        text: logic.countText
                        font.pointSize: Styles.caption
                        font.weight: Font.DemiBold
                        color: Styles.secondaryIn(palette)
                    }
                    Label {
                        id: subject
                        objectName: "workingSubject"
                        Layout.fillWidth: true
                        Layout.minimumWidth: 0
                        visible: logic.folded && logic.count > 0 && logic.workingSubject !== ""
                        text: logic.workingSubject
                        textFormat: Text.PlainText
                        maximumLineCount: 1
                        elide: Text.ElideRight
                        font.pointSize: Styles.caption
                        color: Styles.secondaryIn(palette)
                    }
                    // the flexible space, taken by the subject while it shows
                    Item { Layout.fillWidth: !subject.visible }
                    Symbols.SymbolIcon {
                        objectName: "taskChevron"
                        name: "chevron.down"
                        size: 12
                        color: Styles.tertiaryIn(palette)
                        rotation: logic.folded ? -90 : 0
                        Behavior on rotation {
                            enabled: card.foldAnimated
                            NumberAnimation { duration: 200; easing.type: Easing.OutQuad }
                        }
                    }
                }
            }

            Item {
                id: rowsArea
                objectName: "taskRowsArea"
                Layout.fillWidth: true
                Layout.preferredHeight: logic.folded ? 0 : rowsLoader.implicitHeight
                // shown while folding away, so the rows are laid out (hidden items are not)
                visible: !logic.folded || rowsFold.running
                clip: true
                Behavior on Layout.preferredHeight {
                    enabled: card.foldAnimated
                    NumberAnimation { id: rowsFold; duration: 200; easing.type: Easing.OutQuad }
                }

                Loader {
                    id: rowsLoader
                    width: rowsArea.width
                    // rows are built only while they can show
                    active: rowsArea.visible
                    sourceComponent: logic.count >= 8 ? scrolled : plain
                }
            }
        }
    }

    Component {
        id: plain
        TaskRows {
            objectName: "taskRows"
            width: rowsLoader.width
        }
    }
    Component {
        id: scrolled
        ScrollView {
            objectName: "taskScroll"
            width: rowsLoader.width
            height: 200
            implicitHeight: 200
            contentWidth: availableWidth
            ScrollBar.vertical.policy: ScrollBar.AlwaysOn

            TaskRows {
                objectName: "taskRows"
                width: parent ? parent.width : 0
            }
        }
    }
}
