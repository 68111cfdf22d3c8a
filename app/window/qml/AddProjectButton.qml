// The Projects page's "Add project" row: it presents the add-project sheet.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Symbols as Symbols
import Velmora.Window

ItemDelegate {
    id: button

    // the HostDetailView
    required property HostDetailViewController host

    objectName: "addProjectButton"
    text: "Add project"
    padding: 16
    onClicked: host.chatsPage.showAddProject()

    background: Rectangle {
        radius: 16
        color: Qt.alpha(button.palette.highlight, 0.12)
    }
    contentItem: RowLayout {
        spacing: 12
        Item {
            implicitWidth: 34
            implicitHeight: plus.height
            Symbols.SymbolIcon {
                id: plus
                anchors.centerIn: parent
                name: "plus"
                size: 18
                color: button.palette.highlight
            }
        }
        Label { text: button.text; textFormat: Text.PlainText; font.weight: Font.DemiBold }
        Item { Layout.fillWidth: true }
    }
}
