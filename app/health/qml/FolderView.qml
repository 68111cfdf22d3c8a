// One folder page of the files sheet, by state: the rows (with the note after them and
// "Empty folder" over an empty list), "Could not open" with the note before any listing,
// else a spinner. A row opens its folder or file. "Upload" opens the picker; its pick goes
// to the model, a cancel changes nothing; a pick that would replace a file on the server
// asks first. Names from the server are plain text on one line.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Health
import Velmora.Symbols as Symbols
import "SheetStyle.js" as Style

Item {
    id: page

    // The FolderViewModel.
    property FolderViewModel model
    // Makes the file picker.
    property Component picker

    readonly property string title: model?.title ?? ""
    readonly property string actionText: "Upload"
    readonly property string actionSymbol: "square.and.arrow.up"
    readonly property bool listed: model?.listed ?? false
    readonly property var rows: model?.rows ?? []
    readonly property var note: model?.note
    readonly property bool picking: model?.picking ?? false
    readonly property real captionSize: Qt.application.font.pointSize * 0.8

    signal open(string path, bool dir)

    function primaryAction() { if (model) model.pickFile() }

    StackView.onActivated: if (model) model.appeared()
    StackView.onDeactivated: if (model) model.hidden()

    onPickingChanged: if (picking && pickerLoader.item) pickerLoader.item.open()

    Loader {
        id: pickerLoader
        sourceComponent: page.picker
    }
    Connections {
        target: pickerLoader.item
        ignoreUnknownSignals: true
        function onAccepted() { if (page.model) page.model.picked(pickerLoader.item.selectedFile) }
        function onRejected() { if (page.model) page.model.pickCancelled() }
    }

    ListView {
        id: list
        objectName: "folderList"
        anchors.fill: parent
        visible: page.listed
        clip: true
        model: page.listed ? page.rows : []
        ScrollBar.vertical: ScrollBar {}

        delegate: ItemDelegate {
            id: row
            objectName: "folderRow"
            required property var modelData
            required property int index
            width: ListView.view.width
            onClicked: {
                const r = page.model.route(row.index)
                page.open(r.path, r.dir)
            }
            contentItem: RowLayout {
                spacing: 10
                Symbols.SymbolIcon {
                    objectName: "rowSymbol"
                    Layout.preferredWidth: 22
                    Layout.alignment: Qt.AlignVCenter
                    name: row.modelData.symbol
                    color: Style.color(row.modelData.tint, row.palette)
                }
                Label {
                    objectName: "rowName"
                    Layout.fillWidth: true
                    Layout.alignment: Qt.AlignVCenter
                    horizontalAlignment: Text.AlignLeft
                    text: row.modelData.name
                    textFormat: Text.PlainText
                    wrapMode: Text.NoWrap
                    maximumLineCount: 1
                    elide: Text.ElideMiddle
                }
                Label {
                    objectName: "rowSize"
                    Layout.alignment: Qt.AlignVCenter
                    visible: !row.modelData.dir
                    text: row.modelData.size
                    textFormat: Text.PlainText
                    font.pointSize: page.captionSize
                    color: row.palette.placeholderText
                }
            }
        }

        footer: Item {
            width: ListView.view ? ListView.view.width : 0
            height: folderNote.visible ? folderNote.implicitHeight : 0
            Label {
                id: folderNote
                objectName: "folderNote"
                width: parent.width
                visible: page.note !== undefined
                padding: 10
                text: page.note !== undefined ? page.note : ""
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pointSize: page.captionSize
                color: palette.placeholderText
            }
        }
    }

    EmptyState {
        objectName: "emptyFolder"
        anchors.centerIn: parent
        width: Math.min(parent.width - 40, 360)
        visible: page.listed && page.rows.length === 0
        title: "Empty folder"
        symbol: "folder"
    }

    EmptyState {
        objectName: "couldNotOpen"
        anchors.centerIn: parent
        width: Math.min(parent.width - 40, 420)
        visible: !page.listed && page.note !== undefined
        title: "Could not open"
        symbol: "exclamationmark.triangle"
        description: page.note !== undefined ? page.note : ""
    }

    ConfirmDialog {
        id: replaceDialog
        objectName: "replaceDialog"
        readonly property var question: page.model?.replaceQuestion
        title: question !== undefined ? question : ""
        destructiveText: "Replace"
        onQuestionChanged: question !== undefined ? open() : close()
        onConfirmed: if (page.model) page.model.replaceConfirmed()
        onCancelled: if (page.model) page.model.replaceCancelled()
    }

    BusyIndicator {
        objectName: "folderSpinner"
        anchors.centerIn: parent
        visible: !page.listed && page.note === undefined
        running: visible
    }
}
