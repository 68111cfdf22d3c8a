// The chat page of one agent session: the conversation as plain text, the user's messages
// in their bubbles, Allow and Deny on a permission that waits, a composer, and Stop. It
// connects when shown, and again when the app becomes active without an open stream. The
// column follows the chat settings at once: typeface, size, width and the terminal look.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Chat

Rectangle {
    id: chatView
    objectName: "chatView"

    required property QtObject chat
    // the app's UserSettings
    required property QtObject settings

    readonly property bool terminalLook: settings.chatStyle === "terminal"
    readonly property var theme: TerminalLook.theme(settings.terminalTheme)
    readonly property font chatFont: ChatLook.chatFont(settings.chatStyle, settings.chatFont, settings.terminalFont,
                                                       ChatLook.textScale(settings.chatTextScale))
    // 0: the whole width
    readonly property real columnLimit: ChatLook.columnWidth(settings.chatWidth)
    readonly property color textColor: terminalLook ? theme.text : palette.text

    color: terminalLook ? theme.background : palette.base

    Component.onCompleted: chat.shown()

    Connections {
        target: Qt.application
        function onStateChanged(state) {
            if (state === Qt.ApplicationActive)
                chatView.chat.appActive()
        }
    }

    function sendComposer() {
        const text = composer.text
        if (text.trim() === "")
            return
        composer.clear()
        chat.send(text)
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Label {
            objectName: "chatProblem"
            Layout.fillWidth: true
            Layout.margins: 8
            visible: chatView.chat.problem !== ""
            text: chatView.chat.problem
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: "red"
        }

        ListView {
            id: items
            objectName: "chatItems"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            spacing: 8
            model: chatView.chat.rows
            onCountChanged: positionViewAtEnd()
            delegate: ColumnLayout {
                id: item
                required property var modelData
                required property int index
                readonly property bool mine: modelData.kind === "user"
                objectName: "chatItem" + index
                // the column: at most its width, centred, 16 at the sides
                width: chatView.columnLimit > 0 ? Math.min(ListView.view.width, chatView.columnLimit)
                                                : ListView.view.width
                x: (ListView.view.width - width) / 2
                spacing: 4

                Label {
                    objectName: "chatText"
                    visible: !item.mine
                    Layout.fillWidth: true
                    Layout.leftMargin: 16
                    Layout.rightMargin: 16
                    text: item.modelData.text
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: chatView.chatFont
                    color: chatView.textColor
                    opacity: item.modelData.kind === "tool" || item.modelData.kind === "thinking" ? 0.7 : 1
                }
                ChatBubble {
                    objectName: "chatBubble"
                    visible: item.mine
                    Layout.alignment: Qt.AlignRight
                    Layout.rightMargin: 16
                    Layout.maximumWidth: item.width * 0.8
                    settings: chatView.settings
                    text: item.modelData.text
                    font: chatView.chatFont
                }
                RowLayout {
                    Layout.leftMargin: 12
                    visible: item.modelData.kind === "permission" && item.modelData.pending
                    Button {
                        objectName: "allowButton"
                        text: "Allow"
                        onClicked: chatView.chat.decide(item.modelData.requestID, true)
                    }
                    Button {
                        objectName: "denyButton"
                        text: "Deny"
                        onClicked: chatView.chat.decide(item.modelData.requestID, false)
                    }
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 8
            TextArea {
                id: composer
                objectName: "composer"
                Layout.fillWidth: true
                textFormat: TextEdit.PlainText
                wrapMode: TextEdit.Wrap
                Keys.onReturnPressed: (event) => {
                    if (event.modifiers & Qt.ShiftModifier)
                        event.accepted = false
                    else
                        chatView.sendComposer()
                }
            }
            Button {
                objectName: "sendButton"
                text: "Send"
                enabled: composer.text.trim() !== ""
                onClicked: chatView.sendComposer()
            }
            Button {
                objectName: "stopButton"
                text: "Stop"
                enabled: chatView.chat.status === "working" || chatView.chat.status === "waiting"
                onClicked: chatView.chat.interrupt()
            }
        }
    }
}
