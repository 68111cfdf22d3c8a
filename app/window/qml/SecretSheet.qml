// One pasted secret under the caller's title: a secure field that never shows what it
// holds, the note on where it goes, "Cancel" and "Save". The value stays in the field until
// "Save" hands it to the SecretSheet controller, and goes with the field when the sheet closes.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Window

Page {
    id: secretView

    // the SecretSheet controller
    required property SecretSheetController sheet

    implicitWidth: 420
    implicitHeight: 220

    header: ToolBar {
        RowLayout {
            anchors.fill: parent
            ToolButton {
                id: cancel
                objectName: "secretCancel"
                text: "Cancel"
                onClicked: {
                    field.clear()
                    secretView.sheet.cancel()
                }
            }
            Label {
                objectName: "secretTitle"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: secretView.sheet.title
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.bold: true
            }
            ToolButton {
                id: save
                objectName: "secretSave"
                text: "Save"
                font.bold: true
                enabled: secretView.sheet.canSave(field.text)
                onClicked: {
                    const value = field.text
                    field.clear()
                    secretView.sheet.save(value)
                }
            }
        }
    }

    ColumnLayout {
        anchors { left: parent.left; right: parent.right; top: parent.top; margins: 16 }
        spacing: 8
        TextField {
            id: field
            objectName: "secretField"
            Layout.fillWidth: true
            focus: true
            placeholderText: "Paste here"
            echoMode: TextInput.Password
            // nothing learns, corrects or offers the value again
            inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase | Qt.ImhHiddenText
            onAccepted: if (save.enabled) save.clicked()
        }
        Label {
            objectName: "secretFooter"
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            text: "Stored on the host in a file only your account can read. It is used by agents you start there and is never displayed again."
            textFormat: Text.PlainText
            opacity: 0.7
            font.pointSize: Qt.application.font.pointSize * 0.9
        }
    }
}
