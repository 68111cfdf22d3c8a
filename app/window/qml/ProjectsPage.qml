// The Projects page of a server: the placeholder while there are no visible projects, the
// "Add project" row, the project rows in the page's order, and the row to the hidden
// items. Its rows come from the host page's ProjectsPage controller.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Symbols as Symbols
import Velmora.Window

ListView {
    id: list

    // the HostDetailView
    required property HostDetailViewController host
    readonly property ProjectsPageController projects: host.projectsPage

    objectName: "projectsList"
    clip: true
    model: projects.projects

    header: Column {
        width: ListView.view.width
        Label {
            objectName: "projectsPlaceholder"
            visible: list.projects.placeholder !== ""
            width: parent.width
            topPadding: 6
            bottomPadding: 6
            leftPadding: 8
            rightPadding: 8
            horizontalAlignment: Text.AlignHCenter
            text: list.projects.placeholder
            textFormat: Text.PlainText
            opacity: 0.7
        }
        Item {
            width: parent.width
            implicitHeight: addButton.implicitHeight + 18
            AddProjectButton {
                id: addButton
                host: list.host
                anchors { left: parent.left; right: parent.right; top: parent.top; leftMargin: 8; rightMargin: 8; topMargin: 12 }
            }
        }
    }

    delegate: ProjectRow {
        required property var modelData
        width: ListView.view.width
        path: modelData.path
        branch: modelData.branch
        dirty: modelData.dirty
        host: list.host
    }

    footer: Item {
        width: ListView.view.width
        implicitHeight: hiddenButton.visible ? hiddenButton.implicitHeight + 18 : 0
        Button {
            id: hiddenButton
            objectName: "hiddenProjectsRow"
            anchors.horizontalCenter: parent.horizontalCenter
            y: 12
            visible: list.projects.hiddenCount >= 1
            flat: true
            text: list.projects.hiddenCount + " hidden. Show"
            readonly property string symbol: "eye.slash"
            contentItem: RowLayout {
                spacing: 6
                Symbols.SymbolIcon { name: hiddenButton.symbol; color: list.palette.text; opacity: 0.6 }
                Label { text: hiddenButton.text; textFormat: Text.PlainText; opacity: 0.7 }
            }
            onClicked: list.host.chatsPage.showHidden()
        }
    }
}
