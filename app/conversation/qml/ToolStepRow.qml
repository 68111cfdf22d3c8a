// One tool step: a header with its status, name, call summary and the edit's line counts,
// and, unfolded, the edit's lines (or else the result's text) and the result's picture.
// The header unfolds only a step that has a result or a diff, and without animation.
import QtQuick
import QtQuick.Layouts
import Velmora.Chat
import Velmora.Conversation
import Velmora.Symbols as Symbols

Rectangle {
    id: step

    // the ChatRow
    required property Item row
    readonly property var item: row.item
    readonly property bool hasResult: item.result !== undefined
    readonly property bool hasDiff: item.diff !== undefined

    implicitHeight: stack.implicitHeight + 14
    radius: 10
    antialiasing: true
    color: Styles.withAlpha(Styles.quaternaryIn(palette), Styles.quaternaryIn(palette).a * 0.35)

    Column {
        id: stack
        x: 10
        y: 7
        width: step.width - 20
        spacing: 6

        Item {
            id: header
            objectName: "toolHeader"
            width: stack.width
            implicitHeight: headerRow.implicitHeight
            height: implicitHeight

            RowLayout {
                id: headerRow
                width: parent.width
                spacing: 8

                Symbols.SymbolIcon {
                    objectName: "toolStatus"
                    name: step.item.failed ? "xmark.circle.fill" : step.hasResult ? "checkmark.circle.fill" : "circle.dotted"
                    color: step.item.failed ? Styles.red : step.hasResult ? Styles.green : Styles.secondaryIn(palette)
                    size: Math.max(1, toolName.fontInfo.pixelSize)
                }
                Text {
                    id: toolName
                    objectName: "toolName"
                    text: step.item.name
                    textFormat: Text.PlainText
                    font: step.row.fonts.text(Styles.caption, Font.DemiBold)
                    color: Styles.primaryIn(palette)
                }
                // with the flexible space after it: it takes what the row leaves
                Text {
                    objectName: "toolSummary"
                    Layout.fillWidth: true
                    text: step.item.summary
                    textFormat: Text.PlainText
                    maximumLineCount: 1
                    elide: Text.ElideMiddle
                    font: step.row.fonts.mono(Styles.caption)
                    color: Styles.secondaryIn(palette)
                }
                DiffCount {
                    objectName: "toolDiffCount"
                    visible: step.hasDiff
                    diff: step.hasDiff ? step.item.diff : ""
                }
            }
            MouseArea {
                anchors.fill: parent
                cursorShape: step.row.foldable ? Qt.PointingHandCursor : Qt.ArrowCursor
                onClicked: step.row.toggleTool()
            }
        }

        Loader {
            id: details
            objectName: "toolDetails"
            active: step.row.expanded
            visible: active
            width: stack.width
            sourceComponent: Column {
                spacing: 6

                ChangeLines {
                    objectName: "toolChanges"
                    visible: step.hasDiff
                    width: parent.width
                    diff: step.hasDiff ? step.item.diff : ""
                }
                TextEdit {
                    objectName: "toolResult"
                    visible: !step.hasDiff && step.hasResult && step.item.result !== ""
                    width: parent.width
                    text: step.hasResult ? step.item.result : ""
                    textFormat: TextEdit.PlainText
                    wrapMode: TextEdit.Wrap
                    readOnly: true
                    selectByMouse: true
                    font: step.row.fonts.mono(Styles.caption)
                    color: Styles.primaryIn(palette)
                    selectionColor: Styles.accent
                }
                // Decoded off the GUI thread, already at most 320 high with rounded
                // corners; data that does not decode shows nothing.
                Image {
                    id: picture
                    objectName: "toolImage"
                    readonly property bool shown: status === Image.Ready && implicitWidth > 0 && implicitHeight > 0
                    visible: shown
                    source: ChatRowLogic.imageSource(step.item)
                    asynchronous: true
                    fillMode: Image.PreserveAspectFit
                    width: shown ? Math.min(implicitWidth, parent.width) : 0
                    height: shown ? width * implicitHeight / implicitWidth : 0
                }
            }
        }
    }
}
