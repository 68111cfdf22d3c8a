// The Chats page of a server: the search row, the chat list's sections (the rows of the
// page's ChatsPage controller: placeholder, headers, chat rows, the more row) and the row
// to the hidden items. The more row asks for 25 more chats each time it comes into view,
// never merely because the list made it ahead in its cache.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Symbols as Symbols
import Velmora.Window

ListView {
    id: list

    // the HostDetailView
    required property HostDetailViewController host
    readonly property ChatsPageController chats: host.chatsPage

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

        readonly property bool isChat: kind === "chat"
        // the rows the cell has made, which it keeps while it shows another kind of row
        property bool rowMade: false
        property bool otherMade: false

        width: ListView.view.width
        implicitHeight: isChat ? (rowLoader.item ? rowLoader.item.implicitHeight : 0)
                               : (otherLoader.item ? otherLoader.item.implicitHeight : 0)
        height: implicitHeight

        // a pooled cell comes back for another row, maybe at the same place: a chat row left
        // swiped or with its menu up is made anew rather than handed on, and the more row
        // looks again whether it is in view
        ListView.onPooled: {
            const row = rowLoader.item as ChatRow
            if (row && !row.keepsNothingOpen) {
                rowMade = false
                rowLoader.sourceComponent = null
            }
        }
        ListView.onReused: rowLoader.sourceComponent = chatRow

        // nearly every row is a chat; a cell handed on between kinds keeps both of its rows
        Loader {
            id: rowLoader
            width: parent.width
            active: cell.isChat || cell.rowMade
            visible: cell.isChat
            sourceComponent: chatRow
            onLoaded: cell.rowMade = true
        }
        Loader {
            id: otherLoader
            width: parent.width
            active: !cell.isChat || cell.otherMade
            visible: !cell.isChat
            sourceComponent: otherRow
            onLoaded: cell.otherMade = true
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
        // a section header, the placeholder or the more row, whose watching and spinner are
        // made only once the cell shows the more row
        Component {
            id: otherRow
            Item {
                readonly property string kind: cell.kind
                readonly property bool header: kind === "header"
                readonly property bool isMore: kind === "more"
                property bool moreMade: false
                implicitHeight: isMore ? 36 : label.implicitHeight
                Label {
                    id: label
                    width: parent.width
                    visible: !parent.isMore
                    objectName: parent.isMore ? "" : parent.header ? "sectionHeader" : "placeholder"
                    topPadding: parent.header ? 18 : 16
                    bottomPadding: parent.header ? 2 : 16
                    leftPadding: 16
                    rightPadding: 16
                    horizontalAlignment: parent.header ? Text.AlignLeft : Text.AlignHCenter
                    text: cell.text
                    textFormat: Text.PlainText
                    font.weight: parent.header ? Font.DemiBold : Font.Normal
                    opacity: 0.7
                }
                Loader {
                    id: moreLoader
                    anchors.fill: parent
                    active: parent.isMore || parent.moreMade
                    visible: parent.isMore
                    sourceComponent: MoreRow {
                        view: list
                        place: cell
                    }
                    onLoaded: parent.moreMade = true
                }
            }
        }
    }

    // The more row: asks for more chats each time it comes into view (its cell placed by the
    // list, not only made ahead in the list's cache) and spins while it shows.
    component MoreRow: Item {
        id: more
        objectName: "moreRow"
        // the list, and its cell that holds the row; whether the cell shows it now
        required property ChatsPage view
        required property Item place
        readonly property bool showing: parent !== null && parent.visible

        property bool seen: false
        function checkInView() {
            if (!showing)
                return
            const inView = place.height > 0 && place.y + place.height > view.contentY
                           && place.y < view.contentY + view.height
            if (inView && !seen) {
                seen = true
                view.chats.showMoreChats()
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
        onShowingChanged: {
            seen = false
            viewCheck.restart()
        }
        Connections {
            target: more.place
            enabled: more.showing
            function onYChanged() { viewCheck.restart() }
            function onHeightChanged() { viewCheck.restart() }
        }
        // the cell handed on: it looks again once placed
        Connections {
            target: more.place.ListView
            function onPooled() { more.resetForReuse() }
            function onReused() { more.lookAgain() }
        }
        Connections {
            target: more.view
            enabled: more.showing
            function onContentYChanged() { viewCheck.restart() }
            function onHeightChanged() { viewCheck.restart() }
        }
        BusyIndicator {
            anchors.centerIn: parent
            implicitWidth: 24
            implicitHeight: 24
            // spins only while the row is on screen
            running: more.showing && more.visible
        }
    }
}
