// The completions that float above the composer: one clickable row per entry of `rows`,
// each its text in the monospaced font (cut in the middle when too long) and its detail
// beside it, with a divider after every row but the last. A click hands the row's text to
// `pick`; the list keeps no state, selects nothing and never scrolls.
import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Velmora.Chat

Item {
    id: list

    // each row as {text, detail}
    property var rows: []
    // called with the text of the clicked row
    property var pick: null

    readonly property real maximumWidth: 760
    // the card stands 12 in from each side of a frame of at most 760, centred
    readonly property real frameWidth: Math.min(width, maximumWidth)

    implicitWidth: maximumWidth
    implicitHeight: card.height

    Rectangle {
        id: card
        objectName: "suggestionCard"
        x: (list.width - list.frameWidth) / 2 + 12
        width: Math.max(0, list.frameWidth - 24)
        height: column.implicitHeight
        radius: 12
        antialiasing: true
        color: Styles.materialIn(palette)

        Column {
            id: column
            width: parent.width

            Repeater {
                id: repeater
                objectName: "suggestionRows"
                model: list.rows

                Column {
                    id: entry
                    required property var modelData
                    required property int index
                    readonly property string text: modelData.text
                    readonly property string detail: modelData.detail

                    width: column.width

                    T.AbstractButton {
                        id: row
                        objectName: "suggestionRow"
                        width: parent.width
                        leftPadding: 12
                        rightPadding: 12
                        topPadding: 8
                        bottomPadding: 8
                        implicitHeight: implicitContentHeight + topPadding + bottomPadding
                        Accessible.role: Accessible.Button
                        Accessible.name: entry.text
                        onClicked: if (list.pick) list.pick(entry.text)

                        contentItem: RowLayout {
                            spacing: 10

                            // Both texts take their own width while the row has it (the
                            // space after them takes the rest). Short of room, the detail
                            // gives way first: the name keeps its whole width up to two
                            // thirds of the row, and only a name longer than that loses its
                            // middle.
                            Text {
                                id: nameText
                                objectName: "suggestionText"
                                // less the spacing before each item after this one
                                readonly property real room: row.availableWidth
                                    - parent.spacing * (detailText.visible ? 2 : 1)
                                readonly property real detailRoom: detailText.visible ? detailText.implicitWidth : 0
                                readonly property real nameWidth: Math.max(0, Math.min(implicitWidth, room,
                                    Math.max(Math.floor(room * 2 / 3), room - detailRoom)))
                                readonly property real detailWidth: Math.max(0, Math.min(detailRoom, room - nameWidth))
                                Layout.preferredWidth: nameWidth
                                text: entry.text
                                textFormat: Text.PlainText
                                font: ChatLook.fontForDesign("mono", Styles.callout / 13)
                                color: Styles.primaryIn(palette)
                                maximumLineCount: 1
                                wrapMode: Text.NoWrap
                                elide: Text.ElideMiddle
                            }
                            Text {
                                id: detailText
                                objectName: "suggestionDetail"
                                visible: entry.detail !== ""
                                Layout.preferredWidth: nameText.detailWidth
                                text: entry.detail
                                textFormat: Text.PlainText
                                font.pointSize: Styles.caption
                                color: Styles.secondaryIn(palette)
                                maximumLineCount: 1
                                wrapMode: Text.NoWrap
                                elide: Text.ElideRight
                            }
                            Item {
                                Layout.fillWidth: true
                            }
                        }
                    }

                    Rectangle {
                        objectName: "suggestionDivider"
                        // by place, not by text: two rows may read alike
                        visible: entry.index < list.rows.length - 1
                        x: 12
                        width: parent.width - 12
                        height: 1
                        color: Styles.quaternaryIn(palette)
                    }
                }
            }
        }
    }
}
