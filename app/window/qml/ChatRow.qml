// One chat of a chat list: its shown title with how long ago it changed, the preview line,
// the folder line when asked, the pin and the agent's status mark; a click opens it. The
// context menu and the swipes call the page's row actions by the chat's id. Every text
// comes from the server or the user and is shown as plain text.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Symbols as Symbols
import Velmora.Window
import "qrc:/velmora/symbols/Symbols.js" as SymbolTable

SwipeDelegate {
    id: row

    required property string chatID
    required property string title
    required property string time
    required property string subtitle
    required property string folder
    required property bool showFolder
    required property bool pinned
    required property string status
    required property string statusLabel
    // choose, togglePin, startRename, hideChat, askDelete, each by chat id
    required property ChatsPageController actions

    readonly property string statusSymbol: status === "" || status === "exited" ? ""
                                         : status === "waiting" ? "hand.raised.fill"
                                         : status === "working" ? "bolt.fill" : "sparkles"
    readonly property string pinText: pinned ? "Unpin" : "Pin"

    // a list that reuses its rows hands this one to another chat only while nothing is open
    readonly property bool keepsNothingOpen: swipe.position === 0 && !menu.visible

    objectName: "chatRow-" + chatID
    topPadding: 12
    bottomPadding: 12
    leftPadding: 16
    rightPadding: 16
    onClicked: actions.choose(chatID)

    contentItem: RowLayout {
        spacing: 10
        ColumnLayout {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            spacing: 3
            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                Label {
                    objectName: "chatTitle"
                    Layout.fillWidth: true
                    Layout.alignment: Qt.AlignBaseline
                    text: row.title
                    textFormat: Text.PlainText
                    font.weight: Font.DemiBold
                    maximumLineCount: 1
                    elide: Text.ElideRight
                }
                Label {
                    objectName: "chatTime"
                    // never shortened: it keeps its whole width
                    Layout.minimumWidth: implicitWidth
                    Layout.leftMargin: 4
                    Layout.alignment: Qt.AlignBaseline
                    text: row.time
                    textFormat: Text.PlainText
                    font.pointSize: row.font.pointSize * 0.85
                    opacity: 0.7
                }
            }
            Label {
                objectName: "chatSubtitle"
                Layout.fillWidth: true
                visible: text !== ""
                text: row.subtitle
                textFormat: Text.PlainText
                font.pointSize: row.font.pointSize * 0.93
                opacity: 0.7
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
            }
            RowLayout {
                objectName: "chatFolder"
                Layout.topMargin: 1
                visible: row.showFolder
                spacing: 4
                opacity: 0.5
                Symbols.SymbolIcon { name: "folder"; size: 12; color: row.palette.text }
                Label {
                    objectName: "chatFolderName"
                    text: row.folder
                    textFormat: Text.PlainText
                    font.pointSize: row.font.pointSize * 0.85
                    maximumLineCount: 1
                    elide: Text.ElideRight
                }
            }
        }
        Symbols.SymbolIcon {
            objectName: "pinMark"
            Layout.alignment: Qt.AlignTop
            visible: row.pinned
            name: "pin.fill"
            size: 10
            color: row.palette.text
            opacity: 0.5
        }
        Symbols.SymbolIcon {
            objectName: "statusMark"
            Layout.alignment: Qt.AlignTop
            visible: row.statusSymbol !== ""
            name: row.statusSymbol
            size: 12
            color: row.status === "waiting" ? "orange" : row.palette.highlight
            Accessible.role: Accessible.Graphic
            Accessible.name: row.statusLabel
        }
    }

    // the leading swipe: Pin or Unpin, which a full swipe triggers
    swipe.left: Button {
        objectName: "swipePin"
        height: row.height
        text: row.pinText
        readonly property string symbol: "pin"
        icon.source: SymbolTable.iconSource(symbol)
        palette.button: "orange"
        onClicked: { row.swipe.close(); row.actions.togglePin(row.chatID) }
    }
    swipe.right: Row {
        anchors.right: parent.right
        height: row.height
        Repeater {
            model: [
                { id: "swipeDelete", text: "Delete", symbol: "trash", tint: "red", act: "askDelete" },
                { id: "swipeHide", text: "Hide", symbol: "eye.slash", tint: "gray", act: "hideChat" },
                { id: "swipeRename", text: "Rename", symbol: "pencil", tint: "#2f6fdd", act: "startRename" },
            ]
            delegate: Button {
                required property var modelData
                objectName: modelData.id
                height: row.height
                text: modelData.text
                readonly property string symbol: modelData.symbol
                icon.source: SymbolTable.iconSource(symbol)
                palette.button: modelData.tint
                onClicked: { row.swipe.close(); row.actions[modelData.act](row.chatID) }
            }
        }
    }
    swipe.onOpened: if (swipe.position > 0) { swipe.close(); actions.togglePin(chatID) }

    TapHandler {
        acceptedButtons: Qt.RightButton
        onTapped: menu.popup()
    }
    Menu {
        id: menu
        objectName: "chatMenu"
        MenuItem {
            objectName: "menuPin"
            readonly property string symbol: row.pinned ? "pin.slash" : "pin"
            text: row.pinText
            icon.source: SymbolTable.iconSource(symbol)
            onTriggered: row.actions.togglePin(row.chatID)
        }
        MenuItem {
            objectName: "menuRename"
            readonly property string symbol: "pencil"
            text: "Rename"
            icon.source: SymbolTable.iconSource(symbol)
            onTriggered: row.actions.startRename(row.chatID)
        }
        MenuItem {
            objectName: "menuHide"
            readonly property string symbol: "eye.slash"
            text: "Hide"
            icon.source: SymbolTable.iconSource(symbol)
            onTriggered: row.actions.hideChat(row.chatID)
        }
        MenuSeparator {}
        MenuItem {
            objectName: "menuDelete"
            readonly property string symbol: "trash"
            text: "Delete"
            icon.source: SymbolTable.iconSource(symbol)
            palette.windowText: "red"
            onTriggered: row.actions.askDelete(row.chatID)
        }
    }
}
