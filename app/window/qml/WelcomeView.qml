// The first-run view: This Computer in one step, or a server by its address, user name
// and port. It hands one new record to `add` and stores nothing itself.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

Rectangle {
    id: welcome

    // Called once with the record: {local: true} for This Computer, otherwise
    // {address, user, port} as typed.
    signal add(var record)
    // The words of the This Computer button.
    required property string localLabel

    color: palette.window

    readonly property bool canConnect: addressField.text.replace(/[ \t]/g, "") !== ""
                                       && userField.text.replace(/[ \t]/g, "") !== ""

    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(420, welcome.width - 40)
        spacing: 12

        Button {
            objectName: "useThisComputer"
            Layout.fillWidth: true
            text: welcome.localLabel
            highlighted: true
            onClicked: welcome.add({ local: true })
        }

        Label {
            text: "Address"
            textFormat: Text.PlainText
        }
        TextField {
            id: addressField
            objectName: "addressField"
            Layout.fillWidth: true
            placeholderText: "203.0.113.10 or a name"
        }
        Label {
            text: "User name"
            textFormat: Text.PlainText
        }
        TextField {
            id: userField
            objectName: "userField"
            Layout.fillWidth: true
            placeholderText: "your sign-in name"
        }
        Label {
            text: "Port"
            textFormat: Text.PlainText
        }
        TextField {
            id: portField
            objectName: "portField"
            Layout.fillWidth: true
            text: "22"
            placeholderText: "22"
        }
        Button {
            objectName: "connectButton"
            Layout.fillWidth: true
            text: "Connect"
            enabled: welcome.canConnect
            onClicked: welcome.add({ address: addressField.text, user: userField.text, port: portField.text })
        }
    }
}
