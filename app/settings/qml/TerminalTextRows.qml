// Terminal text: typeface, size, colours with a preview drawn as the terminals draw, and
// whether chats take the terminal look.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Chat
import Velmora.Settings

ColumnLayout {
    id: rows

    required property SettingsView view
    readonly property UserSettings settings: view.settings
    readonly property int minimumSize: 8
    readonly property int maximumSize: 24
    // the stored size within the stepper's range, its fraction dropped
    readonly property int size: Math.trunc(Math.max(minimumSize, Math.min(maximumSize, settings.terminalFontSize)))
    readonly property var theme: TerminalLook.theme(settings.terminalTheme)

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
            onPicked: value => rows.settings.terminalTheme = value
        }
    }
    Rectangle {
        objectName: "terminalPreview"
        Layout.fillWidth: true
        implicitHeight: previewText.implicitHeight + 20
        radius: 8
        antialiasing: true
        color: rows.theme.background
        Text {
            id: previewText
            objectName: "terminalPreviewText"
            x: 10
            y: 10
            width: parent.width - 20
            text: "user@server:~$ ls -la"
            textFormat: Text.PlainText
            elide: Text.ElideRight
            color: rows.theme.text
            font: rows.view.terminalFontFor(rows.settings.terminalFont, rows.settings.terminalFontSize)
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
