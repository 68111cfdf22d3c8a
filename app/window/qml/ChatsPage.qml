// The Chats page of a server: the search row, the chat list's sections (the rows of the
// page's ChatsPage controller: placeholder, headers, chat rows, the more row) and the row
// to the hidden items. The more row asks for 25 more chats each time it comes into view,
// never merely because the list made it ahead in its cache.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Symbols as Symbols

ListView {
    id: list

    // the HostDetailView
    required property QtObject host
    readonly property QtObject chats: host.chatsPage

    objectName: "chatsList"
    clip: true
    model: chats.rows
    reuseItems: true

    header: Item {
        width: ListView.view.width
        implicitHeight: searchBox.implicitHeight + 24
        Rectangle {
            id: searchBox
            objectName: "searchRow"
            anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter; leftMargin: 8; rightMargin: 8 }
            implicitHeight: searchLine.implicitHeight + 18
            radius: 12
            color: Qt.alpha(list.palette.text, 0.12)
            RowLayout {
                id: searchLine
                anchors { fill: parent; leftMargin: 12; rightMargin: 12; topMargin: 9; bottomMargin: 9 }
                spacing: 8
                Symbols.SymbolIcon { name: "magnifyingglass"; color: list.palette.text; opacity: 0.6 }
                TextField {
                    id: field
                    objectName: "searchField"
                    Layout.fillWidth: true
                    placeholderText: "Search chats"
                    inputMethodHints: Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
                    background: null
                    text: list.host.search
                    onTextEdited: list.host.search = text
                }
                ToolButton {
                    id: clear
                    objectName: "clearSearch"
                    visible: list.host.search !== ""
                    text: "Clear search"
                    display: AbstractButton.IconOnly
                    Accessible.name: text
                    readonly property string symbol: "xmark.circle.fill"
                    contentItem: Symbols.SymbolIcon { name: clear.symbol; color: list.palette.text; opacity: 0.6 }
                    onClicked: list.host.search = ""
                }
            }
        }
    }

    footer: Item {
        width: ListView.view.width
        implicitHeight: hiddenButton.visible ? hiddenButton.implicitHeight + 18 : 0
        Button {
            id: hiddenButton
            objectName: "hiddenRow"
            anchors.horizontalCenter: parent.horizontalCenter
            y: 12
            visible: list.chats.hiddenCount >= 1
            flat: true
            text: list.chats.hiddenCount + " hidden. Show"
            readonly property string symbol: "eye.slash"
            contentItem: RowLayout {
                spacing: 6
                Symbols.SymbolIcon { name: hiddenButton.symbol; color: list.palette.text; opacity: 0.6 }
                Label { text: hiddenButton.text; textFormat: Text.PlainText; opacity: 0.7 }
            }
            onClicked: list.chats.showHidden()
        }
    }

    delegate: Item {
        id: cell

        required property string kind
        required property string text
        required property string chatID
        required property string title
        required property string time
        required property string subtitle
        required property string folder
        required property bool showFolder
        required property bool pinned
        required property string status
        required property string statusLabel

        width: ListView.view.width
        implicitHeight: loader.item ? loader.item.implicitHeight : 0
        height: implicitHeight

        // a pooled cell comes back for another row, maybe at the same place: a chat row left
        // swiped or with its menu up is made anew rather than handed on, and the more row
        // looks again whether it is in view
        ListView.onPooled: {
            if (loader.item && loader.item.keepsNothingOpen === false)
                loader.active = false
            else if (loader.item && loader.item.resetForReuse)
                loader.item.resetForReuse()
        }
        ListView.onReused: {
            loader.active = true
            if (loader.item && loader.item.lookAgain)
                loader.item.lookAgain()
        }

        Loader {
            id: loader
            width: parent.width
            sourceComponent: cell.kind === "chat" ? chatRow
                           : cell.kind === "header" ? headerRow
                           : cell.kind === "more" ? moreRow : placeholderRow
        }
        Component {
            id: chatRow
            ChatRow {
                chatID: cell.chatID
                title: cell.title
                time: cell.time
                subtitle: cell.subtitle
                folder: cell.folder
                showFolder: cell.showFolder
                pinned: cell.pinned
                status: cell.status
                statusLabel: cell.statusLabel
                actions: list.chats
            }
        }
        Component {
            id: headerRow
            Label {
                objectName: "sectionHeader"
                topPadding: 18
                bottomPadding: 2
                leftPadding: 16
                rightPadding: 16
                text: cell.text
                textFormat: Text.PlainText
                font.weight: Font.DemiBold
                opacity: 0.7
            }
        }
        Component {
            id: placeholderRow
            Label {
                objectName: "placeholder"
                padding: 16
                horizontalAlignment: Text.AlignHCenter
                text: cell.text
                textFormat: Text.PlainText
                opacity: 0.7
            }
        }
        Component {
            id: moreRow
            Item {
                id: more
                objectName: "moreRow"
                implicitHeight: busy.implicitHeight + 12

                property bool seen: false
                function checkInView() {
                    const inView = cell.height > 0 && cell.y + cell.height > list.contentY
                                   && cell.y < list.contentY + list.height
                    if (inView && !seen) {
                        seen = true
                        list.chats.showMoreChats()
                    } else if (!inView) {
                        seen = false
                    }
                }
                function resetForReuse() {
                    viewCheck.stop()
                    seen = false
                }
                function lookAgain() { viewCheck.restart() }
                // checked once the list has placed the row, not while it is being made
                Timer {
                    id: viewCheck
                    interval: 0
                    onTriggered: more.checkInView()
                }
                Component.onCompleted: viewCheck.restart()
                Connections {
                    target: cell
                    function onYChanged() { viewCheck.restart() }
                    function onHeightChanged() { viewCheck.restart() }
                }
                Connections {
                    target: list
                    function onContentYChanged() { viewCheck.restart() }
                    function onHeightChanged() { viewCheck.restart() }
                }
                BusyIndicator {
                    id: busy
                    anchors.centerIn: parent
                    implicitWidth: 24
                    implicitHeight: 24
                    running: true
                }
            }
        }
    }
}
