// Chat text: typeface, size, a sample line, the colour and see-through of my messages with
// a bubble that shows them, and the width. Stored values outside a slider's range show
// clamped and are not written back; the sample and the bubble follow the stored values.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Chat
import Velmora.Settings

ColumnLayout {
    id: rows

    required property SettingsView view
    readonly property UserSettings settings: view.settings

    Layout.fillWidth: true

    SettingRow {
        title: "Typeface"
        Picker {
            objectName: "chatFontPicker"
            model: rows.view.chatFontOptions
            stored: rows.settings.chatFont
            onPicked: value => rows.settings.chatFont = value
        }
    }
    SettingRow {
        title: "Size"
        Slider {
            objectName: "chatScaleSlider"
            from: 0.8
            to: 1.8
            stepSize: 0.05
            snapMode: Slider.SnapAlways
            value: rows.settings.chatTextScale
            onMoved: {
                rows.settings.chatTextScale = Math.round(value * 100) / 100
                value = Qt.binding(() => rows.settings.chatTextScale)
            }
        }
    }
    Label {
        objectName: "chatSample"
        Layout.fillWidth: true
        text: "The quick brown fox jumps over the lazy dog."
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: ChatLook.fontForDesign(rows.settings.chatFont, ChatLook.textScale(rows.settings.chatTextScale))
    }
    SettingRow {
        title: "My messages"
        Picker {
            objectName: "bubbleColorPicker"
            model: rows.view.bubbleColorOptions
            stored: rows.settings.chatBubbleColor
            onPicked: value => rows.settings.chatBubbleColor = value
        }
    }
    SettingRow {
        title: "See-through"
        Slider {
            objectName: "bubbleOpacitySlider"
            from: 0.25
            to: 1.0
            stepSize: 0.05
            snapMode: Slider.SnapAlways
            value: rows.settings.chatBubbleOpacity
            onMoved: {
                rows.settings.chatBubbleOpacity = Math.round(value * 100) / 100
                value = Qt.binding(() => rows.settings.chatBubbleOpacity)
            }
        }
    }
    RowLayout {
        Layout.fillWidth: true
        Item { Layout.fillWidth: true }
        ChatBubble {
            objectName: "bubblePreview"
            Layout.maximumWidth: rows.width
            settings: rows.settings
            text: "This is how your messages look"
        }
    }
    SettingRow {
        title: "Width"
        Picker {
            objectName: "chatWidthPicker"
            model: rows.view.chatWidthOptions
            stored: rows.settings.chatWidth
            onPicked: value => rows.settings.chatWidth = value
        }
    }
}
