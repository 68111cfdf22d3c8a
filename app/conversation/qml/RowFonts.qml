// The fonts of the chat rows: the chat column's font at the platform text styles' sizes,
// all multiplied by the stored text scale, and the monospaced design at the same sizes.
import QtQuick
import Velmora.Chat

QtObject {
    // the app's UserSettings
    required property UserSettings settings

    readonly property real scale: ChatLook.textScale(settings.chatTextScale)
    readonly property font body: ChatLook.chatFont(settings.chatStyle, settings.chatFont, settings.terminalFont, scale)

    // The column's font at a text style's size (Styles.caption, ...) and weight.
    function text(size, weight) {
        return ChatLook.weighted(ChatLook.sized(body, size * scale), weight === undefined ? Font.Normal : weight)
    }
    function mono(size, weight) {
        return ChatLook.weighted(ChatLook.fontForDesign("mono", size * scale / 13),
                                 weight === undefined ? Font.Normal : weight)
    }
}
