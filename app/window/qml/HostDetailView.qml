// The page of one saved server: its toolbar ("Back", the title, "Server settings"), the
// current page's content, the bottom bar slot on home, the overlay slot for a stopped
// connection, and every sheet and alert the page presents. It binds to its HostDetailView
// controller and lays out; every rule lives there. Server texts are plain text.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Symbols as Symbols
import "qrc:/velmora/symbols/Symbols.js" as SymbolTable
import Velmora.Launch as Launch
import Velmora.Health as Health
import Velmora.Window

Rectangle {
    id: hostView

    required property HostDetailViewController page
    required property RootController root

    color: palette.window

    Component.onCompleted: page.appeared()
    Component.onDestruction: if (page) page.disappeared()

    // The list's refresh gesture on the desktop.
    Shortcut {
        sequences: ["F5", "Ctrl+R"]
        context: Qt.WindowShortcut
        onActivated: hostView.page.refresh()
    }
    // The quick switcher, and a new chat (in the current project on a project's page).
    Shortcut {
        sequence: "Ctrl+K"
        context: Qt.WindowShortcut
        onActivated: hostView.page.openSwitcher()
    }
    Shortcut {
        sequence: "Ctrl+Shift+N"
        context: Qt.WindowShortcut
        onActivated: hostView.page.newChatShortcut()
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        ToolBar {
            Layout.fillWidth: true
            RowLayout {
                anchors.fill: parent
                ToolButton {
                    objectName: "sidebarToggle"
                    icon.source: SymbolTable.iconSource("sidebar.left")
                    text: "Servers"
                    display: AbstractButton.IconOnly
                    checkable: true
                    checked: hostView.root.sidebarShown
                    onToggled: hostView.root.sidebarShown = checked
                }
                ToolButton {
                    id: backButton
                    objectName: "backButton"
                    visible: hostView.page.showsBack
                    text: "Back"
                    readonly property string symbol: "chevron.left"
                    contentItem: RowLayout {
                        spacing: 4
                        Symbols.SymbolIcon { name: backButton.symbol; color: backButton.palette.buttonText }
                        Label { text: backButton.text; textFormat: Text.PlainText }
                    }
                    onClicked: hostView.page.back()
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 0
                    Label {
                        objectName: "pageTitle"
                        Layout.fillWidth: true
                        text: hostView.page.title
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        font.bold: true
                    }
                    Label {
                        objectName: "linkState"
                        text: hostView.page.stateText
                        textFormat: Text.PlainText
                        opacity: 0.7
                    }
                }
                ToolButton {
                    id: menuButton
                    objectName: "serverMenuButton"
                    text: "Server settings"
                    readonly property string symbol: "gearshape"
                    display: AbstractButton.IconOnly
                    contentItem: Symbols.SymbolIcon { name: menuButton.symbol; color: menuButton.palette.buttonText }
                    ToolTip.visible: hovered
                    ToolTip.text: text
                    onClicked: serverMenu.open()

                    Menu {
                        id: serverMenu
                        objectName: "serverMenu"
                        y: menuButton.height
                        Repeater {
                            model: hostView.page.menuItems
                            delegate: MenuItem {
                                required property var modelData
                                required property int index
                                objectName: "menuItem" + index
                                readonly property string symbol: modelData.symbol
                                text: modelData.title
                                icon.source: SymbolTable.iconSource(symbol)
                                onTriggered: hostView.page.menuAction(modelData.action)
                            }
                        }
                    }
                }
            }
        }

        // The current page: home, or the slot the other pages fill.
        Flickable {
            objectName: "homeScroll"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            visible: hostView.page.pageName === "home"
            contentHeight: homePage.implicitHeight + 18
            HomePage {
                id: homePage
                x: 8
                y: 12
                width: parent.width - 16
                home: hostView.page.home
            }
        }
        Item {
            objectName: "pageSlot"
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: hostView.page.pageName !== "home"
            // one project's page: its two tiles, then its chats
            Loader {
                anchors.fill: parent
                active: hostView.page.pageName === "project"
                sourceComponent: ProjectPage { host: hostView.page }
            }
            Loader {
                anchors.fill: parent
                active: hostView.page.pageName === "projects"
                sourceComponent: ProjectsPage { host: hostView.page }
            }
            Loader {
                anchors.fill: parent
                active: hostView.page.pageName === "agents"
                sourceComponent: AgentsPage { host: hostView.page }
            }
            Loader {
                anchors.fill: parent
                active: hostView.page.pageName === "chats"
                sourceComponent: ChatsPage { host: hostView.page }
            }
        }

        // The bottom bar, on home only: the health badge.
        Item {
            objectName: "bottomBar"
            Layout.fillWidth: true
            visible: hostView.page.showsBottomBar
            implicitHeight: visible ? badge.implicitHeight + 28 : 0
            HealthBadge {
                id: badge
                visible: parent.visible
                home: hostView.page.home
                anchors { left: parent.left; right: parent.right; top: parent.top; leftMargin: 16; rightMargin: 16; topMargin: 12 }
            }
        }
    }

    // The overlay slot: the panel for the link's state, centred over the page.
    ConnectionPanel {
        anchors.centerIn: parent
        panel: hostView.page.connectionPanel
        room: hostView.width
    }

    // ---- what each state field presents: one row per field, each a modal sheet or alert
    // of the window at least the given size (`window`: a window-modal dialog window of its
    // own, else a popup over the page). Dismissing one resets its field. Later issues add
    // their rows here.
    readonly property var routes: [
        { field: "pickProject", component: projectPicker, width: 560, height: 420 },
        { field: "switcher", component: quickSwitcher, width: 420, height: 0 },
        { field: "signIn", component: signInSheet, width: 720, height: 460 },
        { field: "launchFor", component: launchSheet, width: 560, height: 620 },
        { field: "showHealth", component: healthSheet, width: 560, height: 620, window: true },
        { field: "showTools", component: toolsSheet, width: 520, height: 600, window: true },
        { field: "showDevices", component: devicesSheet, width: 480, height: 380, window: true },
        { field: "showForwards", component: forwardsSheet, width: 460, height: 380, window: true },
        { field: "showHidden", component: hiddenSheet, width: 460, height: 380 },
        { field: "keyEntry", component: secretSheet, width: 420, height: 220 },
        { field: "renaming", component: renameAlert, width: 320, height: 0 },
        { field: "deleting", component: deleteConfirmation, width: 320, height: 0 },
        { field: "chatProblem", component: problemAlert, width: 320, height: 0 },
        { field: "showAddProject", component: addProjectSheet, width: 520, height: 520 },
    ]

    Repeater {
        model: hostView.routes
        // a Repeater makes items: each route's popup sits in one
        delegate: Item {
            id: route
            required property var modelData

            readonly property bool ownWindow: route.modelData.window === true
            readonly property bool wanted: hostView.page.presented[route.modelData.field] === true

            Health.SheetWindow {
                objectName: route.ownWindow ? route.modelData.field + "Sheet" : ""
                transientParent: hostView.Window.window
                leastWidth: route.modelData.width
                leastHeight: route.modelData.height
                wanted: route.ownWindow && route.wanted
                sourceComponent: route.ownWindow ? route.modelData.component : null
                onDismissed: hostView.page.dismiss(route.modelData.field)
            }
            Popup {
                id: sheet
                objectName: route.ownWindow ? "" : route.modelData.field + "Sheet"
                parent: Overlay.overlay
                modal: true
                focus: true
                anchors.centerIn: parent
                closePolicy: Popup.CloseOnEscape
                padding: 0
                width: Math.max(route.modelData.width, content.item ? content.item.implicitWidth : 0)
                height: Math.max(route.modelData.height, content.item ? content.item.implicitHeight : 0)
                // open and close follow the field, so a dismissal by Escape breaks no binding
                readonly property bool wanted: !route.ownWindow && route.wanted
                onWantedChanged: wanted ? open() : close()
                Component.onCompleted: if (wanted) open()
                onClosed: hostView.page.dismiss(route.modelData.field)
                contentItem: Loader {
                    id: content
                    objectName: route.modelData.field + "Content"
                    // a sheet's field with focus: true has the keys once it opens
                    focus: true
                    active: sheet.wanted
                    sourceComponent: route.modelData.component
                }
            }
        }
    }

    Component {
        id: projectPicker
        ProjectPicker {
            repos: hostView.page.pickerProjects
            pick: repo => hostView.page.pickProjectPath(repo.path)
            onDismissed: hostView.page.dismiss("pickProject")
        }
    }
    Component {
        id: quickSwitcher
        QuickSwitcher {
            focus: true
            switcher: hostView.page.quickSwitcher
            onDismissed: hostView.page.dismiss("switcher")
        }
    }
    Component {
        id: addProjectSheet
        AddProjectSheet { sheet: hostView.page.addProjectSheet }
    }
    Component {
        id: signInSheet
        SignInSheet { sheet: hostView.page.signInSheet }
    }
    Component {
        id: launchSheet
        Launch.LaunchSheet {
            launch: hostView.page.launchSheet
            onClosed: hostView.page.dismiss("launchFor")
        }
    }
    Component {
        id: healthSheet
        Health.HealthSheet { sheet: hostView.page.healthSheet }
    }
    Component {
        id: toolsSheet
        Health.ToolsSheet { sheet: hostView.page.toolsSheet }
    }
    Component {
        id: devicesSheet
        Health.DevicesSheet { sheet: hostView.page.devicesSheet }
    }
    Component {
        id: forwardsSheet
        Health.ForwardsSheet { sheet: hostView.page.forwardsSheet }
    }
    Component {
        id: hiddenSheet
        HiddenSheet {
            sheet: hostView.page.hiddenSheet
            onDismissed: hostView.page.dismiss("showHidden")
        }
    }
    Component {
        id: secretSheet
        SecretSheet { sheet: hostView.page.secretSheet }
    }
    Connections {
        target: hostView.page.healthSheet
        function onClosed() { hostView.page.dismiss("showHealth") }
    }
    Connections {
        target: hostView.page.toolsSheet
        function onClosed() { hostView.page.dismiss("showTools") }
    }
    Connections {
        target: hostView.page.devicesSheet
        function onClosed() { hostView.page.dismiss("showDevices") }
    }
    Connections {
        target: hostView.page.forwardsSheet
        function onClosed() { hostView.page.dismiss("showForwards") }
    }

    // An alert: its title, an optional body, and its buttons in a row.
    component Alert: Pane {
        id: alert
        property string title
        default property alias body: bodyColumn.data
        property alias buttons: buttonRow.data
        padding: 20
        implicitWidth: 320
        ColumnLayout {
            width: parent.width
            spacing: 12
            Label {
                objectName: "alertTitle"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: alert.title
                textFormat: Text.PlainText
                font.bold: true
            }
            ColumnLayout {
                id: bodyColumn
                Layout.fillWidth: true
            }
            RowLayout {
                id: buttonRow
                Layout.alignment: Qt.AlignHCenter
            }
        }
    }

    Component {
        id: renameAlert
        Alert {
            title: "Rename chat"
            TextField {
                objectName: "renameField"
                Layout.fillWidth: true
                placeholderText: "Name"
                text: hostView.page.newName
                onTextEdited: hostView.page.newName = text
                onAccepted: hostView.page.saveRename()
            }
            buttons: [
                Button {
                    objectName: "renameCancel"
                    text: "Cancel"
                    onClicked: hostView.page.dismiss("renaming")
                },
                Button {
                    objectName: "renameSave"
                    text: "Save"
                    highlighted: true
                    onClicked: hostView.page.saveRename()
                }
            ]
        }
    }
    Component {
        id: deleteConfirmation
        Alert {
            title: "Delete this chat?"
            Label {
                objectName: "deleteMessage"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: "It moves to the server's trash and stays there for 30 days."
                textFormat: Text.PlainText
            }
            buttons: [
                Button {
                    objectName: "deleteButton"
                    text: "Delete"
                    onClicked: hostView.page.confirmDelete()
                }
            ]
        }
    }
    Component {
        id: problemAlert
        Alert {
            title: hostView.page.chatProblemText
            buttons: [
                Button {
                    objectName: "problemOK"
                    text: "OK"
                    onClicked: hostView.page.dismiss("chatProblem")
                }
            ]
        }
    }
}
