// The sidebar, for now a plain list of the saved servers bound to the window's selection,
// with the add and settings buttons. A narrow window with nothing saved shows the
// first-run view here.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

Rectangle {
    id: sidebar

    required property QtObject root

    color: palette.base

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        ListView {
            id: list
            objectName: "hostList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: sidebar.root.hosts.length > 0
            clip: true
            model: sidebar.root.hosts
            currentIndex: {
                const rows = sidebar.root.hosts
                for (let i = 0; i < rows.length; ++i)
                    if (rows[i].id === sidebar.root.hostSelection)
                        return i
                return -1
            }
            delegate: ItemDelegate {
                id: row
                required property var modelData
                required property int index
                objectName: "hostRow" + index
                width: ListView.view.width
                highlighted: ListView.isCurrentItem
                onClicked: sidebar.root.hostSelection = modelData.id
                contentItem: RowLayout {
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2
                        Label {
                            Layout.fillWidth: true
                            text: row.modelData.name
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            font.bold: true
                        }
                        Label {
                            Layout.fillWidth: true
                            visible: text !== ""
                            text: row.modelData.detail
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            opacity: 0.7
                        }
                    }
                    ToolButton {
                        objectName: "editHost" + row.index
                        text: "Edit"
                        onClicked: sidebar.root.editServer(row.modelData.id)
                    }
                }
            }
        }

        WelcomeView {
            objectName: "welcomeSidebar"
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: sidebar.root.hosts.length === 0 && sidebar.root.compact
            localLabel: sidebar.root.useThisComputer
            onAdd: (record) => sidebar.root.addFromWelcome(record)
        }
        Item {
            Layout.fillHeight: true
            visible: sidebar.root.hosts.length === 0 && !sidebar.root.compact
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 6
            Button {
                objectName: "addHost"
                text: "Add host"
                onClicked: sidebar.root.addServer()
            }
            Item { Layout.fillWidth: true }
            ToolButton {
                objectName: "settingsButton"
                icon.name: "preferences-system"
                text: "Settings"
                display: AbstractButton.TextBesideIcon
                onClicked: sidebar.root.showSettings = true
            }
        }
    }
}
