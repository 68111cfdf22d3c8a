// The window's left column: the saved servers (in sections when they have groups), each
// with its running agents beneath it, and at the bottom the other devices' access requests
// and the add and settings buttons. A narrow window with nothing saved shows the first-run
// view here. It binds to the window's SidebarModel; while the column shows, the model polls
// the servers' agents.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import "qrc:/velmora/symbols/Symbols.js" as SymbolTable
import Velmora.Window

Rectangle {
    id: sidebar

    required property RootController root
    readonly property SidebarModel model: root.sidebar

    color: palette.base

    onVisibleChanged: model.onScreen = visible
    Component.onCompleted: model.onScreen = visible
    Component.onDestruction: model.onScreen = false

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Item { implicitHeight: 11 }

        Label {
            objectName: "sidebarTitle"
            Layout.fillWidth: true
            Layout.leftMargin: 10
            Layout.bottomMargin: 4
            visible: text !== ""
            text: sidebar.model.title
            font.bold: true
            font.pixelSize: 15
        }

        ListView {
            id: list
            objectName: "hostList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: sidebar.root.hosts.length > 0
            clip: true
            model: sidebar.model.rows
            delegate: ColumnLayout {
                id: row
                required property var modelData
                required property int index
                width: ListView.view.width
                spacing: 0

                // a section's header, over its first row
                Label {
                    objectName: "sectionHeader" + row.index
                    Layout.fillWidth: true
                    visible: text !== ""
                    leftPadding: 10
                    topPadding: 8
                    bottomPadding: 2
                    text: row.modelData.header
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font.bold: true
                    opacity: 0.7
                }

                ItemDelegate {
                    id: serverRow
                    objectName: "hostRow" + row.index
                    Layout.fillWidth: true
                    highlighted: row.modelData.id === sidebar.root.hostSelection
                    onClicked: sidebar.root.hostSelection = row.modelData.id
                    TapHandler {
                        acceptedButtons: Qt.RightButton
                        onTapped: hostMenu.popup()
                    }
                    contentItem: RowLayout {
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 2
                            Label {
                                objectName: "hostRowName"
                                Layout.fillWidth: true
                                text: row.modelData.name
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                font.bold: true
                            }
                            Label {
                                objectName: "hostRowDetail"
                                Layout.fillWidth: true
                                text: row.modelData.detail
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                maximumLineCount: 1
                                font.pixelSize: 11
                                opacity: 0.7
                            }
                        }
                        Item { implicitWidth: 4 }
                        ToolButton {
                            objectName: "editHost" + row.index
                            icon.source: SymbolTable.iconSource("ellipsis.circle")
                            display: AbstractButton.IconOnly
                            text: row.modelData.editLabel
                            Accessible.name: row.modelData.editLabel
                            onClicked: sidebar.root.editServer(row.modelData.id)
                        }
                    }
                    Menu {
                        id: hostMenu
                        objectName: "hostMenu" + row.index
                        MenuItem {
                            objectName: "hostMenuEdit"
                            text: "Edit"
                            onTriggered: sidebar.root.editServer(row.modelData.id)
                        }
                        MenuItem {
                            objectName: "hostMenuRemove"
                            text: "Remove"
                            onTriggered: sidebar.root.removeServer(row.modelData.id)
                        }
                    }
                }

                // the server's running agents, rows that keep their identity across polls
                Repeater {
                    model: row.modelData.agents ? row.modelData.agents : null
                    delegate: AgentRow {
                        required property int index
                        objectName: "agentRow" + row.index + "_" + index
                        Layout.fillWidth: true
                        onClicked: row.modelData.agents.open(index)
                    }
                }
            }
        }

        WelcomeView {
            objectName: "welcomeSidebar"
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: sidebar.root.hosts.length === 0 && sidebar.root.compact
            onAdd: (record) => sidebar.root.addFromWelcome(record)
        }
        Item {
            Layout.fillHeight: true
            visible: sidebar.root.hosts.length === 0 && !sidebar.root.compact
        }

        // the column's foot: the other devices' access requests, the store's failure
        // and the bottom buttons
        ColumnLayout {
            objectName: "sidebarFooter"
            Layout.fillWidth: true
            Layout.leftMargin: 12
            Layout.rightMargin: 12
            Layout.topMargin: 8
            Layout.bottomMargin: 8
            spacing: 6

            Repeater {
                model: sidebar.model.approvals.banners
                delegate: ApprovalBanner {
                    required property var modelData
                    required property int index
                    objectName: "approvalBanner" + index
                    Layout.fillWidth: true
                    request: modelData
                    onApprove: sidebar.model.approvals.approve(modelData.id)
                    onIgnore: sidebar.model.approvals.ignore(modelData.id)
                }
            }

            RowLayout {
                objectName: "storeProblem"
                Layout.fillWidth: true
                visible: sidebar.model.approvals.storeProblem !== ""
                IconLabel {
                    objectName: "storeProblemIcon"
                    display: AbstractButton.IconOnly
                    icon.source: "qrc:/velmora/terminal/icons/warning.svg"
                    icon.width: 12
                    icon.height: 12
                    icon.color: "orange"
                }
                Label {
                    objectName: "storeProblemText"
                    Layout.fillWidth: true
                    text: sidebar.model.approvals.storeProblem
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pixelSize: 11
                    color: "orange"
                }
            }
            RowLayout {
                objectName: "sidebarButtonRow"
                Layout.fillWidth: true
                ToolButton {
                    id: addMenuButton
                    objectName: "addMenuButton"
                    visible: sidebar.model.canAddLocalHost
                    text: "Add"
                    icon.source: SymbolTable.iconSource("plus")
                    display: AbstractButton.TextBesideIcon
                    onClicked: addMenu.popup()
                    Menu {
                        id: addMenu
                        objectName: "addMenu"
                        MenuItem {
                            objectName: "addThisComputer"
                            text: sidebar.model.thisComputer
                            onTriggered: sidebar.model.addThisMac()
                        }
                        MenuItem {
                            objectName: "addAServer"
                            text: "A server"
                            onTriggered: sidebar.root.addServer()
                        }
                    }
                }
                ToolButton {
                    objectName: "addHost"
                    visible: !sidebar.model.canAddLocalHost
                    text: "Add host"
                    icon.source: SymbolTable.iconSource("plus")
                    display: AbstractButton.TextBesideIcon
                    onClicked: sidebar.root.addServer()
                }
                Item { Layout.fillWidth: true }
                ToolButton {
                    objectName: "settingsButton"
                    icon.source: SymbolTable.iconSource("gearshape")
                    display: AbstractButton.IconOnly
                    text: "Settings"
                    Accessible.name: "Settings"
                    onClicked: sidebar.root.showSettings = true
                }
            }
        }
    }
}
