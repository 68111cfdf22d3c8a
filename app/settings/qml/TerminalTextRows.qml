// Terminal text: typeface, size, colours, and whether chats take the terminal look.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

ColumnLayout {
    id: rows

    required property QtObject view
    readonly property QtObject settings: view.settings
    readonly property int minimumSize: 8
    readonly property int maximumSize: 24
    // the stored size as a whole number within the stepper's range
    readonly property int size: Math.max(minimumSize, Math.min(maximumSize, Math.round(settings.terminalFontSize)))

    Layout.fillWidth: true

    SettingRow {
        title: "Typeface"
        Picker {
            objectName: "terminalFontPicker"
            model: rows.view.terminalFontOptions
            stored: rows.settings.terminalFont
            onPicked: value => rows.settings.terminalFont = value
        }
    }
    SettingRow {
        title: "Size " + rows.size
        objectName: "terminalSizeRow"
        RoundButton {
            objectName: "sizeDown"
            text: "\u2212"
            enabled: rows.size > rows.minimumSize
            onClicked: rows.settings.terminalFontSize = rows.size - 1
        }
        RoundButton {
            objectName: "sizeUp"
            text: "+"
            enabled: rows.size < rows.maximumSize
            onClicked: rows.settings.terminalFontSize = rows.size + 1
        }
    }
    SettingRow {
        title: "Colours"
        Picker {
            objectName: "themePicker"
            model: rows.view.themeOptions
            stored: rows.settings.terminalTheme
            // an unknown id is shown as the terminal uses it: the default theme, listed first
            fallbackIndex: 0
            onPicked: value => rows.settings.terminalTheme = value
        }
    }
    SettingRow {
        title: "Chats use the terminal look"
        Switch {
            objectName: "terminalLookToggle"
            checked: rows.settings.chatStyle === "terminal"
            onToggled: {
                rows.settings.chatStyle = checked ? "terminal" : "standard"
                checked = Qt.binding(() => rows.settings.chatStyle === "terminal")
            }
        }
    }
}
