// "Recent commands": the search field over the list of the server user's recent shell
// commands: the spinner while they are read, the problem, "Nothing found", and one row per
// command that types it into the page's terminal and closes the sheet. "Cancel" sits at
// the cancelling place and there is no confirming button. Commands are plain text.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Health
import "SheetStyle.js" as Style

ServerSheetView {
    id: page

    // The HistorySheet controller.
    readonly property HistorySheetController history: sheet

    confirmShown: false

    // every opening reads the history anew; nothing of it outlives the view
    Component.onCompleted: if (history) history.appeared()
    Component.onDestruction: if (history) history.dropHistory()

    leadingItems: ToolButton {
        objectName: "historyCancel"
        text: "Cancel"
        onClicked: page.history?.cancel()
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.topMargin: 10
        spacing: 6

        TextField {
            id: searchField
            objectName: "historySearch"
            Layout.fillWidth: true
            Layout.leftMargin: 12
            Layout.rightMargin: 12
            placeholderText: "Search commands"
            focus: true
            selectByMouse: true
            onTextChanged: if (page.history) page.history.search = text
        }

        ListView {
            id: list
            objectName: "historyList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {}
            model: page.history ? page.history.shown : []

            header: ColumnLayout {
                width: list.width
                spacing: 0
                BusyIndicator {
                    objectName: "historySpinner"
                    Layout.alignment: Qt.AlignHCenter
                    Layout.margins: 8
                    visible: page.history?.loading ?? false
                    running: visible
                }
                Label {
                    objectName: "historyProblem"
                    Layout.fillWidth: true
                    Layout.margins: 12
                    visible: page.history?.problem !== undefined
                    text: page.history?.problem !== undefined ? page.history.problem : ""
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: Style.color("secondary", palette)
                }
                Label {
                    objectName: "historyNothing"
                    Layout.fillWidth: true
                    Layout.margins: 12
                    visible: page.history?.nothingFound ?? false
                    text: "Nothing found"
                    textFormat: Text.PlainText
                    color: Style.color("secondary", palette)
                }
            }

            delegate: ItemDelegate {
                id: row
                required property string modelData
                objectName: "historyRow"
                width: ListView.view.width
                contentItem: Label {
                    objectName: "historyRowText"
                    text: row.modelData
                    textFormat: Text.PlainText
                    horizontalAlignment: Text.AlignLeft
                    wrapMode: Text.WrapAnywhere
                    maximumLineCount: 2
                    elide: Text.ElideRight
                    font.family: "monospace"
                    font.pointSize: Style.callout(Qt.application.font.pointSize)
                }
                onClicked: page.history?.pick(row.modelData)
            }
        }
    }
}
