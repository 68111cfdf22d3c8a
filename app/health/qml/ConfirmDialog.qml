// A confirmation over a sheet: its title shown, one action button (destructive, in red,
// unless `destructive` is false) and "Cancel".
// The owner opens it while its field is true; "Cancel", Escape or a click outside close it
// and call cancelled(), the destructive button calls confirmed().
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "SheetStyle.js" as Style

Popup {
    id: dialog

    property string title
    property string destructiveText
    property bool destructive: true

    signal confirmed()
    signal cancelled()

    property bool answered: false
    onAboutToShow: answered = false
    onClosed: if (!answered) cancelled()

    modal: true
    focus: true
    anchors.centerIn: Overlay.overlay
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    padding: 20
    width: 360

    contentItem: ColumnLayout {
        spacing: 16
        Label {
            objectName: "confirmTitle"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: dialog.title
            textFormat: Text.PlainText
            font.bold: true
        }
        RowLayout {
            Layout.alignment: Qt.AlignRight
            spacing: 8
            Button {
                objectName: "confirmCancel"
                text: "Cancel"
                onClicked: dialog.close()
            }
            Button {
                id: destructive
                objectName: "confirmDestructive"
                text: dialog.destructiveText
                palette.buttonText: dialog.destructive ? Style.red : dialog.palette.buttonText
                onClicked: {
                    dialog.answered = true
                    dialog.close()
                    dialog.confirmed()
                }
            }
        }
    }
}
