// "Snippets": the store's snippets as rows (plain text), "Add", "Done", the Delete key on
// the selected rows and each row's "Delete"; the editor of the one added or opened sits on
// top. It only binds to its SnippetsSheet controller.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Snippets

Page {
    id: sheetView

    required property SnippetsSheetController sheet
    property font captionFont: Qt.font({ family: "monospace", pointSize: Qt.application.font.pointSize * 0.85 })
    // Positions of the rows picked with Ctrl+click; none: the current row is the selection.
    property var picked: []

    // The smallest size the sheet may be shown at.
    readonly property int minimumWidth: 460
    readonly property int minimumHeight: 380

    implicitWidth: 460
    implicitHeight: 380
    title: "Snippets"

    function selection() {
        if (picked.length > 0) return picked
        return list.currentIndex >= 0 ? [list.currentIndex] : []
    }
    function deleteSelected() {
        sheet.removeRows(selection())
        picked = []
    }
    function togglePicked(index) {
        const at = picked.indexOf(index)
        const next = picked.slice()
        if (at >= 0) next.splice(at, 1)
        else next.push(index)
        picked = next
    }

    Connections {
        target: sheetView.sheet
        // positions change with the list
        function onRowsChanged() { sheetView.picked = [] }
    }

    header: ToolBar {
        RowLayout {
            anchors.fill: parent
            Button {
                objectName: "snippetsDoneButton"
                text: "Done"
                onClicked: sheetView.sheet.done()
            }
            Label {
                objectName: "snippetsTitle"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: sheetView.title
                font.bold: true
            }
            Button {
                objectName: "snippetsAddButton"
                text: "Add"
                icon.source: "qrc:/velmora/snippets/icons/plus.svg"
                onClicked: sheetView.sheet.add()
            }
        }
    }

    Label {
        objectName: "snippetsHint"
        visible: sheetView.sheet.empty
        anchors.fill: parent
        anchors.margins: 16
        text: sheetView.sheet.hint
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: palette.placeholderText
    }

    ListView {
        id: list
        objectName: "snippetsList"
        anchors.fill: parent
        visible: !sheetView.sheet.empty
        clip: true
        focus: true
        currentIndex: -1
        model: sheetView.sheet.rows
        Keys.onDeletePressed: sheetView.deleteSelected()

        delegate: ItemDelegate {
            id: row
            required property var modelData
            required property int index
            objectName: "snippetRow" + index
            width: ListView.view.width
            highlighted: ListView.isCurrentItem || sheetView.picked.indexOf(index) >= 0
            contentItem: ColumnLayout {
                spacing: 3
                Label {
                    objectName: "snippetTitle"
                    Layout.fillWidth: true
                    text: row.modelData.title
                    textFormat: Text.PlainText
                    font.weight: Font.Medium
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    // a text of several lines shows on one
                    wrapMode: Text.NoWrap
                }
                Label {
                    objectName: "snippetDetail"
                    visible: row.modelData.detail !== ""
                    Layout.fillWidth: true
                    text: row.modelData.detail
                    textFormat: Text.PlainText
                    font: sheetView.captionFont
                    color: palette.placeholderText
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    wrapMode: Text.NoWrap
                }
            }
            // a click opens the editor, Ctrl+click picks the row, a right click opens its menu
            MouseArea {
                objectName: "snippetRowArea"
                anchors.fill: parent
                acceptedButtons: Qt.LeftButton | Qt.RightButton
                onClicked: (mouse) => {
                    list.forceActiveFocus()
                    if (mouse.button === Qt.RightButton) {
                        rowMenu.popup()
                    } else if (mouse.modifiers & Qt.ControlModifier) {
                        sheetView.togglePicked(row.index)
                    } else {
                        list.currentIndex = row.index
                        sheetView.sheet.open(row.index)
                    }
                }
            }
            Menu {
                id: rowMenu
                objectName: "snippetRowMenu"
                MenuItem {
                    objectName: "snippetRowDelete"
                    text: "Delete"
                    onTriggered: sheetView.sheet.removeRows([row.index])
                }
            }
        }
    }

    // The editor of the snippet added or opened.
    Popup {
        objectName: "snippetEditorSheet"
        modal: true
        anchors.centerIn: parent
        closePolicy: Popup.NoAutoClose
        padding: 0
        visible: sheetView.sheet.editor !== null
        width: Math.max(420, Math.min(480, sheetView.width - 20))
        height: Math.max(300, Math.min(360, sheetView.height - 20))
        contentItem: Loader {
            active: sheetView.sheet.editor !== null
            sourceComponent: SnippetEditor { editor: sheetView.sheet.editor }
        }
    }
}
