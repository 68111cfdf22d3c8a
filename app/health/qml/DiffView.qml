// One file's diff: a list that builds its rows lazily and scrolls both ways, one row per
// line in the monospaced font at the body size, coloured by the line's start, selectable; the note
// after the last row; a spinner over it all until the fetch has ended. The title is the
// path's last part; the header's back button calls back(). Server text is plain text.
// Rows are plain text items, which the list makes several times faster than editable
// ones; the row under the pointer gets one selectable copy of its text laid over it.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Health
import Velmora.Symbols as Symbols
import "SheetStyle.js" as Style

Page {
    id: page

    // The DiffViewModel.
    required property DiffViewModel diff

    signal back()

    // At the body size: the desktop's body size is already small, and a caption of it is
    // too small to read code in.
    readonly property font rowFont: Qt.font({ family: Style.monospace, pointSize: Qt.application.font.pointSize })
    // one column of the monospaced font, and a row's height with its padding
    readonly property real advance: metrics.advanceWidth("M")
    readonly property real rowHeight: Math.ceil(metrics.height) + 2

    // the rows' colours, looked up once for the page rather than in every row
    readonly property color primaryText: palette.text
    readonly property color secondaryText: palette.placeholderText
    readonly property color blueText: Style.blue
    readonly property color addedFill: Qt.rgba(Qt.color(Style.green).r, Qt.color(Style.green).g, Qt.color(Style.green).b, 0.16)
    readonly property color removedFill: Qt.rgba(Qt.color(Style.red).r, Qt.color(Style.red).g, Qt.color(Style.red).b, 0.16)

    // The row item whose text the selectable copy shows; null when none is.
    property Item picked: null

    title: diff?.title ?? ""

    // Picks the row under the pointer. `pressed`: a press outside the selectable copy, which
    // drops a selection.
    function follow(pressed) {
        if (pressed)
            picker.deselect()
        else if (picker.selectedText !== "")
            return
        if (!hover.hovered) {
            picked = null
            return
        }
        const p = hover.point.position
        const it = lines.itemAt(p.x + lines.contentX, p.y + lines.contentY)
        picked = it && it.objectName === "diffRow" ? it : null
    }

    Component.onCompleted: if (diff) diff.appeared()
    Component.onDestruction: if (diff) diff.disappeared()

    FontMetrics {
        id: metrics
        font: page.rowFont
    }

    header: ToolBar {
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 6
            anchors.rightMargin: 6
            ToolButton {
                id: backButton
                objectName: "diffBack"
                readonly property string symbol: "chevron.left"
                contentItem: Symbols.SymbolIcon { name: backButton.symbol; color: backButton.palette.buttonText }
                onClicked: page.back()
            }
            Label {
                objectName: "diffTitle"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: page.title
                textFormat: Text.PlainText
                font.bold: true
                elide: Text.ElideMiddle
            }
            // keeps the title centred
            Item { implicitWidth: backButton.implicitWidth }
        }
    }

    ListView {
        id: lines
        objectName: "diffLines"
        anchors.fill: parent
        clip: true
        model: page.diff
        reuseItems: true
        // rows are cheap to make as they scroll in: none are made ahead
        cacheBuffer: 0
        boundsBehavior: Flickable.StopAtBounds
        flickableDirection: Flickable.HorizontalAndVerticalFlick
        // from the widest line's columns, so no row is laid out to find it
        contentWidth: Math.max(width, (page.diff?.widestLine ?? 0) * page.advance + 20)
        ScrollBar.vertical: ScrollBar { objectName: "diffVertical"; policy: ScrollBar.AlwaysOn }
        ScrollBar.horizontal: ScrollBar { objectName: "diffHorizontal"; policy: ScrollBar.AlwaysOn }

        delegate: Rectangle {
            id: row
            required property int index
            required property string line
            required property string tint
            required property string fill
            readonly property color textColor: row.tint === "blue" ? page.blueText
                                               : row.tint === "secondary" ? page.secondaryText : page.primaryText
            objectName: "diffRow"
            width: lines.contentWidth
            height: page.rowHeight
            color: row.fill === "green" ? page.addedFill : row.fill === "red" ? page.removedFill : "transparent"

            Text {
                id: rowText
                objectName: "diffRowText"
                // the selectable copy stands in for it
                visible: page.picked !== row
                leftPadding: 10
                rightPadding: 10
                topPadding: 1
                bottomPadding: 1
                text: row.line
                textFormat: Text.PlainText
                wrapMode: Text.NoWrap
                font: page.rowFont
                color: row.textColor
            }
        }

        // The selectable copy of the picked row's text, in the same place and look.
        TextEdit {
            id: picker
            objectName: "diffPicker"
            parent: lines.contentItem
            z: 1
            visible: page.picked !== null
            x: 0
            y: page.picked ? page.picked.y : 0
            width: lines.contentWidth
            leftPadding: 10
            rightPadding: 10
            topPadding: 1
            bottomPadding: 1
            text: page.picked ? page.picked.line : ""
            textFormat: TextEdit.PlainText
            wrapMode: TextEdit.NoWrap
            readOnly: true
            selectByMouse: true
            font: page.rowFont
            color: page.picked ? page.picked.textColor : page.primaryText
        }

        // The pointer picks the row under it, unless text of the picked row is selected;
        // a press on another row lets that selection go.
        HoverHandler {
            id: hover
            onPointChanged: page.follow(false)
            onHoveredChanged: page.follow(false)
        }
        PointHandler {
            acceptedButtons: Qt.LeftButton
            onActiveChanged: if (active) page.follow(true)
        }
        onContentXChanged: page.follow(false)
        onContentYChanged: page.follow(false)
        onCountChanged: page.follow(false)

        footer: Item {
            width: lines.width
            height: note.visible ? note.implicitHeight : 0
            Label {
                id: note
                objectName: "diffNote"
                width: parent.width
                visible: page.diff?.note !== undefined
                padding: 10
                text: visible ? page.diff.note : ""
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pointSize: Style.caption(Qt.application.font.pointSize)
                color: palette.placeholderText
            }
        }
    }

    BusyIndicator {
        objectName: "diffLoading"
        anchors.centerIn: parent
        visible: !(page.diff?.loaded ?? false)
        running: visible
    }
}
