// The file page of the files sheet: the problem line of a failed download or save (red, at
// the top, also over the text), then by state the text (selectable, caption monospace,
// scrolling both ways), the note as the title of an empty state with "doc", or a spinner.
// "Download" fetches the file; while it comes a progress line shows how much has arrived, with
// "Stop"; once its bytes are there the save dialog opens with the proposed name. Text from the
// server is plain text.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Health
import "SheetStyle.js" as Style

Item {
    id: page

    // The FileTextViewModel.
    property FileTextViewModel model
    // Makes the save dialog.
    property Component savePanel

    readonly property string title: model?.title ?? ""
    readonly property string actionText: "Download"
    readonly property string actionSymbol: "square.and.arrow.down"
    readonly property bool hasText: model?.hasText ?? false
    readonly property var note: model?.note
    readonly property var problem: model?.problem

    function primaryAction() { if (model) model.download() }

    StackView.onActivated: if (model) model.appeared()
    StackView.onDeactivated: if (model) model.hidden()

    Loader {
        id: saveLoader
        sourceComponent: page.savePanel
    }
    Connections {
        target: page.model
        function onOfferSave() {
            const panel = saveLoader.item
            if (!panel) return page.model.saveCancelled()
            panel.currentFolder = page.model.proposedFolder
            panel.fileName = page.model.proposedName
            panel.open()
        }
    }
    Connections {
        target: saveLoader.item
        ignoreUnknownSignals: true
        function onAccepted() {
            if (page.model) page.model.saveInto(saveLoader.item.currentFolder, saveLoader.item.fileName)
        }
        function onRejected() { if (page.model) page.model.saveCancelled() }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Label {
            objectName: "fileProblem"
            Layout.fillWidth: true
            visible: page.problem !== undefined
            padding: 8
            text: page.problem !== undefined ? page.problem : ""
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: Style.red
        }

        RowLayout {
            objectName: "downloadProgress"
            Layout.fillWidth: true
            Layout.margins: 8
            visible: page.model?.downloading ?? false
            spacing: 8

            ProgressBar {
                objectName: "downloadBar"
                Layout.fillWidth: true
                from: 0
                to: Math.max(1, page.model?.expected ?? 1)
                value: page.model?.received ?? 0
                indeterminate: (page.model?.expected ?? -1) <= 0
            }
            Label {
                objectName: "downloadText"
                text: page.model?.progressText ?? ""
                textFormat: Text.PlainText
            }
            Button {
                objectName: "downloadStop"
                text: "Stop"
                onClicked: if (page.model) page.model.stopDownloads()
            }
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            ScrollView {
                id: scroller
                objectName: "fileScroller"
                anchors.fill: parent
                visible: page.hasText
                clip: true
                ScrollBar.vertical.policy: ScrollBar.AlwaysOn
                ScrollBar.horizontal.policy: ScrollBar.AlwaysOn

                TextEdit {
                    objectName: "fileText"
                    readOnly: true
                    selectByMouse: true
                    selectByKeyboard: true
                    padding: 10
                    text: page.model?.text ?? ""
                    textFormat: TextEdit.PlainText
                    wrapMode: TextEdit.NoWrap
                    horizontalAlignment: TextEdit.AlignLeft
                    font.family: "monospace"
                    // code is read at the body size, like the diff
                    font.pointSize: Qt.application.font.pointSize
                    color: palette.text
                    selectionColor: palette.highlight
                    selectedTextColor: palette.highlightedText
                }
            }

            EmptyState {
                objectName: "fileNote"
                anchors.centerIn: parent
                width: Math.min(parent.width - 40, 420)
                visible: !page.hasText && page.note !== undefined
                title: page.note !== undefined ? page.note : ""
                symbol: "doc"
            }

            BusyIndicator {
                objectName: "fileSpinner"
                anchors.centerIn: parent
                visible: !page.hasText && page.note === undefined
                running: visible
            }
        }
    }
}
