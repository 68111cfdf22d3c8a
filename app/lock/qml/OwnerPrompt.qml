// The app's password prompt for owner checks: a modal dialog over the window while its
// prompt asks. The reason is shown as plain text; the typed password goes to the check and
// the field is emptied at once.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Lock

Popup {
    id: dialog

    required property PasswordPrompt prompt

    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape
    anchors.centerIn: parent
    width: Math.min(380, parent ? parent.width - 40 : 380)
    visible: prompt.active

    function submit() {
        const typed = passwordField.text
        passwordField.clear()
        dialog.prompt.submit(typed)
    }

    function cancel() {
        passwordField.clear()
        dialog.prompt.cancel()
    }

    // Escape or a click outside closes the popup: that is a cancel
    onClosed: if (prompt.active) cancel()
    onOpened: passwordField.forceActiveFocus()

    ColumnLayout {
        anchors.left: parent.left
        anchors.right: parent.right
        spacing: 12

        Label {
            objectName: "reasonLabel"
            Layout.fillWidth: true
            text: dialog.prompt.reason
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.bold: true
        }

        // why it asks again: the password before was not right
        Label {
            objectName: "noteLabel"
            Layout.fillWidth: true
            visible: text !== ""
            text: dialog.prompt.note
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: "red"
        }

        Label {
            Layout.fillWidth: true
            text: "Enter your login password."
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
        }

        TextField {
            id: passwordField
            objectName: "passwordField"
            Layout.fillWidth: true
            echoMode: TextInput.Password
            inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText
            onAccepted: dialog.submit()
        }

        RowLayout {
            Layout.alignment: Qt.AlignRight
            Button {
                objectName: "cancelButton"
                text: "Cancel"
                onClicked: dialog.cancel()
            }
            Button {
                objectName: "okButton"
                text: "OK"
                highlighted: true
                enabled: passwordField.text.length > 0
                onClicked: dialog.submit()
            }
        }
    }
}
