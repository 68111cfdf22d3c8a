// The built-in tailnet: its status and address, the sign-in link while it waits for one,
// "Turn on" or "Turn off", and the last failure.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Settings

ColumnLayout {
    id: rows

    required property SettingsView view

    Layout.fillWidth: true

    SettingRow {
        title: "Status"
        Label {
            objectName: "tailnetStatus"
            text: rows.view.tailnetStatus
            textFormat: Text.PlainText
        }
    }
    SettingRow {
        objectName: "tailnetAddressRow"
        visible: rows.view.tailnetAddress !== ""
        title: "Address"
        Label {
            objectName: "tailnetAddress"
            text: rows.view.tailnetAddress
            textFormat: Text.PlainText
        }
    }
    Button {
        objectName: "tailnetSignInLink"
        visible: rows.view.tailnetSignIn.toString() !== ""
        flat: true
        text: "Sign in to Tailscale"
        onClicked: rows.view.openTailnetSignIn()
    }
    Button {
        objectName: "tailnetButton"
        text: rows.view.tailnetOff ? "Turn on" : "Turn off"
        onClicked: rows.view.tailnetOff ? rows.view.startTailnet() : rows.view.stopTailnet()
    }
    Label {
        objectName: "tailnetProblem"
        visible: text !== ""
        Layout.fillWidth: true
        text: rows.view.tailnetProblem
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: "red"
        font.pointSize: Qt.application.font.pointSize * 0.85
    }
}
