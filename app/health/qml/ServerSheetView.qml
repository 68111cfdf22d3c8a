// A server sheet: its title and "Done" in the toolbar over the sheet's content.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

Page {
    id: view

    required property QtObject sheet

    implicitWidth: sheet.minimumWidth
    implicitHeight: sheet.minimumHeight

    header: ToolBar {
        RowLayout {
            anchors.fill: parent
            Label {
                objectName: "sheetTitle"
                Layout.fillWidth: true
                Layout.leftMargin: 12
                text: view.sheet.title
                textFormat: Text.PlainText
                font.bold: true
                elide: Text.ElideRight
            }
            ToolButton {
                objectName: "sheetDone"
                text: "Done"
                onClicked: view.sheet.done()
            }
        }
    }
}
