// Alerts: the one toggle. On is stored only once a notification server answers.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Settings

ColumnLayout {
    required property SettingsView view

    Layout.fillWidth: true

    SettingRow {
        title: "Alerts"
        Switch {
            id: alertsToggle
            objectName: "alertsToggle"
            checked: view.settings.alertsEnabled
            enabled: !view.askingAlerts
            onToggled: {
                view.setAlerts(checked)
                // the stored value decides what shows
                checked = Qt.binding(() => view.settings.alertsEnabled)
            }
        }
    }
    Label {
        objectName: "alertsProblemLabel"
        visible: text.length > 0
        Layout.fillWidth: true
        text: view.alertsProblem
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: "red"
    }
}
