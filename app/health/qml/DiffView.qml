// One file's diff: a list that builds its rows lazily and scrolls both ways, one row per
// line in the monospaced caption font, coloured by the line's start, selectable; the note
// after the last row; a spinner over it all until the fetch has ended. The title is the
// path's last part; the header's back button calls back(). Server text is plain text.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "qrc:/velmora/symbols" as Symbols
import "SheetStyle.js" as Style

Page {
    id: page

    // The DiffViewModel.
    required property QtObject diff

    signal back()

    readonly property font rowFont: Qt.font({ family: Style.monospace,
                                              pointSize: Style.caption(Qt.application.font.pointSize) })
    // one column of the monospaced font
    readonly property real advance: metrics.advanceWidth("M")

    title: diff?.title ?? ""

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
            objectName: "diffRow"
            width: lines.contentWidth
            height: rowText.implicitHeight
            readonly property color fillColor: Style.color(row.fill, row.palette)
            color: row.fill === "" ? "transparent" : Qt.rgba(fillColor.r, fillColor.g, fillColor.b, 0.16)

            TextEdit {
                id: rowText
                objectName: "diffRowText"
                width: row.width
                leftPadding: 10
                rightPadding: 10
                topPadding: 1
                bottomPadding: 1
                text: row.line
                textFormat: TextEdit.PlainText
                wrapMode: TextEdit.NoWrap
                readOnly: true
                selectByMouse: true
                font: page.rowFont
                tabStopDistance: 8 * page.advance
                color: Style.color(row.tint, row.palette)
            }
        }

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
