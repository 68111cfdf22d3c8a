// The server sheets' status row: a symbol in a 28-wide frame in the row's colour, the title
// (body, medium) over the detail (subheadline, secondary, wrapping to its full height),
// flexible space of at least 8, and the row's action. Items 12 apart, centred vertically,
// 3 above and below. Title and detail are plain text.
import QtQuick
import QtQuick.Controls
import Velmora.Symbols as Symbols
import "SheetStyle.js" as Style

Item {
    id: row

    property string symbol
    // A colour name of SheetStyle.js.
    property string tint: "secondary"
    property string title
    property string detail
    // The row's button or menu; none by default.
    default property alias action: actionHolder.data

    readonly property int spacing: 12
    readonly property int padding: 3
    readonly property int leastSpace: 8
    readonly property bool hasAction: actionHolder.visibleChildren.length > 0

    implicitWidth: frame.width + spacing + texts.implicitWidth + spacing + leastSpace
                   + (hasAction ? spacing + actionHolder.implicitWidth : 0)
    implicitHeight: Math.max(frame.height, texts.implicitHeight, actionHolder.implicitHeight) + 2 * padding

    Item {
        id: frame
        objectName: "statusIconFrame"
        anchors.left: parent.left
        anchors.verticalCenter: parent.verticalCenter
        width: 28
        height: icon.height
        Symbols.SymbolIcon {
            id: icon
            objectName: "statusIcon"
            anchors.centerIn: parent
            name: row.symbol
            size: Style.title3Symbol
            color: Style.color(row.tint, row.palette)
        }
    }
    Column {
        id: texts
        objectName: "statusTexts"
        anchors.left: frame.right
        anchors.leftMargin: row.spacing
        anchors.right: actionHolder.left
        anchors.rightMargin: row.spacing + row.leastSpace + (row.hasAction ? row.spacing : 0)
        anchors.verticalCenter: parent.verticalCenter
        spacing: 2
        Label {
            objectName: "statusTitle"
            width: parent.width
            text: row.title
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.weight: Font.Medium
        }
        Label {
            objectName: "statusDetail"
            width: parent.width
            visible: row.detail !== ""
            text: row.detail
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pointSize: Style.subheadline(Qt.application.font.pointSize)
            color: row.palette.placeholderText
        }
    }
    Row {
        id: actionHolder
        objectName: "statusAction"
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
    }
}
