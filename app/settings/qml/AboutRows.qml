// About: the versions of the app, the connection core and the host helper.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Settings

ColumnLayout {
    id: rows

    required property SettingsView view

    Layout.fillWidth: true

    Repeater {
        model: [
            { title: "App", value: rows.view.appVersion, name: "appVersion" },
            { title: "Network core", value: rows.view.coreVersion, name: "coreVersion" },
            { title: "Host helper", value: rows.view.helperVersion, name: "helperVersion" }
        ]
        SettingRow {
            required property var modelData
            title: modelData.title
            Label {
                objectName: modelData.name
                text: modelData.value
                textFormat: Text.PlainText
            }
        }
    }
}
