// One item of a conversation as one row of the chat list: the user's message (in a bubble,
// or in the terminal look), the agent's reply, a tool step, a thinking block, a permission
// request or a notice; nothing for a question or a plan, which have cards of their own.
// The row keeps whether a step or a thinking block is unfolded; with `states` that flag
// lives there too, so a delegate built again (the list scrolled it out and back) reads it
// back. Allow and Deny call `answer` and change nothing else: the row turns into its
// decided form when the session records the agent's echo on the item.
import QtQuick
import Velmora.Chat
import Velmora.Conversation

Item {
    id: chatRow

    // the ChatItem to show
    required property var item
    // function (requestID, allow), called on every click of Allow and Deny
    property var answer: null
    // the app's UserSettings
    required property UserSettings settings
    // the chat's ChatRowStates, or null: the flag is then the row's own
    property ChatRowStates states: null

    property bool expanded: false
    // the last change of `expanded` came from a click that animates it
    property bool foldAnimates: false

    readonly property string kind: item ? item.kind : ""
    readonly property var itemId: item ? item.id : undefined
    readonly property bool terminalStyle: settings.chatStyle === "terminal"
    // a tool step folds once it has a result (even an empty one) or a diff
    readonly property bool foldable: kind === "tool" && (item.result !== undefined || item.diff !== undefined)

    readonly property RowFonts fonts: RowFonts { settings: chatRow.settings }

    implicitWidth: body.item ? body.item.implicitWidth : 0
    implicitHeight: body.item ? body.item.implicitHeight : 0

    function setExpanded(value, animated) {
        foldAnimates = animated
        expanded = value
        if (states && itemId !== undefined)
            states.setExpanded(itemId, value)
    }
    // A click on a tool step's header: unfolds at once, and only a step that can.
    function toggleTool() {
        if (foldable)
            setExpanded(!expanded, false)
    }
    function toggleThinking() {
        setExpanded(!expanded, true)
    }
    function decide(allow) {
        if (typeof answer === "function")
            answer(item.requestID, allow)
    }
    function readState() {
        if (states && itemId !== undefined) {
            foldAnimates = false
            expanded = states.expanded(itemId)
        }
    }

    onItemIdChanged: readState()
    onStatesChanged: readState()
    Component.onCompleted: readState()

    Connections {
        target: chatRow.states
        ignoreUnknownSignals: true
        function onStateChanged(id) {
            if (id === chatRow.itemId)
                chatRow.expanded = chatRow.states.expanded(id)
        }
    }

    Loader {
        id: body
        width: chatRow.width
        sourceComponent: {
            switch (chatRow.kind) {
            case "user": return chatRow.terminalStyle ? terminalUser : standardUser
            case "assistant": return reply
            case "tool": return tool
            case "thinking": return thinking
            case "permission": return permission
            case "notice": return notice
            default: return null
            }
        }
    }

    Component {
        id: terminalUser
        UserMessageRow { row: chatRow; terminal: true }
    }
    Component {
        id: standardUser
        UserMessageRow { row: chatRow; terminal: false }
    }
    Component {
        id: reply
        ReplyText {
            objectName: "replyText"
            settings: chatRow.settings
            text: chatRow.item.text
            font: chatRow.fonts.body
        }
    }
    Component {
        id: tool
        ToolStepRow { row: chatRow }
    }
    Component {
        id: thinking
        ThinkingRow { row: chatRow }
    }
    Component {
        id: permission
        PermissionRow { row: chatRow }
    }
    Component {
        id: notice
        Text {
            objectName: "noticeText"
            text: chatRow.item.text
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            font: chatRow.fonts.text(Styles.caption)
            color: Styles.secondaryIn(palette)
        }
    }
}
