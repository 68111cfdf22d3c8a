// The user's message, split at its attached-files list: in the terminal look a "❯ " line
// and the files below it; otherwise the text in the user's bubble on the trailing side,
// with the files under it.
import QtQuick
import Velmora.Chat
import Velmora.Conversation

Item {
    id: message

    // the ChatRow
    required property Item row
    required property bool terminal

    readonly property var split: ChatRowLogic.splitMessage(row.item.text)
    readonly property var names: split.names
    // the flexible space before the standard look's stack, and the spacing after it
    readonly property real leading: 40 + 8

    implicitHeight: 24 + (terminal ? terminalStack.implicitHeight : standardStack.implicitHeight) + 12

    Column {
        id: terminalStack
        visible: message.terminal
        y: 24
        width: message.width
        spacing: 4

        TextEdit {
            objectName: "promptText"
            width: parent.width
            text: "\u276F " + message.split.text
            textFormat: TextEdit.PlainText
            wrapMode: TextEdit.Wrap
            readOnly: true
            selectByMouse: true
            font: message.row.fonts.text(Styles.body, Font.DemiBold)
            color: Styles.primaryIn(palette)
            selectionColor: Styles.accent
        }
        Repeater {
            model: message.terminal ? message.names : []
            RowLabel {
                required property string modelData
                objectName: "attachedFile"
                symbol: "paperclip"
                text: modelData
                font: message.row.fonts.text(Styles.caption)
                opacity: 0.7
            }
        }
    }

    Column {
        id: standardStack
        visible: !message.terminal
        y: 24
        x: message.leading
        width: Math.max(0, message.width - message.leading)
        spacing: 6

        ChatBubble {
            id: bubble
            objectName: "userBubble"
            visible: message.split.text !== ""
            anchors.right: parent.right
            width: Math.min(implicitWidth, standardStack.width)
            settings: message.row.settings
            text: message.split.text
            font: message.row.fonts.body
            // the bubble's look with a text the user can select
            contentItem: TextEdit {
                objectName: "bubbleText"
                text: bubble.text
                textFormat: TextEdit.PlainText
                wrapMode: TextEdit.Wrap
                readOnly: true
                selectByMouse: true
                font: bubble.font
                color: bubble.textColor
                selectionColor: Styles.accent
            }
        }
        Repeater {
            model: message.terminal ? [] : message.names
            RowLabel {
                required property string modelData
                objectName: "attachedFile"
                anchors.right: parent.right
                symbol: "paperclip"
                text: modelData
                font: message.row.fonts.text(Styles.caption)
                color: Styles.secondaryIn(palette)
            }
        }
    }
}
