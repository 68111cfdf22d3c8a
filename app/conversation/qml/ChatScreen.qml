// The chat screen over one agent session: one scrolling column of the conversation's rows
// (messages, replies, folded runs of tool steps, request cards) that keeps its newest end in
// view while the agent works, with a round button back down once the user scrolled up;
// below it the task card, what the agent is doing, the suggestions and the composer, laid
// over the list's end; the details panel beside it. All state lives in `view` (the C++
// AgentChatView) and its session; this file binds and lays out.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Chat
import Velmora.Conversation
import Velmora.Symbols as Symbols
import "qrc:/velmora/symbols/Symbols.js" as SymbolTable

FocusScope {
    id: chatView
    objectName: "agentChatView"

    // the screen's AgentChatView
    required property AgentChatView view
    // the app's UserSettings
    required property UserSettings settings
    // the details panel, its button and the subtitle are offered (false in a second pane)
    property bool showsInspector: true
    // the details button sits on the screen; false where the page's toolbar holds it
    property bool detailsButtonInside: true
    // Ctrl+. stops this pane's agent when no chat pane has the keyboard focus
    property bool mainPane: showsInspector
    // the window's horizontal size class; the main window's compact width is under 700
    property bool compact: Window.width > 0 && Window.width < 700

    readonly property AgentSessionModel model: view.session
    // what the page shows under its title
    readonly property string subtitle: showsInspector ? view.subtitle : ""
    readonly property bool isChatScreen: true

    readonly property bool terminalLook: settings.chatStyle === "terminal"
    readonly property var theme: TerminalLook.theme(settings.terminalTheme)
    readonly property font chatFont: ChatLook.chatFont(settings.chatStyle, settings.chatFont, settings.terminalFont,
                                                       ChatLook.textScale(settings.chatTextScale))
    // 0: no limit
    readonly property real columnLimit: ChatLook.columnWidth(settings.chatWidth)
    // The chosen look's ground and text: every item of the screen (the rows, the empty
    // states, the composer, the cards and the details panel) takes its colours from the
    // palette below, so that the terminal look's dark or light theme carries to all of them.
    readonly property var ground: ChatLook.ground(settings.chatStyle, settings.terminalTheme,
                                                  Styles.palette.window, Styles.palette.windowText)
    readonly property color textColor: ground.text
    // (the standard look leaves the window's palette as it is: undefined resets a colour)
    palette.window: terminalLook ? ground.background : undefined
    palette.windowText: terminalLook ? ground.text : undefined
    palette.base: terminalLook ? ground.background : undefined
    palette.alternateBase: terminalLook ? tinted(0.04) : undefined
    palette.text: terminalLook ? ground.text : undefined
    palette.button: terminalLook ? tinted(0.12) : undefined
    palette.buttonText: terminalLook ? ground.text : undefined
    palette.light: terminalLook ? tinted(0.2) : undefined
    palette.midlight: terminalLook ? tinted(0.16) : undefined
    palette.mid: terminalLook ? tinted(0.3) : undefined
    palette.dark: terminalLook ? tinted(0.4) : undefined
    palette.shadow: terminalLook ? tinted(0.5) : undefined
    palette.disabled.windowText: terminalLook ? tinted(0.45) : undefined
    palette.disabled.text: terminalLook ? tinted(0.45) : undefined
    palette.disabled.buttonText: terminalLook ? tinted(0.45) : undefined
    // the look's text laid over its ground at a strength, opaque (from `ground`, not from
    // the palette these colours go into)
    function tinted(alpha) { return ChatLook.over(Styles.withAlpha(ground.text, alpha), ground.background) }
    readonly property alias list: list
    readonly property alias undoDialog: undoDialog
    readonly property alias rowMenu: rowMenu
    readonly property bool detailsButtonShown: showsInspector && !compact

    // Whether Ctrl+. belongs to this pane: it has the focus, or no chat pane has it and this
    // is the main one.
    readonly property Item focusItem: Window.activeFocusItem
    readonly property bool stopsHere: {
        if (chatView.activeFocus) return true
        if (!chatView.mainPane) return false
        for (let it = chatView.focusItem; it; it = it.parent)
            if (it !== chatView && it.isChatScreen === true) return false
        return true
    }

    Binding { target: chatView.view; property: "settings"; value: chatView.settings }
    Binding { target: chatView.view; property: "compact"; value: chatView.compact }

    Component.onCompleted: view.shown()
    // once laid out; a timer of the screen's own never fires into a screen that is gone
    Timer {
        interval: 0
        running: true
        onTriggered: list.toEnd()
    }

    Connections {
        target: Qt.application
        function onStateChanged(state) {
            if (state === Qt.ApplicationActive) chatView.view.appActive()
        }
    }
    Connections {
        target: chatView.view
        function onScrollToEnd() { list.toEnd() }
        function onUndoingChanged() {
            if (chatView.view.undoing !== undefined) undoDialog.open()
            else undoDialog.close()
        }
    }

    Shortcut {
        objectName: "stopShortcut"
        sequence: "Ctrl+."
        context: Qt.WindowShortcut
        enabled: chatView.stopsHere
        onActivated: if (chatView.view.statusName === "working") chatView.model.interrupt()
    }
    Shortcut {
        objectName: "detailsShortcut"
        sequence: "Ctrl+Alt+I"
        context: Qt.WindowShortcut
        // only the pane that offers the panel (a second pane has none)
        enabled: chatView.detailsButtonShown
        onActivated: chatView.view.inspectorPresented = !chatView.view.inspectorPresented
    }

    // the terminal look fills the whole page with its theme's background
    Rectangle {
        objectName: "chatBackground"
        anchors.fill: parent
        color: chatView.terminalLook ? chatView.theme.background : "transparent"
    }

    InspectorHost {
        id: host
        anchors.fill: parent
        inspectorEnabled: chatView.showsInspector
        isPresented: chatView.view.inspectorPresented
        model: chatView.model

        Item {
            id: content
            anchors.fill: parent

            readonly property real columnWidth: Math.max(0, (chatView.columnLimit > 0
                                                             ? Math.min(width, chatView.columnLimit) : width) - 32)

            ListView {
                id: list
                objectName: "chatList"
                anchors.fill: parent
                model: chatView.view.blocks
                spacing: 16
                topMargin: 12
                // the end can always be scrolled above the stack that lies over it
                bottomMargin: stack.height + 12
                boundsBehavior: Flickable.StopAtBounds
                // no current item: the list would keep its delegate alive
                currentIndex: -1
                ScrollBar.vertical: ScrollBar {}

                // the end marker at the bottom edge, above the stack: positionViewAtEnd leaves
                // the bottom margin out
                function endY() {
                    return Math.max(originY - topMargin, originY + contentHeight + bottomMargin - height)
                }
                function toEnd() {
                    jump.stop()
                    // makes the last rows, so that the content height is theirs
                    positionViewAtEnd()
                    contentY = endY()
                }
                function jumpToEnd() {
                    jump.stop()
                    jump.to = endY()
                    jump.start()
                }
                function updateAtBottom() {
                    chatView.view.atBottom = contentY - originY + height - bottomMargin >= contentHeight - 60
                }
                onContentYChanged: updateAtBottom()
                onContentHeightChanged: updateAtBottom()
                onHeightChanged: updateAtBottom()
                onBottomMarginChanged: updateAtBottom()

                NumberAnimation {
                    id: jump
                    target: list
                    property: "contentY"
                    duration: 250
                    easing.type: Easing.OutCubic
                    // the rows' heights are estimates until they are made
                    onFinished: list.toEnd()
                }

                // the end marker
                footer: Item {
                    objectName: "bottomMarker"
                    width: ListView.view ? ListView.view.width : 0
                    height: 17
                }

                delegate: Item {
                    id: entry

                    required property string kind
                    required property var item
                    required property var items
                    required property var blockId
                    required property var replyText
                    required property var undoTarget

                    readonly property string itemKind: kind === "one" && item ? item.kind : ""
                    readonly property bool hasFooter: replyText !== undefined
                    readonly property Item row: body.item

                    objectName: "block" + blockId
                    width: content.columnWidth
                    x: (ListView.view.width - width) / 2
                    height: body.height + (hasFooter ? 16 + footer.height : 0)

                    Loader {
                        id: body
                        width: entry.width
                        sourceComponent: entry.kind === "steps" ? stepsRow
                                       : entry.itemKind === "plan" ? planCard
                                       : entry.itemKind === "question" ? questionCard : chatRow
                    }

                    Component {
                        id: stepsRow
                        StepsRow {
                            items: entry.items
                            answer: (id, allow) => chatView.model.decide(id, allow)
                            settings: chatView.settings
                            states: chatView.view.rowStates
                        }
                    }
                    Component {
                        id: planCard
                        PlanCard {
                            settings: chatView.settings
                            plan: entry.item.plan
                            decision: entry.item.decision
                            decide: (approve) => chatView.model.decidePlan(entry.item.requestID, approve)
                            states: chatView.view.rowStates
                            itemID: entry.item.id
                        }
                    }
                    Component {
                        id: questionCard
                        QuestionCard {
                            questions: entry.item.questions
                            answers: entry.item.answers
                            send: (answers) => chatView.model.answer(entry.item.requestID, answers)
                            states: chatView.view.rowStates
                            itemID: entry.item.id
                        }
                    }
                    Component {
                        id: chatRow
                        ChatRow {
                            item: entry.item
                            answer: (id, allow) => chatView.model.decide(id, allow)
                            settings: chatView.settings
                            states: chatView.view.rowStates

                            // the row's menu on a secondary click; right clicks only
                            MouseArea {
                                objectName: "rowMenuArea"
                                anchors.fill: parent
                                acceptedButtons: Qt.RightButton
                                onClicked: rowMenu.show(entry.item)
                            }
                        }
                    }

                    // under a finished turn's last reply
                    Row {
                        id: footer
                        objectName: "replyFooter"
                        visible: entry.hasFooter
                        y: body.height + 16
                        spacing: 8

                        CopyButton {
                            objectName: "replyCopy"
                            anchors.verticalCenter: parent.verticalCenter
                            text: entry.replyText !== undefined ? entry.replyText : ""
                        }
                        AbstractButton {
                            id: undoButton
                            objectName: "undoButton"
                            anchors.verticalCenter: parent.verticalCenter
                            visible: entry.undoTarget !== undefined
                            height: 26
                            leftPadding: 8
                            rightPadding: 8
                            topPadding: 0
                            bottomPadding: 0
                            Accessible.role: Accessible.Button
                            Accessible.name: "Undo changes"
                            onClicked: chatView.view.askUndo(entry.undoTarget)
                            contentItem: Row {
                                spacing: 4
                                Symbols.SymbolIcon {
                                    objectName: "undoSymbol"
                                    anchors.verticalCenter: parent.verticalCenter
                                    name: "arrow.uturn.backward"
                                    size: Styles.caption
                                    color: Styles.secondaryIn(palette)
                                }
                                Label {
                                    objectName: "undoLabel"
                                    anchors.verticalCenter: parent.verticalCenter
                                    text: "Undo changes"
                                    font.pointSize: Styles.caption
                                    font.weight: Font.DemiBold
                                    color: Styles.secondaryIn(palette)
                                }
                            }
                            background: Rectangle {
                                radius: 7
                                antialiasing: true
                                color: Styles.thinMaterialIn(palette)
                            }
                        }
                    }
                }
            }

            // the empty state, while the conversation has no items
            Column {
                objectName: "emptyState"
                visible: chatView.view.itemCount === 0
                y: 12 + 80
                x: (content.width - width) / 2
                width: content.columnWidth
                spacing: 8

                Symbols.SymbolIcon {
                    objectName: "emptySymbol"
                    anchors.horizontalCenter: parent.horizontalCenter
                    name: "sparkles"
                    size: 30
                    color: Styles.secondaryIn(palette)
                }
                Label {
                    objectName: "emptyTitle"
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    text: chatView.view.title
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.family: chatView.chatFont.family
                    font.pointSize: Styles.title3
                    font.weight: Font.DemiBold
                    color: chatView.textColor
                }
                Label {
                    objectName: "emptyHint"
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    text: "Say what you want done in this project."
                    wrapMode: Text.Wrap
                    font.family: chatView.chatFont.family
                    font.pointSize: Styles.callout
                    color: Styles.secondaryIn(palette)
                }
            }

            // laid over the list's end: jump button, tasks, status, suggestions, composer
            Column {
                id: stack
                objectName: "bottomStack"
                anchors.bottom: parent.bottom
                width: parent.width
                spacing: 6

                AbstractButton {
                    id: jumpButton
                    objectName: "jumpButton"
                    readonly property bool wanted: !chatView.view.atBottom && chatView.view.itemCount > 0
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: 36
                    height: 36
                    padding: 0
                    visible: opacity > 0
                    opacity: wanted ? 1 : 0
                    scale: wanted ? 1 : 0.85
                    Behavior on opacity { NumberAnimation { duration: 200; easing.type: Easing.OutQuad } }
                    Behavior on scale { NumberAnimation { duration: 200; easing.type: Easing.OutQuad } }
                    Accessible.role: Accessible.Button
                    Accessible.name: "Jump to the latest message"
                    onClicked: list.jumpToEnd()
                    background: FloatingCircle {}
                    contentItem: Item {
                        Symbols.SymbolIcon {
                            objectName: "jumpSymbol"
                            anchors.centerIn: parent
                            name: "arrow.down"
                            size: 15
                            color: Styles.primaryIn(palette)
                        }
                    }
                }

                Item {
                    id: taskSlot
                    objectName: "taskSlot"
                    readonly property bool wanted: chatView.view.hasTasks
                    width: parent.width
                    height: visible ? taskCard.height : 0
                    visible: opacity > 0
                    opacity: wanted ? 1 : 0
                    Behavior on opacity { NumberAnimation { duration: 200; easing.type: Easing.OutQuad } }

                    TaskCard {
                        id: taskCard
                        objectName: "taskCard"
                        x: 12
                        // moves in from the bottom edge as it fades in
                        y: taskSlot.wanted ? 0 : height / 2
                        Behavior on y { NumberAnimation { duration: 200; easing.type: Easing.OutQuad } }
                        width: parent.width - 24
                        height: implicitHeight
                        tasks: chatView.model.tasks
                    }
                }

                // what keeps the agent from taking messages on this server, and the way there
                Item {
                    objectName: "agentProblem"
                    visible: chatView.view.agentProblem !== ""
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: Math.min(parent.width, content.columnWidth + 32) - 24
                    height: visible ? problemColumn.implicitHeight + 24 : 0

                    // over the list's end: a card of its own, tinted orange
                    Rectangle {
                        anchors.fill: parent
                        radius: 12
                        antialiasing: true
                        color: Styles.materialIn(palette)
                        Rectangle {
                            anchors.fill: parent
                            radius: parent.radius
                            antialiasing: true
                            color: Styles.withAlpha(Styles.orange, 0.14)
                        }
                    }
                    Column {
                        id: problemColumn
                        x: 12
                        y: 12
                        width: parent.width - 24
                        spacing: 8
                        Label {
                            objectName: "agentProblemText"
                            width: parent.width
                            text: chatView.view.agentProblem
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            font.pointSize: Styles.callout
                            color: chatView.textColor
                        }
                        Button {
                            objectName: "setUpAgentButton"
                            visible: chatView.view.canSetUpAgent
                            text: "Set up Claude"
                            onClicked: chatView.view.setUpAgent()
                        }
                    }
                }

                Loader {
                    id: status
                    objectName: "statusRow"
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: Math.min(parent.width, content.columnWidth + 32)
                    height: item ? item.implicitHeight : 0
                    sourceComponent: {
                        switch (chatView.view.statusName) {
                        case "starting":
                        case "reconnecting": return connectingRow
                        case "working": return workingRow
                        case "waiting": return waitingRow
                        case "failed": return failedRow
                        default: return null
                        }
                    }
                }

                ChatComposer {
                    objectName: "composer"
                    width: parent.width
                    view: chatView.view
                    settings: chatView.settings
                }
            }

            ToolButton {
                objectName: chatView.detailsButtonInside ? "chatDetailsButton" : ""
                anchors.top: parent.top
                anchors.right: parent.right
                anchors.margins: 6
                visible: chatView.detailsButtonShown && chatView.detailsButtonInside
                text: "Chat details"
                display: AbstractButton.IconOnly
                icon.source: SymbolTable.iconSource("sidebar.right")
                Accessible.name: text
                ToolTip.visible: hovered
                ToolTip.text: chatView.view.inspectorHelp
                onClicked: chatView.view.inspectorPresented = !chatView.view.inspectorPresented
            }
        }
    }

    Component {
        id: connectingRow
        Item {
            implicitHeight: connecting.implicitHeight + 12
            RowLayout {
                id: connecting
                anchors.centerIn: parent
                spacing: 8
                BusyIndicator {
                    Layout.preferredWidth: 16
                    Layout.preferredHeight: 16
                    padding: 0
                    running: true
                }
                Label {
                    objectName: "connectingText"
                    text: chatView.view.statusName === "reconnecting" ? "Reconnecting" : "Connecting"
                    font.pointSize: Styles.caption
                    color: Styles.secondaryIn(palette)
                }
            }
        }
    }

    Component {
        id: workingRow
        Item {
            implicitHeight: working.implicitHeight + 12
            RowLayout {
                id: working
                anchors.centerIn: parent
                width: Math.min(implicitWidth, parent.width - 32)
                spacing: 10
                BusyIndicator {
                    Layout.preferredWidth: 16
                    Layout.preferredHeight: 16
                    padding: 0
                    running: true
                }
                Label {
                    objectName: "workingLabel"
                    Layout.fillWidth: true
                    Layout.minimumWidth: 0
                    text: chatView.view.workingLabel
                    textFormat: Text.PlainText
                    maximumLineCount: 1
                    elide: Text.ElideRight
                    font.pointSize: Styles.caption
                    color: Styles.secondaryIn(palette)
                }
                Label {
                    id: elapsed
                    objectName: "elapsedText"
                    readonly property var start: chatView.view.workingStart
                    visible: start !== undefined
                    // only this text is redrawn, once a second
                    text: chatView.view.elapsed()
                    onStartChanged: text = chatView.view.elapsed()
                    font.family: "monospace"
                    font.pointSize: Styles.caption
                    color: Styles.tertiaryIn(palette)
                    Timer {
                        interval: 1000
                        repeat: true
                        running: elapsed.visible
                        onTriggered: elapsed.text = chatView.view.elapsed()
                    }
                }
                Button {
                    objectName: "stopButton"
                    text: "Stop"
                    font.pointSize: Styles.caption
                    topPadding: 2
                    bottomPadding: 2
                    onClicked: chatView.model.interrupt()
                }
            }
        }
    }

    Component {
        id: waitingRow
        Item {
            implicitHeight: waiting.implicitHeight + 12
            Row {
                id: waiting
                anchors.centerIn: parent
                spacing: 6
                Symbols.SymbolIcon {
                    objectName: "waitingSymbol"
                    anchors.verticalCenter: parent.verticalCenter
                    name: "hand.raised.fill"
                    size: Styles.caption
                    color: Styles.orange
                }
                Label {
                    objectName: "waitingText"
                    anchors.verticalCenter: parent.verticalCenter
                    text: chatView.view.waitingText
                    font.pointSize: Styles.caption
                    font.weight: Font.Medium
                    color: Styles.readableIn(Styles.orange, palette)
                }
            }
        }
    }

    Component {
        id: failedRow
        Item {
            implicitHeight: failed.implicitHeight + 16
            Column {
                id: failed
                x: 8
                y: 8
                width: parent.width - 16
                spacing: 6
                Label {
                    objectName: "failedText"
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    text: chatView.view.statusMessage
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pointSize: Styles.caption
                    color: Styles.readableIn(Styles.red, palette)
                }
                Button {
                    objectName: "tryAgainButton"
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: "Try again"
                    font.pointSize: Styles.caption
                    topPadding: 2
                    bottomPadding: 2
                    onClicked: chatView.model.connect()
                }
            }
        }
    }

    CopyAction { id: menuCopy }

    // One entry of a row's menu: a label with its symbol.
    component MenuEntry: MenuItem {
        property string symbol
        icon.source: SymbolTable.iconSource(symbol)
    }

    Menu {
        id: rowMenu
        objectName: "rowMenu"
        property var item: null
        readonly property string kind: item ? item.kind : ""
        // what "Copy" takes: the message as stored, the reply, a step's result or summary
        readonly property string copyText: {
            if (!item) return ""
            if (kind === "tool") return item.result !== undefined ? item.result : item.summary
            return item.text
        }

        function show(item) {
            if (item.kind !== "user" && item.kind !== "assistant" && item.kind !== "tool") return
            rowMenu.item = item
            popup()
        }

        MenuEntry {
            objectName: "menuCopy"
            text: "Copy"
            symbol: "doc.on.doc"
            onTriggered: menuCopy.copy(rowMenu.copyText)
        }
        MenuEntry {
            objectName: "menuEdit"
            text: "Edit and send"
            symbol: "pencil"
            visible: rowMenu.kind === "user"
            height: visible ? implicitHeight : 0
            onTriggered: chatView.view.editAndSend(rowMenu.item.text)
        }
        MenuEntry {
            objectName: "menuSendAgain"
            text: "Send again"
            symbol: "arrow.clockwise"
            visible: rowMenu.kind === "user"
            height: visible ? implicitHeight : 0
            onTriggered: chatView.view.sendAgain(rowMenu.item.text)
        }
    }

    Dialog {
        id: undoDialog
        objectName: "undoDialog"
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        focus: true
        title: "Undo these changes?"
        width: Math.min(420, parent ? parent.width - 40 : 420)
        // any way out but "Undo changes" only forgets the turn
        onClosed: chatView.view.cancelUndo()

        // In a layout the wrapped text's height settles in one pass; bound straight to the
        // dialog's width it fed back into the dialog's own height.
        ColumnLayout {
            width: undoDialog.availableWidth
            Label {
                objectName: "undoMessage"
                Layout.fillWidth: true
                text: "The project's files go back to how they were before your message. What is there now is saved first, so nothing is lost."
                wrapMode: Text.Wrap
            }
        }

        footer: DialogButtonBox {
            Button {
                objectName: "undoCancel"
                text: "Cancel"
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
            }
            Button {
                objectName: "undoConfirm"
                text: "Undo changes"
                DialogButtonBox.buttonRole: DialogButtonBox.DestructiveRole
                palette.buttonText: Styles.red
                onClicked: {
                    chatView.view.confirmUndo()
                    undoDialog.close()
                }
            }
        }
    }
}
