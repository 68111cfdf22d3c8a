// One session page: the waiting indicator, the chat screen or the terminal, as the page's
// content says. The main page's toolbar holds its title (with the chat's subtitle as a
// caption line under it), "Chat details" and the "More" menu; a second pane has a slim
// header with its title, the chat/terminal switch and its close button instead. The
// sheets hang on the content of either pane; each closes itself.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Chat
import Velmora.Conversation as Conversation
import Velmora.Terminal as Terminal
import Velmora.Snippets as Snippets
import Velmora.Health as Health
import Velmora.Settings as Settings
import "qrc:/velmora/symbols/Symbols.js" as SymbolTable
import Velmora.Window

Rectangle {
    id: sessionView

    required property SessionPage page
    // the app's UserSettings, which the chat page follows
    required property UserSettings settings
    // the web preview's view; loaded only while its sheet is open (it brings the web engine)
    property url previewSheetSource: "qrc:/Velmora/Preview/qml/PreviewSheet.qml"

    readonly property alias moreMenu: moreMenu
    // the submenus the "More" menu holds now (null while it holds none)
    property Menu splitMenu: null
    property Menu snippetsMenu: null
    // the entries the "More" menu was last built from
    property string builtFrom: ""

    color: palette.window

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        ToolBar {
            objectName: "sessionToolbar"
            visible: !sessionView.page.secondary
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
                        color: Styles.secondaryIn(palette)
                    }
                }
                // the chat screen's details button, in the toolbar
                ToolButton {
                    objectName: "chatDetailsButton"
                    readonly property QtObject screen: body.item && body.item.isChatScreen === true ? body.item : null
                    visible: screen !== null && screen.detailsButtonShown
                    text: "Chat details"
                    display: AbstractButton.IconOnly
                    icon.source: SymbolTable.iconSource("sidebar.right")
                    Accessible.name: text
                    ToolTip.visible: hovered && screen !== null
                    ToolTip.text: screen ? screen.view.inspectorHelp : ""
                    onClicked: screen.view.inspectorPresented = !screen.view.inspectorPresented
                }
                ToolButton {
                    id: moreButton
                    objectName: "moreButton"
                    text: "More"
                    display: AbstractButton.TextBesideIcon
                    icon.source: SymbolTable.iconSource("ellipsis.circle")
                    onClicked: moreMenu.open()
                    Menu {
                        id: moreMenu
                        objectName: "moreMenu"
                        y: moreButton.height
                    }
                }
            }
        }

        // the second pane's header on the bar's material
        ToolBar {
            objectName: "secondaryHeader"
            visible: sessionView.page.secondary
            Layout.fillWidth: true
            leftPadding: 16
            rightPadding: 16
            topPadding: 8
            bottomPadding: 8
            RowLayout {
                anchors.fill: parent
                spacing: 8
                Label {
                    objectName: "secondaryTitle"
                    Layout.fillWidth: true
                    Layout.alignment: Qt.AlignVCenter
                    text: sessionView.page.title
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    font.pointSize: Styles.callout
                    font.weight: Font.Medium
                }
                ToolButton {
                    objectName: "secondarySwitch"
                    visible: sessionView.page.switchable
                    flat: true
                    text: sessionView.page.switchTitle
                    display: AbstractButton.IconOnly
                    icon.source: SymbolTable.iconSource(sessionView.page.switchSymbol)
                    Accessible.name: text
                    onClicked: sessionView.page.toggleMode()
                }
                ToolButton {
                    objectName: "closeSplit"
                    flat: true
                    text: "Close split"
                    display: AbstractButton.IconOnly
                    icon.source: SymbolTable.iconSource("xmark")
                    Accessible.name: text
                    onClicked: sessionView.page.closeSecondary()
                }
            }
        }

        Loader {
            id: body
            objectName: "sessionBody"
            Layout.fillWidth: true
            Layout.fillHeight: true
            sourceComponent: {
                switch (sessionView.page.content) {
                case "waiting": return waitingPage
                case "chat": return sessionView.page.chatView ? chatScreen : null
                default: return terminalPage
                }
            }
        }
    }

    // ---- the "More" menu, built from the page's entries in their order

    function rebuildMore() {
        const wanted = JSON.stringify(sessionView.page.moreItems)
        if (wanted === builtFrom)
            return
        builtFrom = wanted
        for (let i = moreMenu.count - 1; i >= 0; --i) {
            const old = moreMenu.itemAt(i)
            if (old && old.subMenu) {
                const menu = moreMenu.takeMenu(i)
                if (menu) menu.destroy()
            } else {
                const taken = moreMenu.takeItem(i)
                if (taken) taken.destroy()
            }
        }
        splitMenu = null
        snippetsMenu = null
        for (const e of sessionView.page.moreItems) {
            if (e.action === "split") {
                splitMenu = splitMenuComponent.createObject(sessionView)
                moreMenu.addMenu(splitMenu)
            } else if (e.action === "snippets") {
                snippetsMenu = snippetsMenuComponent.createObject(sessionView)
                moreMenu.addMenu(snippetsMenu)
            } else {
                moreMenu.addItem(moreEntry.createObject(moreMenu.contentItem, { entryAction: e.action, text: e.title }))
            }
            const added = moreMenu.itemAt(moreMenu.count - 1)
            added.objectName = "more_" + e.action
            added.icon.source = SymbolTable.iconSource(e.symbol)
        }
    }
    Component.onCompleted: rebuildMore()
    Connections {
        target: sessionView.page
        function onMenuChanged() { sessionView.rebuildMore() }
    }

    Component {
        id: moreEntry
        MenuItem {
            property string entryAction
            onTriggered: {
                const p = sessionView.page
                switch (entryAction) {
                case "toggle": p.toggleMode(); break
                case "changes": p.showChanges = true; break
                case "files": p.showFiles = true; break
                case "preview": p.showPreview = true; break
                case "history": p.showHistory = true; break
                }
            }
        }
    }

    Component {
        id: splitMenuComponent
        Menu {
            objectName: "splitMenu"
            title: "Split view"
            id: splitChoices
            // the targets go before the fixed entries, in their order
            Instantiator {
                model: sessionView.page.splitChoices
                onObjectAdded: (index, object) => splitChoices.insertItem(index, object)
                onObjectRemoved: (index, object) => splitChoices.removeItem(object)
                delegate: MenuItem {
                    id: splitItem
                    required property var modelData
                    required property int index
                    objectName: "splitChoice" + index
                    // the title as plain text, with no shortcut made of an "&"
                    contentItem: Label {
                        text: splitItem.modelData.title
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        maximumLineCount: 1
                    }
                    onTriggered: sessionView.page.splitWith(index)
                }
            }
            MenuItem {
                objectName: "homeTerminal"
                text: "Home terminal"
                onTriggered: sessionView.page.openHomeTerminal()
            }
            MenuSeparator {
                objectName: "splitSeparator"
                visible: sessionView.page.canCloseSplit
                height: visible ? implicitHeight : 0
            }
            MenuItem {
                objectName: "closeSplitItem"
                text: "Close split"
                visible: sessionView.page.canCloseSplit
                height: visible ? implicitHeight : 0
                onTriggered: sessionView.page.closeSplit()
            }
        }
    }

    Component {
        id: snippetsMenuComponent
        Menu {
            objectName: "snippetsMenu"
            title: "Snippets"
            id: snippetList
            // the snippets go before the divider and "Edit snippets", in stored order
            Instantiator {
                model: sessionView.page.snippets.titles
                onObjectAdded: (index, object) => snippetList.insertItem(index, object)
                onObjectRemoved: (index, object) => snippetList.removeItem(object)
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
                icon.source: "qrc:/velmora/snippets/icons/pencil.svg"
                onTriggered: sessionView.page.showSnippets = true
            }
        }
    }

    // ---- the sheets

    // The snippets sheet, while "Edit snippets" has it open.
    Popup {
        objectName: "snippetsSheet"
        parent: Overlay.overlay
        modal: true
        anchors.centerIn: parent
        closePolicy: Popup.NoAutoClose
        padding: 0
        visible: sessionView.page.showSnippets
        width: Math.max(460, Math.min(560, parent ? parent.width - 20 : 460))
        height: Math.max(380, Math.min(520, parent ? parent.height - 20 : 380))
        contentItem: Loader {
            active: sessionView.page.snippets.sheet !== null
            sourceComponent: Snippets.SnippetsSheet { sheet: sessionView.page.snippets.sheet }
        }
    }

    // The four server sheets, each in a window of its own while its flag is on.
    readonly property var serverSheets: [
        { flag: "showChanges", sheet: "changesSheet", component: changesSheet },
        { flag: "showFiles", sheet: "filesSheet", component: filesSheet },
        { flag: "showPreview", sheet: "previewSheet", component: previewSheet },
        { flag: "showHistory", sheet: "historySheet", component: historySheet },
    ]
    Repeater {
        model: sessionView.serverSheets
        delegate: Item {
            id: route
            required property var modelData
            Health.SheetWindow {
                objectName: route.modelData.sheet + "Window"
                transientParent: sessionView.Window.window
                wanted: sessionView.page[route.modelData.flag] === true
                sourceComponent: route.modelData.component
                onDismissed: sessionView.page.dismiss(route.modelData.flag)
            }
        }
    }
    Component {
        id: changesSheet
        Health.ChangesSheet { sheet: sessionView.page.changesSheet }
    }
    Component {
        id: filesSheet
        Health.FilesSheet { sheet: sessionView.page.filesSheet }
    }
    Component {
        id: previewSheet
        Loader {
            readonly property QtObject sheet: sessionView.page.previewSheet
            readonly property string title: item && item.title !== undefined ? item.title : ""
            Component.onCompleted: setSource(sessionView.previewSheetSource, { sheet: sheet })
        }
    }
    Component {
        id: historySheet
        Health.HistorySheet { sheet: sessionView.page.historySheet }
    }

    // ---- the content

    Component {
        id: waitingPage
        Item {
            // the server's info is on its way; the link brings it, the page asks nothing
            BusyIndicator {
                objectName: "sessionWaiting"
                anchors.centerIn: parent
                running: true
            }
        }
    }
    Component {
        id: terminalPage
        Terminal.TerminalScreen { model: sessionView.page.terminal }
    }
    Component {
        id: chatScreen
        // a second pane offers no details panel and no subtitle
        Conversation.ChatScreen {
            view: sessionView.page.chatView
            settings: sessionView.settings
            showsInspector: !sessionView.page.secondary
            detailsButtonInside: false
            focus: true
        }
    }
}
