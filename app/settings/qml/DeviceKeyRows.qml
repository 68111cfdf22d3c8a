// This device's key: "Not available" when the key cannot be loaded; else the button that
// copies its line and, behind "Show key and code", the line itself and its code to scan.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Settings

ColumnLayout {
    id: rows

    required property SettingsView view
    readonly property bool hasKey: view.keyLine !== ""
    readonly property bool showing: hasKey && view.showKey

    Layout.fillWidth: true

    Label {
        objectName: "keyMissing"
        visible: !rows.hasKey
        text: "Not available"
        textFormat: Text.PlainText
        color: rows.palette.placeholderText
    }
    Button {
        objectName: "copyKeyButton"
        visible: rows.hasKey
        text: rows.view.copied ? "Copied" : "Copy public key"
        onClicked: rows.view.copyKey()
    }
    SettingRow {
        objectName: "showKeyRow"
        visible: rows.hasKey
        title: "Show key and code"
        Switch {
            objectName: "showKeyToggle"
            checked: rows.view.showKey
            onToggled: rows.view.showKey = checked
        }
    }
    TextEdit {
        objectName: "keyLine"
        visible: rows.showing
        Layout.fillWidth: true
        // at most four lines; the rest stays selectable by scrolling the selection
        Layout.maximumHeight: keyMetrics.lineSpacing * 4
        clip: true
        text: rows.view.keyLine
        textFormat: TextEdit.PlainText
        readOnly: true
        selectByMouse: true
        wrapMode: TextEdit.WrapAnywhere
        font.family: rows.view.fixedFont.family
        font.pointSize: keyMetrics.font.pointSize
        color: rows.palette.text

        FontMetrics {
            id: keyMetrics
            // the caption size: a step below the body text
            font.family: rows.view.fixedFont.family
            font.pointSize: Math.max(7, Qt.application.font.pointSize - 2)
        }
    }
    Rectangle {
        objectName: "keyCodeFrame"
        visible: rows.showing && rows.view.keyCode !== ""
        color: "white"
        radius: 8
        implicitWidth: keyCode.width + 16
        implicitHeight: keyCode.height + 16

        Image {
            id: keyCode
            objectName: "keyCode"
            x: 8
            y: 8
            width: 180
            height: 180
            source: rows.view.keyCode
            fillMode: Image.PreserveAspectFit
            // each module stays a sharp square
            smooth: false
            mipmap: false
            Accessible.role: Accessible.Graphic
            Accessible.name: "This device's public key as a code to scan"
        }
    }
}
