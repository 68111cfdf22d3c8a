// One session page: a terminal over the registry's terminal model, or the chat page over
// its agent session; above it the page's title and the split commands.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "qrc:/velmora/terminal" as Terminal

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
                Label {
                    objectName: "sessionTitle"
                    Layout.fillWidth: true
                    Layout.leftMargin: 8
                    text: sessionView.page.title
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font.bold: true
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
            objectName: "sessionBody"
            Layout.fillWidth: true
            Layout.fillHeight: true
            sourceComponent: sessionView.page.chat ? chatPage : terminalPage
        }
    }

    Component {
        id: terminalPage
        Terminal.TerminalScreen { model: sessionView.page.terminal }
    }
    Component {
        id: chatPage
        AgentChatView {
            chat: sessionView.page.chatSession
            settings: sessionView.settings
        }
    }
}
