// One project of a server: its folder name, how many chats it holds (or its branch), a dot
// for changed files; a click opens its page, and "Hide <folder>" hides it. Texts from the
// server are plain text.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Symbols as Symbols
import "qrc:/velmora/symbols/Symbols.js" as SymbolTable
import Velmora.Window

SwipeDelegate {
    id: row

    required property string path
    required property string branch
    required property int dirty
    // the HostDetailView: showPageNamed and chatsPage (projectDetail, hideProject)
    required property HostDetailViewController host

    readonly property string folder: {
        const parts = path.split("/").filter(p => p !== "")
        return parts.length ? parts[parts.length - 1] : path
    }
    readonly property string detail: host ? host.chatsPage.projectDetail(path, branch) : ""

    objectName: "projectRow-" + folder
    topInset: 6
    bottomInset: 6
    leftInset: 8
    rightInset: 8
    padding: 16
    topPadding: 22
    bottomPadding: 22
    leftPadding: 24
    rightPadding: 24
    onClicked: host.showPageNamed("project", path)

    background: Rectangle {
        radius: 16
        color: Qt.alpha(row.palette.text, 0.12)
    }
    contentItem: RowLayout {
        spacing: 12
        Item {
            implicitWidth: 34
            implicitHeight: folderIcon.height
            Symbols.SymbolIcon {
                id: folderIcon
                anchors.centerIn: parent
                name: "folder"
                size: 22
                color: row.palette.highlight
            }
        }
        ColumnLayout {
            spacing: 3
            Label {
                objectName: "projectName"
                text: row.folder
                textFormat: Text.PlainText
                font.weight: Font.DemiBold
                maximumLineCount: 1
                elide: Text.ElideRight
            }
            Label {
                objectName: "projectDetail"
                text: row.detail
                textFormat: Text.PlainText
                opacity: 0.7
                maximumLineCount: 1
                elide: Text.ElideRight
            }
        }
        Item { Layout.fillWidth: true; Layout.minimumWidth: 8 }
        Rectangle {
            objectName: "dirtyDot"
            visible: row.dirty >= 1
            implicitWidth: 9
            implicitHeight: 9
            radius: 4.5
            color: "orange"
            Accessible.role: Accessible.Graphic
            Accessible.name: row.dirty + " changed files"
        }
        Symbols.SymbolIcon { name: "chevron.right"; size: 12; color: row.palette.text; opacity: 0.4 }
    }

    swipe.right: Button {
        objectName: "swipeHideProject"
        anchors.right: parent.right
        height: row.height
        text: "Hide"
        readonly property string symbol: "eye.slash"
        icon.source: SymbolTable.iconSource(symbol)
        palette.button: "gray"
        onClicked: { row.swipe.close(); row.host.chatsPage.hideProject(row.path) }
    }

    TapHandler {
        acceptedButtons: Qt.RightButton
        onTapped: menu.popup()
    }
    Menu {
        id: menu
        objectName: "projectMenu"
        MenuItem {
            objectName: "menuHideProject"
            readonly property string symbol: "eye.slash"
            text: "Hide " + row.folder
            icon.source: SymbolTable.iconSource(symbol)
            onTriggered: row.host.chatsPage.hideProject(row.path)
        }
    }
}
