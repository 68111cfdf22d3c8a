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

    Repeater {
        model: block.lines
        Rectangle {
            required property var modelData
            required property int index
            objectName: "changeLine"
            readonly property string kind: modelData.kind
            readonly property rect place: {
                listing.text // the layout follows the text
                return listing.positionToRectangle(listing.lineStarts[index] ?? 0)
            }
            x: 0
            y: place.y
            width: block.rowWidth
            height: place.height
            color: kind === "added" ? Styles.withAlpha(Styles.green, 0.16)
                 : kind === "removed" ? Styles.withAlpha(Styles.red, 0.16)
                 : "transparent"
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
        color: Styles.primary
        selectionColor: Styles.accent
    }
}
