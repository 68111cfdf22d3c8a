// Alerts: the one toggle. On is stored only once a notification server answers.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Settings

ColumnLayout {
    id: rows

    required property SettingsView view

    Layout.fillWidth: true

    SettingRow {
        title: "Alerts"
        Switch {
            id: alertsToggle
            objectName: "alertsToggle"
            checked: rows.view.settings.alertsEnabled
            enabled: !rows.view.askingAlerts
            onToggled: {
                rows.view.setAlerts(checked)
                // the stored value decides what shows
                checked = Qt.binding(() => rows.view.settings.alertsEnabled)
            }
        }
    }
    Label {
        objectName: "alertsProblemLabel"
        visible: text.length > 0
        Layout.fillWidth: true
        text: rows.view.alertsProblem
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: "red"
    }
}
