// The add-or-edit sheet of one saved server. It only binds to its HostEditor and lays
// out; every rule lives in the controller. Texts from the record are plain text.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Symbols as Symbols
import "qrc:/velmora/symbols/Symbols.js" as SymbolTable
import Velmora.Editor

Page {
    id: sheet

    required property HostEditor editor

    // The smallest size the sheet may be shown at.
    readonly property int minimumWidth: 420
    readonly property int minimumHeight: 420

    // Save, Cancel or the confirmed removal ended the sheet: its presenter closes it.
    signal closed()

    implicitWidth: 480
    implicitHeight: 600
    title: editor.title

    Component.onCompleted: editor.appear()

    Connections {
        target: sheet.editor
        function onClosed() { sheet.closed() }
    }

    // A titled group of rows with an optional footer note.
    component Section: ColumnLayout {
        id: section
        property string heading
        property string footer
        default property alias rows: body.data
        Layout.fillWidth: true
        spacing: 4
        Label {
            visible: section.heading !== ""
            text: section.heading
            textFormat: Text.PlainText
            font.bold: true
        }
        Frame {
            Layout.fillWidth: true
            ColumnLayout {
                id: body
                anchors.left: parent.left
                anchors.right: parent.right
            }
        }
        Label {
            visible: section.footer !== ""
            Layout.fillWidth: true
            text: section.footer
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pointSize: Qt.application.font.pointSize * 0.85
            opacity: 0.7
        }
    }

    // A labelled single-line field.
    component Field: RowLayout {
        property alias label: caption.text
        property alias field: input
        property alias text: input.text
        property alias placeholderText: input.placeholderText
        signal edited(string text)
        Layout.fillWidth: true
        Label {
            id: caption
            Layout.preferredWidth: 130
            textFormat: Text.PlainText
        }
        TextField {
            id: input
            Layout.fillWidth: true
            // no autocorrection or capitals in names, addresses and users
            inputMethodHints: Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
            onTextEdited: parent.edited(text)
        }
    }

    // A picker whose rows are plain text.
    component Picker: RowLayout {
        property alias label: caption.text
        property alias box: combo
        Layout.fillWidth: true
        Label {
            id: caption
            Layout.preferredWidth: 130
            textFormat: Text.PlainText
        }
        ComboBox {
            id: combo
            Layout.fillWidth: true
            delegate: ItemDelegate {
                id: choice
                required property int index
                required property string modelData
                width: combo.width
                highlighted: combo.highlightedIndex === index
                contentItem: Label {
                    text: choice.modelData
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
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
                onClicked: sheet.editor.cancel()
            }
            Label {
                objectName: "titleLabel"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: sheet.editor.title
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.bold: true
            }
            Button {
                objectName: "saveButton"
                text: "Save"
                highlighted: true
                enabled: sheet.editor.canSave
                onClicked: sheet.editor.save()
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

            Label {
                objectName: "problemText"
                visible: sheet.editor.problem !== ""
                Layout.fillWidth: true
                text: sheet.editor.problem
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: "red"
            }

            // This computer's own entry: name and group only.
            Section {
                objectName: "localSection"
                visible: sheet.editor.isLocal
                footer: sheet.editor.localFooter
                Field {
                    objectName: "localNameField"
                    label: "Name"
                    placeholderText: sheet.editor.namePlaceholder
                    text: sheet.editor.name
                    onEdited: (t) => sheet.editor.name = t
                }
                Field {
                    objectName: "localGroupField"
                    label: "Group (optional)"
                    text: sheet.editor.group
                    onEdited: (t) => sheet.editor.group = t
                }
            }

            Section {
                objectName: "hostSection"
                visible: !sheet.editor.isLocal
                heading: "Host"
                Field {
                    objectName: "nameField"
                    label: "Name"
                    text: sheet.editor.name
                    onEdited: (t) => sheet.editor.name = t
                }
                Field {
                    objectName: "addressField"
                    label: "Address"
                    text: sheet.editor.hostname
                    onEdited: (t) => sheet.editor.hostname = t
                }
                Field {
                    objectName: "userField"
                    label: "User"
                    text: sheet.editor.user
                    onEdited: (t) => sheet.editor.user = t
                }
                Field {
                    objectName: "portField"
                    label: "Port"
                    text: sheet.editor.portText
                    onEdited: (t) => sheet.editor.portText = t
                }
                Field {
                    objectName: "groupField"
                    label: "Group (optional)"
                    text: sheet.editor.group
                    onEdited: (t) => sheet.editor.group = t
                }
            }

            Section {
                objectName: "signInSection"
                visible: !sheet.editor.isLocal
                heading: "Sign in"
                Picker {
                    objectName: "methodPicker"
                    label: "Method"
                    box.model: sheet.editor.methodChoices
                    box.currentIndex: sheet.editor.methodIndex
                    // a password host shows "Password" until another method is picked
                    box.displayText: sheet.editor.methodLabel
                    box.onActivated: (i) => sheet.editor.methodIndex = i
                }

                ColumnLayout {
                    objectName: "keyRows"
                    visible: sheet.editor.showKeyRows
                    Layout.fillWidth: true

                    // a label with the bundled check mark, not a button
                    Button {
                        objectName: "keySavedLabel"
                        visible: sheet.editor.showKeySaved
                        text: "Key saved on this device"
                        icon.source: SymbolTable.iconSource("checkmark.circle")
                        icon.color: "green"
                        palette.buttonText: "green"
                        display: AbstractButton.TextBesideIcon
                        flat: true
                        hoverEnabled: false
                        focusPolicy: Qt.NoFocus
                        background: null
                        leftPadding: 0
                    }
                    Label {
                        objectName: "keyFieldTitle"
                        text: sheet.editor.keyFieldTitle
                    }
                    ScrollView {
                        id: keyScroll
                        Layout.fillWidth: true
                        // two to four lines high
                        Layout.preferredHeight: Math.max(2 * keyMetrics.lineSpacing,
                                                         Math.min(4 * keyMetrics.lineSpacing, keyField.contentHeight))
                                                + keyField.topPadding + keyField.bottomPadding
                        FontMetrics { id: keyMetrics; font: keyField.font }
                        background: Rectangle {
                            color: sheet.palette.base
                            border.color: sheet.palette.mid
                        }
                        TextArea {
                            id: keyField
                            objectName: "keyField"
                            placeholderText: sheet.editor.keyFieldTitle
                            textFormat: TextEdit.PlainText
                            font.family: "monospace"
                            font.pointSize: Qt.application.font.pointSize * 0.85
                            wrapMode: TextEdit.NoWrap
                            inputMethodHints: Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase | Qt.ImhSensitiveData
                            text: sheet.editor.keyText
                            onTextChanged: if (text !== sheet.editor.keyText) sheet.editor.keyText = text
                        }
                    }
                    Button {
                        objectName: "chooseKeyButton"
                        text: "Choose a key file"
                        onClicked: keyFileDialog.open()
                    }
                    Label {
                        text: "Key password (if it has one)"
                    }
                    TextField {
                        objectName: "keyPassField"
                        Layout.fillWidth: true
                        echoMode: TextInput.Password
                        inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
                        text: sheet.editor.keyPass
                        onTextEdited: sheet.editor.keyPass = text
                    }
                    Label {
                        objectName: "keyWarning"
                        visible: sheet.editor.showKeyWarning
                        text: "That does not look like a private key."
                        color: "orange"
                        font.pointSize: Qt.application.font.pointSize * 0.85
                    }
                    Label {
                        objectName: "keyNote"
                        Layout.fillWidth: true
                        text: sheet.editor.keyNote
                        wrapMode: Text.Wrap
                        font.pointSize: Qt.application.font.pointSize * 0.85
                        opacity: 0.7
                    }
                }

                Picker {
                    objectName: "networkPicker"
                    label: "Network"
                    box.model: sheet.editor.networkChoices
                    box.currentIndex: sheet.editor.networkIndex
                    box.onActivated: (i) => sheet.editor.networkIndex = i
                }
                Picker {
                    objectName: "jumpPicker"
                    visible: sheet.editor.showJump
                    label: "Connect through"
                    box.model: sheet.editor.jumpLabels
                    box.currentIndex: sheet.editor.jumpIndex
                    box.onActivated: (i) => sheet.editor.jumpIndex = i
                }
            }

            Section {
                objectName: "tmuxSection"
                visible: !sheet.editor.isLocal
                Switch {
                    objectName: "tmuxSwitch"
                    text: "Keep session alive (tmux)"
                    checked: sheet.editor.persistent
                    onToggled: sheet.editor.persistent = checked
                }
            }

            Section {
                objectName: "identitySection"
                visible: sheet.editor.showIdentity
                heading: "Host identity"
                TextEdit {
                    objectName: "fingerprintText"
                    Layout.fillWidth: true
                    readOnly: true
                    selectByMouse: true
                    textFormat: TextEdit.PlainText
                    wrapMode: TextEdit.WrapAnywhere
                    text: sheet.editor.fingerprint
                    font.family: "monospace"
                    font.pointSize: Qt.application.font.pointSize * 0.85
                    color: palette.text
                }
                Button {
                    objectName: "forgetButton"
                    text: "Forget host identity"
                    palette.buttonText: "red"
                    onClicked: sheet.editor.forgetHostIdentity()
                }
            }

            Section {
                objectName: "removeSection"
                visible: sheet.editor.showRemove
                Button {
                    objectName: "removeButton"
                    text: "Remove this server"
                    palette.buttonText: "red"
                    onClicked: removeDialog.open()
                }
            }

            Item { implicitHeight: 8 }
        }
    }

    Dialog {
        id: removeDialog
        objectName: "removeDialog"
        anchors.centerIn: parent
        width: Math.min(sheet.width - 40, 380)
        modal: true
        header: Label {
            objectName: "removeQuestion"
            padding: 16
            text: sheet.editor.removeQuestion
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.bold: true
        }
        footer: DialogButtonBox {
            Button {
                objectName: "confirmRemoveButton"
                text: "Remove"
                palette.buttonText: "red"
                DialogButtonBox.buttonRole: DialogButtonBox.DestructiveRole
                onClicked: {
                    removeDialog.close()
                    sheet.editor.remove()
                }
            }
            Button {
                text: "Cancel"
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
            }
        }
    }

    // Any file: keys come without a telling name or suffix.
    Symbols.FilePanel {
        id: keyFileDialog
        objectName: "keyFileDialog"
        title: "Choose a Key File"
        mode: "openFile"
        // keys live in ~/.ssh, a hidden folder, and are often hidden files themselves
        startIn: "~/.ssh"
        showHidden: true
        onAccepted: sheet.editor.readKeyFile(selectedFile)
    }
}
