// The sheet that takes the vault key to a second computer, in its sealing or opening form.
// It only binds to its VaultKeySheet and lays out; every rule lives in the controller.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.VaultKey

Page {
    id: sheet

    required property VaultKeySheetController controller

    // Cancel, or a key that opened: the presenter closes the sheet.
    signal closed()

    implicitWidth: 460
    implicitHeight: 360

    Connections {
        target: sheet.controller
        function onClosed() { sheet.closed() }
    }

    // A passphrase field; what is typed goes to the controller as it is.
    component Passphrase: ColumnLayout {
        property alias label: caption.text
        property alias field: input
        signal edited(string text)
        Layout.fillWidth: true
        spacing: 4
        Label {
            id: caption
            textFormat: Text.PlainText
        }
        TextField {
            id: input
            Layout.fillWidth: true
            echoMode: TextInput.Password
            inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
            enabled: !sheet.controller.busy
            onTextEdited: parent.edited(text)
            onAccepted: sheet.controller.submit()
        }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 16
        spacing: 12

        Label {
            objectName: "explanation"
            Layout.fillWidth: true
            text: sheet.controller.explanation
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
        }

        Passphrase {
            id: first
            objectName: "passphraseField"
            visible: !sheet.controller.ended
            label: sheet.controller.passphraseLabel
            onEdited: (t) => sheet.controller.passphrase = t
        }

        Passphrase {
            objectName: "againField"
            visible: !sheet.controller.opening && !sheet.controller.ended
            label: sheet.controller.againLabel
            onEdited: (t) => sheet.controller.again = t
        }

        Label {
            objectName: "errorText"
            visible: sheet.controller.error !== ""
            Layout.fillWidth: true
            text: sheet.controller.error
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: "red"
        }

        Label {
            objectName: "replaceNote"
            visible: sheet.controller.replaces
            Layout.fillWidth: true
            text: sheet.controller.replaceNote
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
        }

        Label {
            objectName: "doneText"
            visible: sheet.controller.done !== ""
            Layout.fillWidth: true
            text: sheet.controller.done
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
        }

        BusyIndicator {
            objectName: "busy"
            visible: sheet.controller.busy
            running: visible
            Layout.alignment: Qt.AlignHCenter
        }

        Item { Layout.fillHeight: true }

        RowLayout {
            Layout.fillWidth: true
            Item { Layout.fillWidth: true }
            Button {
                objectName: "cancelButton"
                text: "Cancel"
                onClicked: sheet.controller.cancel()
            }
            Button {
                objectName: "actionButton"
                visible: !sheet.controller.ended
                text: sheet.controller.actionLabel
                highlighted: true
                enabled: sheet.controller.canSubmit
                onClicked: sheet.controller.submit()
            }
        }
    }

    Component.onCompleted: first.field.forceActiveFocus()
}
