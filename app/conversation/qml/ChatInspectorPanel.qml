// A chat's details panel: model, effort and permission mode, the plan usage the agent last
// reported, and the chat's project, state and context size. It only lays out what its
// ChatInspector reads from the session model; the pickers hand the user's pick to it and
// then show the model's value again, so a refused or empty change leaves the old choice.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Chat
import Velmora.Conversation

ScrollView {
    id: panel

    // The chat's AgentSessionModel.
    property AgentSessionModel model: null
    readonly property ChatInspector inspector: ChatInspector { model: panel.model }

    contentWidth: availableWidth
    clip: true

    // A section of the form: a heading, its rows on a rounded ground, and an optional note.
    component Section: ColumnLayout {
        id: section
        property string heading
        property string footer
        property color footerColor: Styles.secondaryIn(palette)
        // false: the heading and the note alone
        property bool hasRows: true
        default property alias rows: body.data
        Layout.fillWidth: true
        spacing: 4
        Label {
            objectName: "heading"
            text: section.heading
            textFormat: Text.PlainText
            font.pixelSize: Styles.subheadline
            font.bold: true
            color: Styles.secondaryIn(palette)
        }
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: body.implicitHeight + 16
            radius: 8
            color: Styles.withAlpha(Styles.primaryIn(palette), 0.05)
            visible: section.hasRows
            ColumnLayout {
                id: body
                x: 10
                y: 8
                width: parent.width - 20
                spacing: 8
            }
        }
        Label {
            objectName: "footer"
            visible: section.footer.length > 0
            Layout.fillWidth: true
            text: section.footer
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: section.footerColor
            font.pixelSize: Styles.caption
        }
    }

    // A label at the leading edge and its value at the trailing edge. A value longer than
    // its room goes on over more lines rather than losing its end: the panel is narrow.
    component Value: RowLayout {
        id: value
        property string label
        property string text
        Layout.fillWidth: true
        Label {
            objectName: "label"
            Layout.alignment: Qt.AlignTop
            text: value.label
            textFormat: Text.PlainText
            font.pixelSize: Styles.body
        }
        Label {
            objectName: "value"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignRight
            text: value.text
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: Styles.secondaryIn(palette)
            font.pixelSize: Styles.body
        }
    }

    // A labelled pop-up picker whose selection always follows `selected`.
    component Picker: RowLayout {
        id: picker
        property string label
        property var names: []
        property int selected: -1
        // the row the user picked
        signal picked(int row)
        Layout.fillWidth: true
        Label {
            objectName: "label"
            text: picker.label
            textFormat: Text.PlainText
            font.pixelSize: Styles.body
        }
        ComboBox {
            id: box
            objectName: "picker"
            Layout.fillWidth: true
            model: picker.names
            currentIndex: picker.selected
            displayText: currentIndex >= 0 ? currentText : ""
            // a model id outside the table is the user's or the agent's text: never markup
            delegate: ItemDelegate {
                id: entry
                required property int index
                required property var modelData
                width: ListView.view ? ListView.view.width : implicitWidth
                highlighted: box.highlightedIndex === entry.index
                contentItem: Label {
                    text: entry.modelData
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font.pixelSize: Styles.body
                }
            }
            onActivated: (row) => {
                picker.picked(row)
                // The box took the pick as its own value and dropped the binding: show
                // what the model holds now instead.
                box.currentIndex = Qt.binding(() => picker.selected)
            }
        }
    }

    ColumnLayout {
        width: panel.availableWidth - 24
        x: 12
        spacing: 18

        Item { implicitHeight: 4 }

        Section {
            objectName: "modelSection"
            heading: "Model"
            footer: "Higher effort thinks longer and uses more of your plan. Changes from the next reply, for this chat."
            Value {
                objectName: "nowUsing"
                label: "Now using"
                text: panel.inspector.nowUsing
            }
            Picker {
                objectName: "modelPicker"
                label: "Model"
                names: panel.inspector.modelNames
                selected: panel.inspector.modelIndex
                onPicked: (row) => panel.inspector.chooseModel(row)
            }
            Picker {
                objectName: "effortPicker"
                label: "Effort"
                names: panel.inspector.effortNames
                selected: panel.inspector.effortIndex
                onPicked: (row) => panel.inspector.chooseEffort(row)
            }
        }

        Section {
            objectName: "askingSection"
            heading: "Asking"
            footer: panel.inspector.modeDetail
            footerColor: panel.inspector.modeWarns ? Styles.readableIn(Styles.orange, palette) : Styles.secondaryIn(palette)
            Picker {
                objectName: "modePicker"
                label: "Claude"
                names: panel.inspector.modeNames
                selected: panel.inspector.modeIndex
                onPicked: (row) => panel.inspector.chooseModeRow(row)
            }
            Label {
                objectName: "modeProblemLabel"
                visible: text.length > 0
                Layout.fillWidth: true
                text: panel.inspector.modeProblem
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: Styles.readableIn(Styles.red, palette)
            }
        }

        Section {
            objectName: "usageSection"
            visible: panel.inspector.hasUsage
            heading: "Plan usage"
            footer: "As Claude Code last reported it."
            hasRows: panel.inspector.usageBlocks.length > 0
            Repeater {
                objectName: "usageRepeater"
                model: panel.inspector.usageBlocks
                delegate: ColumnLayout {
                    id: block
                    required property var modelData
                    objectName: "usageBlock"
                    Layout.fillWidth: true
                    spacing: 4
                    RowLayout {
                        Layout.fillWidth: true
                        Label {
                            objectName: "title"
                            text: block.modelData.title
                            textFormat: Text.PlainText
                            font.pixelSize: Styles.body
                        }
                        Item { Layout.fillWidth: true }
                        Label {
                            objectName: "percent"
                            text: block.modelData.percent
                            textFormat: Text.PlainText
                            // digits of one width (the fixed face: Qt 6.4 has no tabular
                            // figures), so the number does not jitter as it grows
                            font.family: panel.inspector.fixedFont.family
                            font.pixelSize: Styles.body
                            color: block.modelData.warns ? Styles.readableIn(Styles.orange, palette) : Styles.secondaryIn(palette)
                        }
                    }
                    ProgressBar {
                        id: bar
                        objectName: "bar"
                        Layout.fillWidth: true
                        from: 0
                        to: 1
                        value: block.modelData.progress
                        readonly property color tint: block.modelData.warns ? Styles.orange : Styles.accent
                        contentItem: Item {
                            implicitHeight: 4
                            Rectangle {
                                objectName: "fill"
                                width: bar.visualPosition * parent.width
                                height: parent.height
                                radius: 2
                                color: bar.tint
                            }
                        }
                        background: Rectangle {
                            implicitHeight: 4
                            radius: 2
                            color: Styles.quaternaryIn(palette)
                        }
                    }
                    Label {
                        objectName: "resets"
                        visible: block.modelData.resets.length > 0
                        text: block.modelData.resets
                        textFormat: Text.PlainText
                        color: Styles.secondaryIn(palette)
                        font.pixelSize: Styles.caption
                    }
                }
            }
        }

        Section {
            objectName: "chatSection"
            heading: "This chat"
            Value {
                objectName: "project"
                label: "Project"
                text: panel.inspector.projectTitle
            }
            TextEdit {
                objectName: "folder"
                visible: panel.inspector.hasFolder
                Layout.fillWidth: true
                text: panel.inspector.folderPath
                textFormat: TextEdit.PlainText
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.WrapAnywhere
                color: Styles.secondaryIn(palette)
                selectionColor: Styles.accent
                font.family: panel.inspector.fixedFont.family
                font.pixelSize: Styles.caption
            }
            Value {
                objectName: "status"
                label: "Status"
                text: panel.inspector.statusLabel
            }
            Value {
                objectName: "context"
                visible: panel.inspector.hasContext
                label: "Context"
                text: panel.inspector.contextText
            }
        }

        Item { implicitHeight: 8 }
    }
}
