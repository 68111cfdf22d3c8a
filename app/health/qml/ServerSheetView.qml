// A server sheet's frame: a header with the cancelling items at its left end, the title,
// and the confirming button ("Done" unless the sheet says otherwise) at its right end, over
// the sheet's content. Tells the sheet when it goes away, so late answers change nothing.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

Page {
    id: view

    required property QtObject sheet
    // The confirming button's text and whether it can be pressed; it calls confirmed().
    property string confirmText: "Done"
    property bool confirmEnabled: true
    // A sheet whose only button is a cancelling one has no confirming button.
    property bool confirmShown: true
    // The header's cancelling items, left to right.
    property alias leadingItems: leading.data

    signal confirmed()
    onConfirmed: if (sheet) sheet.done()

    title: sheet?.title ?? ""
    implicitWidth: sheet?.minimumWidth ?? 0
    implicitHeight: sheet?.minimumHeight ?? 0

    Component.onDestruction: if (sheet) sheet.disappeared()

    header: ToolBar {
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 6
            anchors.rightMargin: 6
            RowLayout {
                id: leading
                objectName: "sheetLeading"
                spacing: 4
            }
            Label {
                objectName: "sheetTitle"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: view.title
                textFormat: Text.PlainText
                font.bold: true
                elide: Text.ElideRight
            }
            ToolButton {
                objectName: "sheetDone"
                visible: view.confirmShown
                text: view.confirmText
                enabled: view.confirmEnabled
                font.bold: true
                onClicked: view.confirmed()
            }
        }
    }
}
