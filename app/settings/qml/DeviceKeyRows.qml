// This device's key: its line to copy, or "Not available" when the key cannot be loaded.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

ColumnLayout {
    id: rows

    required property QtObject view
    readonly property bool hasKey: view.keyLine !== ""

    Layout.fillWidth: true

    TextEdit {
        objectName: "keyLine"
        visible: rows.hasKey
        Layout.fillWidth: true
        text: rows.view.keyLine
        textFormat: TextEdit.PlainText
        readOnly: true
        selectByMouse: true
        wrapMode: TextEdit.WrapAnywhere
        font: rows.view.fixedFont
        color: rows.palette.text
    }
    Button {
        objectName: "copyKeyButton"
        visible: rows.hasKey
        text: rows.view.copied ? "Copied" : "Copy public key"
        onClicked: rows.view.copyKey()
    }
    Label {
        objectName: "keyMissing"
        visible: !rows.hasKey
        text: "Not available"
        textFormat: Text.PlainText
        color: rows.palette.placeholderText
    }
}
