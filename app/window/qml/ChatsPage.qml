// The Chats page of a server: the search row, the chat list's sections (the rows of the
// page's ChatsPage controller: placeholder, headers, chat rows, the more row) and the row
// to the hidden items. The more row asks for 25 more chats each time it comes into view,
// never merely because the list made it ahead in its cache.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Qt.labs.qmlmodels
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

    // one kind of row per cell: a cell is handed on only to a row of its own kind
    delegate: DelegateChooser {
        role: "kind"
        DelegateChoice {
            roleValue: "chat"
            ChatCell {}
        }
        DelegateChoice {
            roleValue: "more"
            MoreRow {}
        }
        DelegateChoice {
            roleValue: "header"
            LabelCell {}
        }
        DelegateChoice {
            roleValue: "placeholder"
            LabelCell {}
        }
    }

    // a chat row; a cell handed on to another chat keeps its row, but one left swiped or with
    // its menu up is made anew, since a swipe still moving cannot be stopped from here
    component ChatCell: Item {
        id: cell
        required property string kind
        required property string chatID
        required property string title
        required property string time
        required property string subtitle
        required property string folder
        required property bool showFolder
        required property bool pinned
        required property string status
        required property string statusLabel
        // the list
        readonly property ChatsPage view: ListView.view as ChatsPage

        width: view.width
        implicitHeight: rowLoader.item ? rowLoader.item.implicitHeight : 0
        height: implicitHeight

        ListView.onPooled: {
            const row = rowLoader.item as ChatRow
            if (row && !row.keepsNothingOpen)
                rowLoader.sourceComponent = null
        }
        ListView.onReused: rowLoader.sourceComponent = chatRow

        Loader {
            id: rowLoader
            width: parent.width
            sourceComponent: chatRow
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
                actions: cell.view.chats
            }
        }
    }

    // a section header or the placeholder
    component LabelCell: Label {
        required property string kind
        required text
        readonly property bool header: kind === "header"
        width: ListView.view.width
        objectName: header ? "sectionHeader" : "placeholder"
        topPadding: header ? 18 : 16
        bottomPadding: header ? 2 : 16
        leftPadding: 16
        rightPadding: 16
        horizontalAlignment: header ? Text.AlignLeft : Text.AlignHCenter
        textFormat: Text.PlainText
        font.weight: header ? Font.DemiBold : Font.Normal
        opacity: 0.7
    }

    // The more row: asks for more chats each time it comes into view (placed by the list, not
    // only made ahead in the list's cache) and spins while it shows.
    component MoreRow: Item {
        id: more
        required property string kind
        // the list
        readonly property ChatsPage view: ListView.view as ChatsPage
        // set aside by the list for reuse, it neither watches nor spins
        property bool pooled: false
        readonly property bool showing: !pooled && visible

        objectName: "moreRow"
        width: view.width
        implicitHeight: 36

        property bool seen: false
        function checkInView() {
            if (!showing)
                return
            const inView = height > 0 && y + height > view.contentY && y < view.contentY + view.height
            if (inView && !seen) {
                seen = true
                view.chats.showMoreChats()
            } else if (!inView) {
                seen = false
            }
        }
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
        onYChanged: if (showing) viewCheck.restart()
        onHeightChanged: if (showing) viewCheck.restart()
        // handed on, it looks again once placed
        ListView.onPooled: {
            viewCheck.stop()
            seen = false
            pooled = true
        }
        ListView.onReused: {
            pooled = false
            viewCheck.restart()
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
            running: more.showing
        }
    }
}
