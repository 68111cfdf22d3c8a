// Security: the app lock and, while it is on, how soon it asks again. Loosening either
// passes the owner check first; a refused check leaves the stored value as it was.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Settings

ColumnLayout {
    id: rows

    required property SettingsView view

    Layout.fillWidth: true

    SettingRow {
        title: "Lock the app"
        Switch {
            objectName: "lockToggle"
            checked: rows.view.settings.appLockEnabled
            enabled: !rows.view.checking
            onToggled: {
                rows.view.setLockEnabled(checked)
                checked = Qt.binding(() => rows.view.settings.appLockEnabled)
            }
        }
    }
    SettingRow {
        objectName: "graceRow"
        title: "Ask again after"
        visible: rows.view.settings.appLockEnabled
        Picker {
            objectName: "gracePicker"
            enabled: !rows.view.checking
            model: rows.view.graceChoices
            stored: rows.view.graceSelection
            onPicked: value => rows.view.setGrace(value)
        }
    }
    Label {
        objectName: "lockProblemLabel"
        visible: text.length > 0
        Layout.fillWidth: true
        text: rows.view.lockProblem
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: "red"
    }
}
