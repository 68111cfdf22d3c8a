// A symbol followed by a line of plain text, the symbol as tall as the text's font.
import QtQuick
import Velmora.Chat
import Velmora.Symbols as Symbols

Row {
    id: label

    property string symbol
    property string text
    property font font
    property color color: Styles.primaryIn(palette)

    spacing: 4

    Symbols.SymbolIcon {
        objectName: "labelSymbol"
        anchors.verticalCenter: parent.verticalCenter
        name: label.symbol
        size: Math.max(1, caption.fontInfo.pixelSize)
        color: label.color
    }
    Text {
        id: caption
        objectName: "labelText"
        anchors.verticalCenter: parent.verticalCenter
        text: label.text
        textFormat: Text.PlainText
        font: label.font
        color: label.color
    }
}
