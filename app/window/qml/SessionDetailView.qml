// One session page: a terminal over the registry's terminal model, or the chat screen over
// its agent session; above it the page's title (with the chat's subtitle as a caption line
// under it), the snippets menu and the split commands.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Chat
import Velmora.Conversation as Conversation
import "qrc:/velmora/terminal" as Terminal
import "qrc:/velmora/snippets" as Snippets

Rectangle {
    id: sessionView

    required property QtObject page
    // the app's UserSettings, which the chat page follows
    required property QtObject settings

    color: palette.window

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        ToolBar {
            Layout.fillWidth: true
            RowLayout {
                anchors.fill: parent
                ColumnLayout {
                    Layout.fillWidth: true
                    Layout.leftMargin: 8
                    spacing: 0
                    Label {
                        objectName: "sessionTitle"
                        Layout.fillWidth: true
                        text: sessionView.page.title
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        font.bold: true
                    }
                    // what the chat screen shows as the window's subtitle
                    Label {
                        objectName: "sessionSubtitle"
                        Layout.fillWidth: true
                        visible: text !== ""
                        text: body.item && body.item.subtitle !== undefined ? body.item.subtitle : ""
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        font.pointSize: Styles.caption
                        color: Styles.secondary
                    }
                }
                ToolButton {
                    id: snippetsButton
                    objectName: "snippetsButton"
                    text: "Snippets"
                    onClicked: snippetsMenu.open()
                    Menu {
                        id: snippetsMenu
                        objectName: "snippetsMenu"
                        y: snippetsButton.height
                        Repeater {
                            model: sessionView.page.snippets.titles
                            delegate: MenuItem {
                                id: snippetItem
                                required property string modelData
                                required property int index
                                objectName: "snippet" + index
                                // the title as plain text, with no shortcut made of an "&"
                                contentItem: Label {
                                    text: snippetItem.modelData
                                    textFormat: Text.PlainText
                                    elide: Text.ElideRight
                                    maximumLineCount: 1
                                    leftPadding: snippetItem.indicator ? snippetItem.indicator.width : 0
                                }
                                onTriggered: sessionView.page.snippets.pick(index)
                            }
                        }
                        MenuSeparator {
                            objectName: "snippetsSeparator"
                            visible: sessionView.page.snippets.titles.length > 0
                            height: visible ? implicitHeight : 0
                        }
                        MenuItem {
                            objectName: "editSnippets"
                            text: "Edit snippets"
                            icon.name: "document-edit"
                            icon.source: "qrc:/velmora/snippets/icons/pencil.svg"
                            onTriggered: sessionView.page.snippets.editSnippets()
                        }
                    }
                }
                ToolButton {
                    id: splitButton
                    objectName: "splitButton"
                    visible: sessionView.page.splitChoices.length > 0
                    text: "Split"
                    onClicked: splitMenu.open()
                    Menu {
                        id: splitMenu
                        objectName: "splitMenu"
                        y: splitButton.height
                        Repeater {
                            model: sessionView.page.splitChoices
                            delegate: MenuItem {
                                required property var modelData
                                required property int index
                                objectName: "splitChoice" + index
                                text: modelData.title
                                onTriggered: sessionView.page.splitWith(index)
                            }
                        }
                    }
                }
                ToolButton {
                    objectName: "closeSplit"
                    visible: sessionView.page.canCloseSplit
                    text: "Close split"
                    onClicked: sessionView.page.closeSplit()
                }
            }
        }

        Loader {
            id: body
            objectName: "sessionBody"
            Layout.fillWidth: true
            Layout.fillHeight: true
            sourceComponent: !sessionView.page.chat ? terminalPage
                             : sessionView.page.chatView ? chatScreen : chatPage
        }
    }

    // The snippets sheet, while "Edit snippets" has it open.
    Popup {
        objectName: "snippetsSheet"
        parent: Overlay.overlay
        modal: true
        anchors.centerIn: parent
        closePolicy: Popup.NoAutoClose
        padding: 0
        visible: sessionView.page.snippets.sheet !== null
        width: Math.max(460, Math.min(560, parent ? parent.width - 20 : 460))
        height: Math.max(380, Math.min(520, parent ? parent.height - 20 : 380))
        contentItem: Loader {
            active: sessionView.page.snippets.sheet !== null
            sourceComponent: Snippets.SnippetsSheet { sheet: sessionView.page.snippets.sheet }
        }
    }

    Component {
        id: terminalPage
        Terminal.TerminalScreen { model: sessionView.page.terminal }
    }
    Component {
        id: chatScreen
        // a second pane offers no details panel and no subtitle
        Conversation.AgentChatView {
            view: sessionView.page.chatView
            settings: sessionView.settings
            showsInspector: !sessionView.page.secondary
            focus: true
        }
    }
    // a session of another kind behind the page
    Component {
        id: chatPage
        AgentChatView {
            chat: sessionView.page.chatSession
            settings: sessionView.settings
        }
    }
}
