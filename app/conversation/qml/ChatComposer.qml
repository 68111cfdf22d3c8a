// The bottom of the chat screen where the user writes: the suggestion list (slash commands
// after a leading "/", project files after an "@") just above the composer's floating card,
// which holds the attachments waiting to go, the growing text field and the row with the
// attach and Send buttons. All state lives in the chat screen's AgentChatView (`view`); the
// font and the width follow the chat settings at once.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Chat
import Velmora.Conversation

Column {
    id: composer

    // the chat screen's AgentChatView
    required property AgentChatView view
    // the app's UserSettings
    required property UserSettings settings

    readonly property font chatFont: ChatLook.chatFont(settings.chatStyle, settings.chatFont, settings.terminalFont,
                                                       ChatLook.textScale(settings.chatTextScale))
    // 0: no limit
    readonly property real columnLimit: ChatLook.columnWidth(settings.chatWidth)
    readonly property real frameWidth: columnLimit > 0 ? Math.min(width, columnLimit) : width
    readonly property int maximumLines: 6

    spacing: 6

    function pick(text) {
        if (composer.view.triggerKind === "command")
            composer.view.pickCommand(text)
        else if (composer.view.triggerKind === "file")
            composer.view.pickFile(text)
    }

    Loader {
        objectName: "suggestionLoader"
        width: composer.width
        active: composer.view.suggestionRows.length > 0
        visible: active
        sourceComponent: SuggestionList {
            objectName: "suggestionList"
            rows: composer.view.suggestionRows
            pick: composer.pick
        }
    }

    // the card 12 in from each side of the column's frame, 8 above the bottom, centred
    Item {
        width: composer.width
        height: panel.height + 8

        FloatingPanel {
            id: panel
            objectName: "composerPanel"
            x: (composer.width - composer.frameWidth) / 2 + 12
            width: Math.max(0, composer.frameWidth - 24)
            padding: 14

            contentItem: ColumnLayout {
                spacing: 10

                // why the last send did not go out; the draft below is kept as it was
                Label {
                    objectName: "composerRefusal"
                    Layout.fillWidth: true
                    visible: text !== ""
                    text: composer.view.refusal
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pointSize: Styles.caption
                    color: Styles.readableIn(Styles.red, composer.palette)
                }

                PendingAttachments {
                    objectName: "composerAttachments"
                    visible: composer.view.pending.count > 0
                    Layout.fillWidth: true
                    pending: composer.view.pending
                }

                ScrollView {
                    id: fieldFrame
                    objectName: "composerFieldFrame"
                    Layout.fillWidth: true
                    // one line up to six, then the field scrolls; never under 40
                    Layout.preferredHeight: Math.max(40, Math.min(field.contentHeight, lines.lineSpacing * composer.maximumLines)
                                                         + field.topPadding + field.bottomPadding)
                    ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

                    FontMetrics {
                        id: lines
                        font: field.font
                    }

                    TextArea {
                        id: field
                        objectName: "composerField"
                        placeholderText: "Message"
                        // a placeholder is text too: the secondary step, readable on the look
                        placeholderTextColor: Styles.secondaryIn(composer.palette)
                        textFormat: TextEdit.PlainText
                        wrapMode: TextEdit.Wrap
                        font: composer.chatFont
                        leftPadding: 6
                        rightPadding: 6
                        verticalAlignment: TextEdit.AlignVCenter
                        horizontalAlignment: TextEdit.AlignLeft
                        background: null

                        Component.onCompleted: {
                            text = composer.view.draft
                            if (composer.view.composing) forceActiveFocus()
                        }
                        onTextChanged: if (text !== composer.view.draft) composer.view.draft = text
                        onActiveFocusChanged: composer.view.composing = activeFocus

                        // Return and Enter send; Shift with either, and a key that ends an
                        // input method's composition, stay the field's own.
                        function submitKey(event) {
                            if ((event.modifiers & Qt.ShiftModifier) || inputMethodComposing) {
                                event.accepted = false
                                return
                            }
                            event.accepted = true
                            composer.view.send()
                        }
                        Keys.onReturnPressed: (event) => submitKey(event)
                        Keys.onEnterPressed: (event) => submitKey(event)
                    }
                }

                RowLayout {
                    objectName: "composerButtons"
                    Layout.fillWidth: true
                    spacing: 10

                    AttachButton {
                        objectName: "attachButton"
                        pending: composer.view.pending
                    }
                    Item {
                        Layout.fillWidth: true
                    }
                    ComposerIcon {
                        id: sendButton
                        objectName: "sendButton"
                        readonly property bool ready: composer.view.canSend
                        enabled: ready && !composer.view.sending
                        Accessible.role: Accessible.Button
                        Accessible.name: "Send"
                        // while sending only the progress shows in the button's frame
                        symbol: composer.view.sending ? "" : "arrow.up"
                        fill: composer.view.sending ? "transparent"
                                                    : ready ? Styles.accent : Styles.withAlpha(Styles.secondaryIn(composer.palette), 0.18)
                        tint: ready ? "white" : Styles.secondaryIn(composer.palette)
                        onClicked: composer.view.send()

                        BusyIndicator {
                            objectName: "sendProgress"
                            anchors.centerIn: parent
                            width: 20
                            height: 20
                            visible: composer.view.sending
                            running: visible
                        }
                    }
                }
            }
        }
    }

    // a draft set from outside (a pick, "Edit and send", a sent message) reaches the field
    // with the cursor at its end; the focus follows `composing`
    Connections {
        target: composer.view
        function onDraftChanged() {
            if (field.text === composer.view.draft) return
            field.text = composer.view.draft
            field.cursorPosition = field.length
        }
        function onComposingChanged() {
            if (composer.view.composing && !field.activeFocus) field.forceActiveFocus()
            else if (!composer.view.composing && field.activeFocus) field.focus = false
        }
    }
}
