// One project's page: its two tiles, then the chat list's sections of the chats in exactly
// that folder, without the folder line. The rows are the Chats page's, from the host
// page's ProjectsPage controller.
import QtQuick

ChatsPage {
    id: list

    objectName: "projectChats"
    model: host.projectsPage.chatRows

    header: Item {
        width: ListView.view.width
        implicitHeight: tiles.implicitHeight + 24
        ProjectTiles {
            id: tiles
            home: list.host.home
            path: list.host.pagePath
            anchors { left: parent.left; right: parent.right; top: parent.top; leftMargin: 8; rightMargin: 8; topMargin: 12 }
        }
    }
    footer: null
}
