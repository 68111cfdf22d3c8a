// The git changes sheet: a navigation stack whose list page shows the folder's changed
// files (each row opens its diff page), "No changes", why the changes could not be read, or
// a spinner until the first read; the bottom bar with the last commit's or push's outcome,
// the message field with "Commit" and, after a commit here, "Push" behind its confirmation.
// "Done", the bar and the confirmation belong to the list page. Server text is plain text.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Health
import "SheetStyle.js" as Style

Item {
    id: root

    // The ChangesSheetModel.
    required property ChangesSheetModel sheet

    readonly property string title: sheet?.title ?? ""
    readonly property bool hasFiles: (sheet?.hasStatus ?? false) && sheet.files.length > 0
    // some listed file would go into a commit
    readonly property bool committable: hasFiles && (sheet?.hasCommittable ?? false)
    readonly property alias stack: stack

    implicitWidth: sheet?.minimumWidth ?? 0
    implicitHeight: sheet?.minimumHeight ?? 0

    Component.onCompleted: if (sheet) sheet.appeared()

    // Pushes the diff page of the file at `index` of the sheet's files.
    function showDiff(index) {
        const model = sheet ? sheet.openDiff(index) : null
        if (model)
            stack.push(diffPage, { diff: model })
    }

    StackView {
        id: stack
        objectName: "changesStack"
        anchors.fill: parent
        initialItem: listPage
    }

    Component {
        id: diffPage
        DiffView {
            id: diffView
            onBack: stack.pop()
            Component.onDestruction: if (root.sheet) root.sheet.releaseDiff(diffView.diff)
        }
    }

    Component {
        id: listPage

        ServerSheetView {
            id: list
            objectName: "changesList"
            sheet: root.sheet

            ListView {
                id: fileList
                objectName: "fileList"
                anchors.fill: parent
                visible: root.hasFiles
                clip: true
                model: root.hasFiles ? root.sheet.files : []
                ScrollBar.vertical: ScrollBar {}
                delegate: ChangeRow {
                    required property var modelData
                    required property int index
                    width: fileList.width
                    file: modelData
                    onChosen: root.showDiff(index)
                }
            }
            EmptyState {
                objectName: "noChanges"
                anchors.centerIn: parent
                width: parent.width - 48
                visible: (root.sheet?.hasStatus ?? false) && !root.hasFiles
                title: "No changes"
                symbol: "checkmark.circle"
                description: "On " + (root.sheet?.branch ?? "") + ", nothing modified."
            }
            EmptyState {
                objectName: "readFailed"
                anchors.centerIn: parent
                width: parent.width - 48
                visible: !(root.sheet?.hasStatus ?? true) && root.sheet.problem !== undefined
                title: "Could not read changes"
                symbol: "exclamationmark.triangle"
                description: visible ? root.sheet.problem : ""
            }
            BusyIndicator {
                objectName: "reading"
                anchors.centerIn: parent
                visible: !(root.sheet?.hasStatus ?? true) && root.sheet.problem === undefined
                running: visible
            }

            footer: Pane {
                id: bar
                objectName: "changesBar"
                visible: root.sheet?.showsBar ?? false
                padding: 16
                background: Rectangle {
                    color: bar.palette.window
                    Rectangle { width: parent.width; height: 1; color: bar.palette.mid }
                }

                ColumnLayout {
                    width: bar.availableWidth
                    spacing: 8

                    Label {
                        objectName: "commitScope"
                        Layout.fillWidth: true
                        visible: root.hasFiles
                        text: root.sheet?.commitScope ?? ""
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font.pointSize: Style.callout(Qt.application.font.pointSize)
                        color: palette.placeholderText
                    }
                    Label {
                        objectName: "changesResult"
                        Layout.fillWidth: true
                        visible: root.sheet?.result !== undefined
                        text: visible ? root.sheet.result : ""
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        maximumLineCount: 4
                        elide: Text.ElideRight
                        font.pointSize: Style.callout(Qt.application.font.pointSize)
                        color: root.sheet?.failed ? Style.red : palette.placeholderText
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 8

                        TextField {
                            id: field
                            objectName: "commitMessage"
                            Layout.fillWidth: true
                            Layout.alignment: Qt.AlignVCenter
                            visible: root.committable
                            placeholderText: "What changed, in a few words"
                            text: root.sheet?.message ?? ""
                            onTextEdited: if (root.sheet) root.sheet.message = text
                            // Return does not commit: only the button does
                        }
                        Button {
                            objectName: "commitButton"
                            Layout.alignment: Qt.AlignVCenter
                            visible: root.committable
                            text: "Commit"
                            highlighted: true
                            enabled: root.sheet?.canCommit ?? false
                            onClicked: root.sheet.commit()
                        }
                        // flexible space in place of the field and the button
                        Item {
                            objectName: "barSpace"
                            Layout.fillWidth: true
                            visible: !root.committable
                        }
                        Button {
                            objectName: "pushButton"
                            Layout.alignment: Qt.AlignVCenter
                            visible: root.sheet?.offersPush ?? false
                            text: "Push"
                            enabled: !(root.sheet?.working ?? true)
                            onClicked: root.sheet.confirmPush = true
                        }
                        BusyIndicator {
                            objectName: "workingSpinner"
                            Layout.alignment: Qt.AlignVCenter
                            Layout.preferredWidth: 20
                            Layout.preferredHeight: 20
                            visible: root.sheet?.working ?? false
                            running: visible
                        }
                    }
                }
            }

            ConfirmDialog {
                id: pushDialog
                objectName: "pushDialog"
                title: "Send your commits from the server to where this project pushes?"
                destructiveText: "Push"
                destructive: false
                readonly property bool wanted: root.sheet?.confirmPush ?? false
                onWantedChanged: wanted ? open() : close()
                onConfirmed: root.sheet.push()
                onCancelled: if (root.sheet) root.sheet.confirmPush = false
            }
        }
    }
}
