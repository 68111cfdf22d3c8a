// "Hidden items": what the user hid on this server's page, projects first, then chats, each
// with a borderless "Show"; "Show everything again" above them, or "Nothing is hidden.".
// The rows follow the HiddenSheet controller, so the sheet stays open and changes as rows
// are shown again or a change arrives by sync. Paths and titles are plain text.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Window

Page {
    id: hiddenView

    // the HiddenSheet controller
    required property HiddenSheetController sheet
    signal dismissed()

    implicitWidth: 460
    implicitHeight: 380

    header: ToolBar {
        RowLayout {
            anchors.fill: parent
            // keeps the title centred
            Item { implicitWidth: done.implicitWidth }
            Label {
                objectName: "hiddenTitle"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: "Hidden items"
                textFormat: Text.PlainText
                font.bold: true
            }
            ToolButton {
                id: done
                objectName: "hiddenDone"
                text: "Done"
                font.bold: true
                onClicked: hiddenView.dismissed()
            }
        }
    }

    component Section: ColumnLayout {
        id: section
        property string title
        property var rows: []
        property string kind
        visible: rows.length > 0
        spacing: 4
        Label {
            objectName: section.kind + "Header"
            text: section.title
            textFormat: Text.PlainText
            font.bold: true
            opacity: 0.7
            Layout.topMargin: 8
        }
        Repeater {
            model: section.rows
            delegate: RowLayout {
                id: row
                required property var modelData
                required property int index
                objectName: section.kind + "Row" + index
                Layout.fillWidth: true
                spacing: 8
                Label {
                    objectName: "rowLabel"
                    Layout.fillWidth: true
                    text: row.modelData.label
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    maximumLineCount: 2
                    elide: Text.ElideRight
                }
                Button {
                    objectName: "rowShow"
                    text: "Show"
                    flat: true
                    onClicked: section.kind === "project" ? hiddenView.sheet.showProject(row.modelData.key)
                                                          : hiddenView.sheet.showChat(row.modelData.key)
                }
            }
        }
    }

    ScrollView {
        id: scroller
        anchors.fill: parent
        contentWidth: availableWidth

        ColumnLayout {
            width: scroller.availableWidth - 32
            x: 16
            y: 12
            spacing: 8

            Label {
                objectName: "nothingHidden"
                visible: hiddenView.sheet.nothingHidden
                text: "Nothing is hidden."
                textFormat: Text.PlainText
                opacity: 0.6
            }
            Button {
                objectName: "showEverything"
                visible: !hiddenView.sheet.nothingHidden
                text: "Show everything again"
                onClicked: hiddenView.sheet.showEverything()
            }
            Section {
                Layout.fillWidth: true
                title: "Projects"
                kind: "project"
                rows: hiddenView.sheet.projects
            }
            Section {
                Layout.fillWidth: true
                title: "Chats"
                kind: "chat"
                rows: hiddenView.sheet.chats
            }
        }
    }
}
