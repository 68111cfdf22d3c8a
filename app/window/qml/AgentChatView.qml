// The chat page of one agent session: the conversation as plain text, Allow and Deny on a
// permission that waits, a composer, and Stop. It connects when shown, and again when the
// app becomes active without an open stream.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

Rectangle {
    id: chatView

    required property QtObject chat

    color: palette.base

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
                objectName: "chatItem" + index
                width: ListView.view.width
                spacing: 4

                Label {
                    objectName: "chatText"
                    Layout.fillWidth: true
                    Layout.leftMargin: 12
                    Layout.rightMargin: 12
                    text: item.modelData.text
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.bold: item.modelData.kind === "user"
                    font.italic: item.modelData.kind === "thinking" || item.modelData.kind === "notice"
                    opacity: item.modelData.kind === "tool" || item.modelData.kind === "thinking" ? 0.7 : 1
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
