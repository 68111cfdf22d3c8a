// The main window's columns: the sidebar, the server column and the session column. Made
// by RootView once the first-run view no longer fills the window, so that a first start
// loads none of their types.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Window

SplitView {
    id: columns
    objectName: "split"

    required property RootController root

    visible: !columns.root.welcomeFillsWindow
    orientation: Qt.Horizontal

    // The columns' widths: the terminal keeps kTerminalRoom (80 columns of the normal
    // terminal font) while the window has it; the sidebar and then the server column give
    // way down to their smallest widths first, and below that the sidebar folds.
    readonly property bool sidebarIsColumn: root.sidebarShown && !root.sidebarFolded
    // the split's handles are 2 points wide
    readonly property real spare: width - root.terminalRoom - (sidebarIsColumn ? 4 : 2)
    readonly property real serverWidth: Math.max(330, Math.min(360, spare - (sidebarIsColumn ? 180 : 0)))
    readonly property real sidebarWidth: Math.max(180, Math.min(240, spare - serverWidth))

    // In a window too narrow for it beside a full terminal, the sidebar folds out of the
    // columns and comes over the server column instead, while asked for.
    Loader {
        objectName: "sidebarColumn"
        active: !columns.root.sidebarFolded
        visible: active && columns.root.sidebarShown
        SplitView.minimumWidth: 180
        SplitView.preferredWidth: columns.sidebarWidth
        sourceComponent: Sidebar {
            objectName: "sidebar"
            root: columns.root
        }
    }

    Item {
        objectName: "serverColumn"
        SplitView.minimumWidth: 330
        SplitView.preferredWidth: columns.serverWidth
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
