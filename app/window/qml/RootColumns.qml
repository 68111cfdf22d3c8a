// The main window's columns: the sidebar, the server column and the session column. Made
// by RootView once the first-run view no longer fills the window, so that a first start
// loads none of their types.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

SplitView {
    id: columns
    objectName: "split"

    required property QtObject root

    visible: !columns.root.welcomeFillsWindow
    orientation: Qt.Horizontal

    Sidebar {
        objectName: "sidebar"
        root: columns.root
        visible: columns.root.sidebarShown
        SplitView.minimumWidth: 180
        SplitView.preferredWidth: 240
    }

    Item {
        objectName: "serverColumn"
        SplitView.minimumWidth: 330
        SplitView.preferredWidth: 360
        SplitView.maximumWidth: 460

        // one page per server: another server builds a fresh one
        Repeater {
            model: columns.root.serverColumn === "host" && columns.root.hostPage ? [columns.root.hostPage] : []
            delegate: HostDetailView {
                required property var modelData
                anchors.fill: parent
                page: modelData
                root: columns.root
            }
        }
        Placeholder {
            objectName: "pickServer"
            anchors.fill: parent
            visible: columns.root.serverColumn === "pick"
            title: "Pick a server"
            symbol: "server.rack"
        }
        WelcomeView {
            objectName: "welcomeColumn"
            anchors.fill: parent
            visible: columns.root.serverColumn === "welcome"
            onAdd: (host) => columns.root.addFromWelcome(host)
        }
    }

    Item {
        objectName: "sessionColumn"
        SplitView.fillWidth: true
        SplitView.minimumWidth: 200

        RowLayout {
            anchors.fill: parent
            spacing: 0
            visible: columns.root.mainPage !== null

            Repeater {
                model: columns.root.mainPage ? [columns.root.mainPage] : []
                delegate: SessionDetailView {
                    required property var modelData
                    objectName: "mainSession"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    page: modelData
                    settings: columns.root.settings
                }
            }
            Rectangle {
                visible: columns.root.besidePage !== null
                Layout.fillHeight: true
                implicitWidth: 1
                color: palette.mid
            }
            Repeater {
                model: columns.root.besidePage ? [columns.root.besidePage] : []
                delegate: SessionDetailView {
                    required property var modelData
                    objectName: "besideSession"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    page: modelData
                    settings: columns.root.settings
                }
            }
        }
        Placeholder {
            objectName: "pickRepo"
            anchors.fill: parent
            visible: columns.root.mainPage === null
            title: "Pick a repo"
            symbol: "terminal"
        }
    }
}
