// The built-in tailnet: its status.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

ColumnLayout {
    id: rows

    required property QtObject view

    Layout.fillWidth: true

    SettingRow {
        title: "Status"
        Label {
            objectName: "tailnetStatus"
            text: rows.view.tailnetStatus
            textFormat: Text.PlainText
        }
    }
}
