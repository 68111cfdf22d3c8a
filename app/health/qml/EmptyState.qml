// What a sheet shows when it has nothing to list: a symbol, a title and a description,
// centred. Plain text.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Symbols as Symbols
import "SheetStyle.js" as Style

ColumnLayout {
    id: panel

    property string title
    property string symbol
    property string description

    spacing: 8

    Symbols.SymbolIcon {
        objectName: "emptySymbol"
        Layout.alignment: Qt.AlignHCenter
        name: panel.symbol
        size: 40
        color: panel.palette.placeholderText
    }
    Label {
        objectName: "emptyTitle"
        Layout.fillWidth: true
        horizontalAlignment: Text.AlignHCenter
        text: panel.title
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.bold: true
        font.pointSize: Style.headline(Qt.application.font.pointSize)
    }
    Label {
        objectName: "emptyDescription"
        Layout.fillWidth: true
        horizontalAlignment: Text.AlignHCenter
        visible: panel.description !== ""
        text: panel.description
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: panel.palette.placeholderText
    }
}
