// The sheet "How things start" of one server or one of its projects. It only binds to its
// LaunchSheet controller and lays out; every rule lives there. Field texts, preset names
// and titles are plain text.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import Velmora.Launch

Page {
    id: sheet

    required property LaunchSheetController launch

    // The smallest size the sheet may be shown at.
    readonly property int minimumWidth: 560
    readonly property int minimumHeight: 620
    readonly property color secondary: sheet.palette.placeholderText
    readonly property real calloutSize: Qt.application.font.pointSize * 0.95
    readonly property real captionSize: Qt.application.font.pointSize * 0.85

    // Save or Cancel ended the sheet: its presenter closes it.
    signal closed()

    implicitWidth: 600
    implicitHeight: 720
    title: launch.title

    Component.onCompleted: launch.load()
    // Any other way the sheet goes away keeps nothing either.
    Component.onDestruction: if (launch) launch.cancel()

    Connections {
        target: sheet.launch
        function onClosed() { sheet.closed() }
        function onPresetEditorChanged() {
            if (sheet.launch.presetEditor) editorPopup.open()
            else editorPopup.close()
        }
    }

    // A group of rows under an optional heading, with an optional note below.
    component Group: ColumnLayout {
        id: group
        property string heading
        property string footer
        property color footerColor: sheet.secondary
        default property alias rows: frameBody.data
        Layout.fillWidth: true
        spacing: 4
        Label {
            objectName: "heading"
            visible: group.heading.length > 0
            text: group.heading
            textFormat: Text.PlainText
            font.bold: true
        }
        Frame {
            Layout.fillWidth: true
            ColumnLayout {
                id: frameBody
                width: parent.width
            }
        }
        Label {
            objectName: "footer"
            visible: group.footer.length > 0
            Layout.fillWidth: true
            text: group.footer
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: group.footerColor
            font.pointSize: sheet.captionSize
        }
    }

    // A one-line field in the fixed font, without text prediction.
    component CodeField: TextField {
        Layout.fillWidth: true
        font: sheet.launch.fixedFont
        inputMethodHints: Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
    }

    // One chip of a row: its preset's name, a check mark while on.
    component Chip: AbstractButton {
        id: chip
        required property int index
        property string target
        // the row's entry for this place; the chips stay while their entries change
        property var chipData: ({})
        readonly property bool on: chipData.on === true
        readonly property bool own: chipData.own === true
        leftPadding: 12
        rightPadding: 12
        topPadding: 7
        bottomPadding: 7
        onClicked: sheet.launch.tapChip(target, index)
        onPressAndHold: if (own) chipMenu.popup()
        icon.source: "qrc:/velmora/launch/icons/check.svg"
        background: Rectangle {
            radius: height / 2
            color: chip.on ? sheet.palette.highlight : sheet.secondary
            opacity: chip.on ? 0.25 : 0.15
        }
        contentItem: RowLayout {
            spacing: 5
            IconImage {
                objectName: "checkIcon"
                visible: chip.on
                source: chip.icon.source
                sourceSize: Qt.size(12, 12)
                color: sheet.palette.text
                Layout.alignment: Qt.AlignVCenter
            }
            Label {
                objectName: "chipLabel"
                text: chip.chipData.label || ""
                textFormat: Text.PlainText
                font.pointSize: sheet.calloutSize
                Layout.alignment: Qt.AlignVCenter
            }
        }
        // The right button opens an own preset's menu and never toggles a chip: this area
        // takes right presses, so the button underneath sees only the left ones.
        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.RightButton
            onClicked: if (chip.own) chipMenu.popup()
        }
        Menu {
            id: chipMenu
            objectName: "chipMenu"
            MenuItem {
                objectName: "deletePresetItem"
                text: "Delete this preset"
                icon.source: "qrc:/velmora/launch/icons/trash.svg"
                palette.windowText: "red"
                onTriggered: sheet.launch.deletePreset(chip.target, chip.index)
            }
        }
    }

    // The chips of one field's presets, then "Save as my own", going on to further lines
    // when they do not fit side by side: each one in view, none cut at the edge.
    component ChipRow: Item {
        id: chipRow
        property string target
        property var chips: []
        readonly property alias repeater: chipRepeater
        readonly property alias saveAsOwnChip: ownChip
        Layout.fillWidth: true
        implicitHeight: chipLine.implicitHeight + 4
        Flow {
            id: chipLine
            objectName: "chipLines"
            y: 2
            width: chipRow.width
            spacing: 8
            Repeater {
                id: chipRepeater
                // a count, so that a change of texts rebinds the chips instead of making new ones
                model: chipRow.chips.length
                delegate: Chip {
                    target: chipRow.target
                    chipData: chipRow.chips[index] || ({})
                }
            }
            AbstractButton {
                id: ownChip
                objectName: "saveAsOwnChip"
                leftPadding: 12
                rightPadding: 12
                topPadding: 7
                bottomPadding: 7
                onClicked: sheet.launch.saveAsOwn(chipRow.target)
                icon.source: "qrc:/velmora/launch/icons/plus.svg"
                background: Canvas {
                    onWidthChanged: requestPaint()
                    onHeightChanged: requestPaint()
                    onPaint: {
                        const ctx = getContext("2d")
                        ctx.reset()
                        const r = height / 2 - 0.5
                        ctx.strokeStyle = sheet.secondary
                        ctx.globalAlpha = 0.4
                        ctx.lineWidth = 1
                        ctx.setLineDash([4, 4])
                        ctx.beginPath()
                        ctx.moveTo(0.5 + r, 0.5)
                        ctx.lineTo(width - 0.5 - r, 0.5)
                        ctx.arc(width - 0.5 - r, height / 2, r, -Math.PI / 2, Math.PI / 2)
                        ctx.lineTo(0.5 + r, height - 0.5)
                        ctx.arc(0.5 + r, height / 2, r, Math.PI / 2, 3 * Math.PI / 2)
                        ctx.stroke()
                    }
                }
                contentItem: RowLayout {
                    spacing: 5
                    IconImage {
                        objectName: "plusIcon"
                        source: ownChip.icon.source
                        sourceSize: Qt.size(12, 12)
                        color: sheet.palette.text
                        Layout.alignment: Qt.AlignVCenter
                    }
                    Label {
                        text: "Save as my own"
                        font.pointSize: sheet.calloutSize
                        Layout.alignment: Qt.AlignVCenter
                    }
                }
            }
        }
    }

    header: ToolBar {
        RowLayout {
            anchors.fill: parent
            Button {
                objectName: "cancelButton"
                text: "Cancel"
                onClicked: sheet.launch.cancel()
            }
            Label {
                objectName: "titleLabel"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: sheet.launch.title
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.bold: true
            }
            Button {
                objectName: "saveButton"
                text: "Save"
                highlighted: true
                // a field the host agent would refuse says so under it; its text stays
                enabled: sheet.launch.canSave
                onClicked: sheet.launch.save()
            }
        }
    }

    ScrollView {
        id: scroller
        anchors.fill: parent
        contentWidth: availableWidth

        ColumnLayout {
            width: scroller.availableWidth - 32
            x: 16
            spacing: 16

            Item { implicitHeight: 4 }

            Group {
                objectName: "inheritSection"
                visible: sheet.launch.isProject
                footer: sheet.launch.inheritFooter
                Switch {
                    objectName: "inheritSwitch"
                    text: "Same as the rest of this server"
                    checked: sheet.launch.inherit
                    onToggled: sheet.launch.inherit = checked
                }
            }

            Group {
                objectName: "permissionSection"
                visible: sheet.launch.showOptions
                footer: sheet.launch.permissionDetail
                footerColor: sheet.launch.permissionWarns ? "orange" : sheet.secondary
                RowLayout {
                    Layout.fillWidth: true
                    Label {
                        text: "How much Claude asks"
                        Layout.fillWidth: true
                    }
                    ComboBox {
                        id: permissionBox
                        objectName: "permissionPicker"
                        Layout.preferredWidth: 220
                        model: sheet.launch.permissionTitles
                        currentIndex: sheet.launch.permissionIndex
                        onActivated: (row) => {
                            sheet.launch.choosePermission(row)
                            // shows the stored mode: the old one until an owner check passes
                            currentIndex = Qt.binding(() => sheet.launch.permissionIndex)
                        }
                        delegate: ItemDelegate {
                            id: permissionChoice
                            required property int index
                            required property string modelData
                            width: permissionBox.width
                            highlighted: permissionBox.highlightedIndex === index
                            contentItem: Label {
                                text: permissionChoice.modelData
                                textFormat: Text.PlainText
                            }
                        }
                    }
                }
                Label {
                    objectName: "permissionProblemLabel"
                    visible: text.length > 0
                    Layout.fillWidth: true
                    text: sheet.launch.permissionProblem
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: "red"
                    font.pointSize: sheet.captionSize
                }
            }

            Group {
                objectName: "guardSection"
                visible: sheet.launch.showOptions
                footer: "Deleting folders, sudo, force push, git reset --hard and similar always ask first, even with Don't ask."
                Switch {
                    objectName: "guardSwitch"
                    text: "Always ask before risky commands"
                    checked: sheet.launch.guardOn
                    onToggled: {
                        sheet.launch.setGuard(checked)
                        checked = Qt.binding(() => sheet.launch.guardOn)
                    }
                }
                Label {
                    objectName: "guardProblemLabel"
                    visible: text.length > 0
                    Layout.fillWidth: true
                    text: sheet.launch.guardProblem
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: "red"
                    font.pointSize: sheet.captionSize
                }
            }

            Group {
                objectName: "claudeSection"
                visible: sheet.launch.showOptions
                heading: "Extra options for Claude"
                footer: sheet.launch.chipsFooter
                CodeField {
                    objectName: "claudeArgsField"
                    placeholderText: "For example --model opus"
                    text: sheet.launch.claudeArgs
                    onTextEdited: sheet.launch.claudeArgs = text
                }
                Label {
                    objectName: "argsProblemLabel"
                    visible: text.length > 0
                    Layout.fillWidth: true
                    text: sheet.launch.argsProblem
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: "red"
                    font.pointSize: sheet.captionSize
                }
                ChipRow {
                    objectName: "claudeChips"
                    target: "claude"
                    chips: sheet.launch.claudeChips
                }
            }

            Group {
                objectName: "terminalSection"
                visible: sheet.launch.showOptions
                heading: "Run when a terminal starts"
                footer: "Typed for you once, when a new terminal session is created. {claude} stands for Claude with the settings above."
                CodeField {
                    objectName: "startCommandField"
                    placeholderText: "For example source .venv/bin/activate"
                    text: sheet.launch.startCommand
                    onTextEdited: sheet.launch.startCommand = text
                }
                ChipRow {
                    objectName: "terminalChips"
                    target: "terminal"
                    chips: sheet.launch.terminalChips
                }
            }

            Group {
                objectName: "envSection"
                visible: sheet.launch.showOptions
                heading: "Environment variables"
                footer: "For plain settings only. Keys and passwords belong in Agents, where they are stored privately on the server and never synced."
                ScrollView {
                    Layout.fillWidth: true
                    // one to six lines high
                    Layout.preferredHeight: Math.max(envMetrics.lineSpacing,
                                                     Math.min(6 * envMetrics.lineSpacing, envField.contentHeight))
                                            + envField.topPadding + envField.bottomPadding
                    FontMetrics { id: envMetrics; font: envField.font }
                    TextArea {
                        id: envField
                        objectName: "envField"
                        placeholderText: "NAME=value, one per line"
                        textFormat: TextEdit.PlainText
                        font: sheet.launch.fixedFont
                        wrapMode: TextEdit.NoWrap
                        inputMethodHints: Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
                        text: sheet.launch.envText
                        onTextChanged: if (text !== sheet.launch.envText) sheet.launch.envText = text
                    }
                }
                Label {
                    objectName: "envProblemLabel"
                    visible: text.length > 0
                    Layout.fillWidth: true
                    text: sheet.launch.envProblem
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: "red"
                    font.pointSize: sheet.captionSize
                }
                Label {
                    objectName: "envNote"
                    visible: sheet.launch.envLeavesLinesOut
                    Layout.fillWidth: true
                    text: "Only names made of letters, digits and _ are used; other lines are left out."
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: sheet.secondary
                    font.pointSize: sheet.captionSize
                }
                ChipRow {
                    objectName: "envChips"
                    target: "env"
                    chips: sheet.launch.envChips
                }
            }

            Group {
                objectName: "homeSection"
                visible: sheet.launch.showOptions && !sheet.launch.isProject
                heading: "Home terminal opens in"
                footer: "A full folder path. Leave empty for the home folder."
                CodeField {
                    objectName: "homeFolderField"
                    placeholderText: "For example /home/you/work"
                    text: sheet.launch.homeFolder
                    onTextEdited: sheet.launch.homeFolder = text
                }
            }

            Label {
                objectName: "changesNote"
                Layout.fillWidth: true
                text: "Changes apply the next time a chat or terminal starts. A chat in the middle of a task keeps its current setting until it finishes."
                wrapMode: Text.Wrap
                color: sheet.secondary
                font.pointSize: sheet.calloutSize
            }

            Item { implicitHeight: 8 }
        }
    }

    // The preset editor over the sheet while a preset is being written.
    Popup {
        id: editorPopup
        objectName: "presetEditorPopup"
        anchors.centerIn: parent
        modal: true
        focus: true
        padding: 0
        width: Math.max(440, Math.min(sheet.width - 40, 480))
        height: Math.max(300, Math.min(sheet.height - 40, 360))
        // Escape or a click outside: the editor closes without saving.
        onClosed: if (sheet.launch.presetEditor) sheet.launch.presetEditor.cancel()
        contentItem: Loader {
            active: sheet.launch.presetEditor !== null
            sourceComponent: PresetEditor {
                editor: sheet.launch.presetEditor
                textFont: sheet.launch.fixedFont
            }
        }
    }
}
