// A piece of an agent's reply (or a plan) as a column of formatted blocks: paragraphs,
// headings, list items, code blocks with colours and a copy button, and rules. It reads the
// chat's text size, typeface and style itself, so every reply on screen follows a change. A
// new text keeps the views of the blocks that did not change (a streaming reply grows at its
// end); the result is the same as a full rebuild. Paragraph, list item and marker text, and
// headings in the terminal style, take the font the surrounding view gives the control.
import QtQuick
import QtQuick.Controls
import Velmora.Chat

Control {
    id: reply

    // the app's UserSettings
    required property UserSettings settings
    property string text: ""
    // the text colour and the link colour
    property color color: Styles.primaryIn(palette)
    property color linkColor: Styles.accent

    readonly property real textScale: ChatLook.textScale(settings.chatTextScale)
    readonly property bool terminalStyle: settings.chatStyle === "terminal"
    // the line unit u
    readonly property real unit: blocks.lineUnit(textScale)
    readonly property color inlineCodeBackground: Styles.withAlpha(Styles.secondaryIn(palette), Styles.secondaryIn(palette).a * 0.18)
    readonly property font codeFont: ChatLook.fontForDesign("mono", 0.88 * textScale)
    readonly property alias blockCount: blocks.count

    padding: 0

    // the width of the reply's longest marker, digits of equal width
    TextMetrics {
        id: markerMetrics
        font: reply.font
        text: "0".repeat(Math.max(0, blocks.markerLength - 1)) + "."
    }

    // The font of a heading of `level`.
    function headingFont(level) {
        if (terminalStyle)
            return ChatLook.weighted(reply.font, Font.DemiBold)
        const factor = level < 2 ? 1.3 : level === 2 ? 1.18 : 1.06
        return ChatLook.weighted(ChatLook.fontForDesign(settings.chatFont, factor * textScale), Font.DemiBold)
    }

    // A block's selectable text, filled by its ReplyDocument; a click on a link opens it
    // when it is an http or https one (others are never made links).
    component BlockText: TextEdit {
        id: blockText
        property alias source: filler.text
        property alias lineSpacing: filler.lineSpacing
        property alias code: filler.code

        readOnly: true
        selectByMouse: true
        textFormat: TextEdit.PlainText
        wrapMode: TextEdit.Wrap
        font: reply.font
        color: reply.color
        selectionColor: reply.palette.highlight
        selectedTextColor: reply.palette.highlightedText
        onLinkActivated: (link) => filler.open(link)

        ReplyDocument {
            id: filler
            document: blockText.textDocument
            codeBackground: reply.inlineCodeBackground
            linkColor: reply.linkColor
        }
        HoverHandler {
            cursorShape: blockText.hoveredLink !== "" ? Qt.PointingHandCursor : Qt.IBeamCursor
        }
    }

    contentItem: Column {
        id: column

        Repeater {
            model: ReplyBlockModel {
                id: blocks
                text: reply.text
            }
            delegate: Item {
                id: block
                required property int index
                required property string kind
                required property int level
                required property string marker
                required property string text
                required property string previous

                readonly property real topPadding: blocks.topPadding(kind, previous, reply.textScale)

                objectName: "replyBlock" + index
                width: column.width
                height: topPadding + loader.height

                Loader {
                    id: loader
                    y: block.topPadding
                    width: parent.width
                    sourceComponent: block.kind === "heading" ? heading
                                   : block.kind === "item" ? listItem
                                   : block.kind === "code" ? codeBlock
                                   : block.kind === "rule" ? rule : paragraph
                }

                Component {
                    id: paragraph
                    BlockText {
                        objectName: "replyParagraph"
                        source: block.text
                        lineSpacing: reply.unit
                    }
                }
                Component {
                    id: heading
                    BlockText {
                        objectName: "replyHeading"
                        source: block.text
                        lineSpacing: 0.6 * reply.unit
                        font: reply.headingFont(block.level)
                    }
                }
                Component {
                    id: listItem
                    Item {
                        implicitHeight: Math.max(itemText.height, marker.y + marker.height)

                        // at its frame's trailing edge; one frame width for the whole reply,
                        // so "9." and "10." end at the same place
                        Text {
                            id: marker
                            objectName: "replyMarker"
                            x: 13 * 1.3 * block.level * reply.textScale
                            width: Math.max(13 * 1.3 * 0.8 * reply.textScale, markerMetrics.advanceWidth, implicitWidth)
                            anchors.baseline: itemText.baseline
                            horizontalAlignment: Text.AlignRight
                            text: block.marker
                            textFormat: Text.PlainText
                            font: reply.font
                            color: Styles.secondaryIn(palette)
                        }
                        BlockText {
                            id: itemText
                            objectName: "replyItemText"
                            x: marker.x + marker.width + 13 * 1.3 * 0.45 * reply.textScale
                            width: parent.width - x
                            source: block.text
                            lineSpacing: reply.unit
                        }
                    }
                }
                Component {
                    id: codeBlock
                    Item {
                        implicitHeight: scroll.height

                        Rectangle {
                            objectName: "replyCodeBackground"
                            anchors.fill: parent
                            radius: 10
                            antialiasing: true
                            color: Styles.secondaryIn(palette)
                            opacity: 0.13
                        }
                        // sideways only, no indicators; lines never wrap
                        Flickable {
                            id: scroll
                            objectName: "replyCodeScroll"
                            width: parent.width
                            height: codeText.height
                            contentWidth: codeText.width
                            contentHeight: codeText.height
                            flickableDirection: Flickable.HorizontalFlick
                            boundsBehavior: Flickable.StopAtBounds
                            clip: true

                            BlockText {
                                id: codeText
                                objectName: "replyCode"
                                width: Math.max(implicitWidth, scroll.width)
                                wrapMode: TextEdit.NoWrap
                                padding: 12
                                rightPadding: 12 + 28
                                font: reply.codeFont
                                code: true
                                source: block.text
                                lineSpacing: 0.5 * reply.unit
                            }
                        }
                        CopyButton {
                            objectName: "replyCopy"
                            anchors.top: parent.top
                            anchors.right: parent.right
                            anchors.margins: 6
                            text: block.text
                        }
                    }
                }
                Component {
                    id: rule
                    Item {
                        implicitHeight: 1
                        Rectangle {
                            objectName: "replyRule"
                            width: parent.width
                            height: 1
                            color: Styles.quaternaryIn(palette)
                        }
                    }
                }
            }
        }
    }
}
