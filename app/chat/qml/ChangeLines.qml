// An edit's diff line by line: added lines on green, removed lines on red, the rest clear.
// Lines never wrap; the block scrolls sideways. The text is one plain, read-only TextEdit so
// the user can select and copy across lines; the row colours are drawn behind it, at the
// places the text's layout gives each line.
import QtQuick
import Velmora.Chat

Flickable {
    id: block

    property string diff

    readonly property var lines: DiffText.lines(diff)
    // every row as wide as the widest, and at least as wide as the block
    readonly property real rowWidth: Math.max(listing.contentWidth + 12, width)

    implicitWidth: listing.contentWidth + 12
    implicitHeight: listing.contentHeight
    contentWidth: rowWidth
    contentHeight: listing.contentHeight
    flickableDirection: Flickable.HorizontalFlick
    boundsBehavior: Flickable.StopAtBounds
    clip: true

    // The row colours stay in place while the text scrolls: each band spans the whole
    // block, as wide as the widest row would be, and the first and last bands round the
    // block's corners (radius 6), which a Flickable's rectangular clip cannot.
    Item {
        id: bands
        z: -1
        // out of the scrolling content, beside it
        Component.onCompleted: parent = block
        width: block.width
        height: block.height

        Repeater {
            model: block.lines
            Item {
                required property var modelData
                required property int index
                objectName: "changeLine"
                readonly property string kind: modelData.kind
                readonly property color color: kind === "added" ? Styles.withAlpha(Styles.green, 0.16)
                                              : kind === "removed" ? Styles.withAlpha(Styles.red, 0.16)
                                              : "transparent"
                readonly property bool first: index === 0
                readonly property bool last: index === block.lines.length - 1
                readonly property rect place: {
                    listing.text // the layout follows the text
                    return listing.positionToRectangle(listing.lineStarts[index] ?? 0)
                }
                y: place.y - block.contentY
                width: bands.width
                height: place.height
                clip: first !== last

                Rectangle {
                    // one band taller than its row, its far corners cut off by the clip
                    y: parent.last && !parent.first ? -6 : 0
                    width: parent.width
                    height: parent.height + (parent.first !== parent.last ? 6 : 0)
                    radius: parent.first || parent.last ? 6 : 0
                    antialiasing: true
                    color: parent.color
                }
            }
        }
    }

    TextEdit {
        id: listing
        objectName: "changeText"
        // where each line starts in `text`
        readonly property var lineStarts: {
            const starts = []
            let at = 0
            for (const line of block.lines) {
                starts.push(at)
                at += (line.text.length > 0 ? line.text.length : 1) + 1
            }
            return starts
        }
        x: 6
        readOnly: true
        selectByMouse: true
        textFormat: TextEdit.PlainText
        wrapMode: TextEdit.NoWrap
        text: block.lines.map((l) => l.text.length > 0 ? l.text : " ").join("\n")
        font: ChatLook.fontForDesign("mono", Styles.caption / 13)
        color: Styles.primaryIn(palette)
        selectionColor: Styles.accent
    }
}
