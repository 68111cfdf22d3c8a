// The first-run view: work on this computer (outside a sandbox only), or a server by its
// address, user name and port. It binds to its WelcomeController and lays out; the record a
// button builds goes to `add`, and nothing is stored here.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import Velmora.Window

Rectangle {
    id: welcome

    // Called once per press with the built record (a Host).
    signal add(var host)
    // The words of the This Computer button.
    property string localLabel: form.useThisComputer
    // The form's state, for tests and callers.
    readonly property alias form: form

    color: palette.window

    WelcomeController {
        id: form
        onAdd: (host) => welcome.add(host)
    }

    component Prominent: Button {
        Layout.fillWidth: true
        highlighted: true
        topPadding: 6 + 6
        bottomPadding: 6 + 6
        font.bold: true
    }
    component FormRow: RowLayout {
        id: row
        property alias label: rowLabel.text
        property alias fieldName: rowField.objectName
        property alias placeholder: rowField.placeholderText
        property alias text: rowField.text
        // what is typed, or set, goes to the form
        signal edited(string text)
        Layout.fillWidth: true
        Layout.leftMargin: 16
        Layout.rightMargin: 16
        Layout.topMargin: 13
        Layout.bottomMargin: 13
        spacing: 12
        Label {
            id: rowLabel
            Layout.preferredWidth: 96
            textFormat: Text.PlainText
        }
        TextField {
            id: rowField
            Layout.fillWidth: true
            background: null
            inputMethodHints: Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
            onTextChanged: row.edited(text)
        }
    }

    ScrollView {
        id: scroll
        anchors.fill: parent
        ScrollBar.vertical.policy: ScrollBar.AlwaysOn
        contentWidth: availableWidth

        ColumnLayout {
            id: stack
            x: Math.max(0, (scroll.availableWidth - width) / 2)
            width: Math.min(520, scroll.availableWidth)
            spacing: 20

            Item { Layout.preferredHeight: 24 - stack.spacing }

            ColumnLayout {
                objectName: "thisComputerHeader"
                visible: form.offersThisComputer
                Layout.leftMargin: 24
                Layout.rightMargin: 24
                spacing: 8
                Label {
                    objectName: "thisComputerTitle"
                    text: form.codeOnThisComputer
                    textFormat: Text.PlainText
                    font.pointSize: Qt.application.font.pointSize * 2
                    font.bold: true
                }
                Label {
                    Layout.fillWidth: true
                    text: "Terminals and Claude run right here, on your files. No server needed."
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: palette.placeholderText
                }
            }
            Prominent {
                objectName: "useThisComputer"
                visible: form.offersThisComputer
                Layout.leftMargin: 24
                Layout.rightMargin: 24
                text: welcome.localLabel
                onClicked: form.chooseThisComputer()
            }
            MenuSeparator {
                objectName: "welcomeDivider"
                visible: form.offersThisComputer
                Layout.fillWidth: true
                Layout.leftMargin: 24
                Layout.rightMargin: 24
                topPadding: 4
                bottomPadding: 4
            }
            Label {
                objectName: "orConnect"
                visible: form.offersThisComputer
                Layout.leftMargin: 24
                text: "Or connect to a server"
                textFormat: Text.PlainText
                font.pointSize: Qt.application.font.pointSize * 1.4
                font.bold: true
            }
            ColumnLayout {
                objectName: "serverHeader"
                visible: !form.offersThisComputer
                Layout.leftMargin: 24
                Layout.rightMargin: 24
                spacing: 8
                Label {
                    text: "Connect to your server"
                    textFormat: Text.PlainText
                    font.pointSize: Qt.application.font.pointSize * 2
                    font.bold: true
                }
                Label {
                    Layout.fillWidth: true
                    text: "Claude does its work on a computer you control. Tell the app where that computer is."
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: palette.placeholderText
                }
            }

            // the form card
            Rectangle {
                id: card
                Layout.fillWidth: true
                Layout.leftMargin: 24
                Layout.rightMargin: 24
                implicitHeight: rows.implicitHeight
                radius: 16
                color: Qt.rgba(palette.text.r, palette.text.g, palette.text.b, 0.12)
                ColumnLayout {
                    id: rows
                    width: parent.width
                    spacing: 0
                    FormRow {
                        label: "Address"
                        fieldName: "addressField"
                        placeholder: "203.0.113.10 or a name"
                        text: form.address
                        onEdited: (text) => form.address = text
                    }
                    MenuSeparator { Layout.fillWidth: true; padding: 0 }
                    FormRow {
                        label: "User name"
                        fieldName: "userField"
                        placeholder: "your sign-in name"
                        text: form.user
                        onEdited: (text) => form.user = text
                    }
                    MenuSeparator { Layout.fillWidth: true; padding: 0 }
                    FormRow {
                        label: "Port"
                        fieldName: "portField"
                        placeholder: "22"
                        text: form.port
                        onEdited: (text) => form.port = text
                    }
                }
            }

            Prominent {
                objectName: "connectButton"
                Layout.leftMargin: 24
                Layout.rightMargin: 24
                text: "Connect"
                enabled: form.canConnect
                onClicked: form.connectServer()
            }

            RowLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 24
                Layout.rightMargin: 24
                spacing: 8
                IconImage {
                    objectName: "keyNoteIcon"
                    Layout.alignment: Qt.AlignTop
                    sourceSize: Qt.size(16, 16)
                    source: "qrc:/Velmora/Window/qml/icons/lock-shield.svg"
                    color: palette.placeholderText
                }
                Label {
                    objectName: "keyNote"
                    Layout.fillWidth: true
                    text: form.keyNote
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: palette.placeholderText
                }
            }

            // "I don't have a server", closed at first
            ColumnLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 24
                Layout.rightMargin: 24
                spacing: 0
                ToolButton {
                    id: disclosure
                    objectName: "noServerDisclosure"
                    checkable: true
                    checked: false
                    text: (checked ? "\u25be " : "\u25b8 ") + "I don't have a server"
                    leftPadding: 0
                    // a disclosure, not a pressed button
                    background: Item {}
                }
                ColumnLayout {
                    objectName: "noServerHelp"
                    visible: disclosure.checked
                    Layout.fillWidth: true
                    Layout.topMargin: 8
                    spacing: 10
                    Repeater {
                        model: ["Any computer that stays on will do.",
                                form.homeComputer,
                                "Or rent a small Linux server from any hosting company. They give you an address, a user name and a password, which is all you need here."]
                        delegate: Label {
                            required property string modelData
                            Layout.fillWidth: true
                            text: modelData
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            color: palette.placeholderText
                        }
                    }
                }
            }

            Item { Layout.preferredHeight: 24 - stack.spacing }
        }
    }
}
