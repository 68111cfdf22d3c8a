// The user's own chat message: the text in a rounded bubble of the chosen colour at the
// chosen see-through. It reads both settings itself, so every bubble follows a change.
import QtQuick
import QtQuick.Controls
import Velmora.Chat

Control {
    id: bubble

    // the app's UserSettings
    required property QtObject settings
    property string text: ""

    readonly property real fillOpacity: ChatLook.bubbleOpacity(settings.chatBubbleOpacity)
    // white from 0.55 up, the primary text colour below
    readonly property color textColor: fillOpacity >= 0.55 ? "white" : palette.windowText
    readonly property color fillColor: {
        const c = ChatLook.bubbleColor(settings.chatBubbleColor)
        return Qt.rgba(c.r, c.g, c.b, fillOpacity)
    }

    leftPadding: 14
    rightPadding: 14
    topPadding: 9
    bottomPadding: 9

    contentItem: Text {
        objectName: "bubbleText"
        text: bubble.text
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: bubble.font
        color: bubble.textColor
    }
    background: Rectangle {
        objectName: "bubbleFill"
        radius: 16
        antialiasing: true
        color: bubble.fillColor
    }
}
