// A block of the agent's thinking: a header that folds the text in and out with a short
// ease-out, and the text with a thin bar along its leading edge.
import QtQuick
import Velmora.Chat
import Velmora.Symbols as Symbols

Column {
    id: thinking

    // the ChatRow
    required property Item row

    spacing: 6

    Item {
        id: header
        objectName: "thinkingHeader"
        width: thinking.width
        implicitWidth: headerRow.implicitWidth
        implicitHeight: headerRow.implicitHeight
        height: implicitHeight

        Row {
            id: headerRow
            spacing: 6

            Symbols.SymbolIcon {
                anchors.verticalCenter: parent.verticalCenter
                name: "brain"
                size: Math.max(1, title.fontInfo.pixelSize)
                color: Styles.secondaryIn(palette)
            }
            Text {
                id: title
                anchors.verticalCenter: parent.verticalCenter
                text: "Thinking"
                textFormat: Text.PlainText
                font: thinking.row.fonts.text(Styles.caption, Font.DemiBold)
                color: Styles.secondaryIn(palette)
            }
            Symbols.SymbolIcon {
                objectName: "thinkingChevron"
                anchors.verticalCenter: parent.verticalCenter
                name: "chevron.right"
                size: Math.max(1, Math.round(title.fontInfo.pixelSize * Styles.caption2 / Styles.caption))
                color: Styles.secondaryIn(palette)
                rotation: thinking.row.expanded ? 90 : 0
                Behavior on rotation {
                    enabled: thinking.row.foldAnimates
                    NumberAnimation { duration: 200; easing.type: Easing.OutQuad }
                }
            }
        }
        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: thinking.row.toggleThinking()
        }
    }

    // Folds to nothing; the text exists only while it shows.
    Item {
        id: fold
        objectName: "thinkingFold"
        width: thinking.width
        height: thinking.row.expanded && body.item ? body.item.implicitHeight : 0
        clip: true
        visible: height > 0
        Behavior on height {
            enabled: thinking.row.foldAnimates
            NumberAnimation { duration: 200; easing.type: Easing.OutQuad }
        }

        Loader {
            id: body
            width: fold.width
            active: thinking.row.expanded || fold.height > 0
            sourceComponent: Item {
                implicitHeight: text.implicitHeight

                TextEdit {
                    id: text
                    objectName: "thinkingText"
                    x: 10
                    width: parent.width - 10
                    text: thinking.row.item.text
                    textFormat: TextEdit.PlainText
                    wrapMode: TextEdit.Wrap
                    readOnly: true
                    selectByMouse: true
                    font: thinking.row.fonts.text(Styles.callout)
                    color: Styles.secondaryIn(palette)
                    selectionColor: Styles.accent
                }
                Rectangle {
                    objectName: "thinkingBar"
                    width: 2
                    height: text.height
                    color: Styles.quaternaryIn(palette)
                }
            }
        }
    }
}
