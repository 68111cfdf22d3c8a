// The sign-in terminal sheet: the terminal page of the sheet's own session under a toolbar
// with the target's title and "Done". The session belongs to the sheet and ends with it.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Terminal as Terminal
import Velmora.Window

Page {
    id: view

    required property SignInSheetController sheet

    implicitWidth: 720
    implicitHeight: 460

    header: ToolBar {
        RowLayout {
            anchors.fill: parent
            Label {
                objectName: "signInTitle"
                Layout.fillWidth: true
                Layout.leftMargin: 12
                text: view.sheet ? view.sheet.title : ""
                textFormat: Text.PlainText
                font.bold: true
                elide: Text.ElideRight
            }
            ToolButton {
                objectName: "signInDone"
                text: "Done"
                onClicked: view.sheet.done()
            }
        }
    }

    Loader {
        objectName: "signInTerminal"
        anchors.fill: parent
        active: view.sheet !== null && view.sheet.model !== null
        sourceComponent: Terminal.TerminalScreen { model: view.sheet.model }
    }
}
