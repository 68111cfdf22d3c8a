// An empty column: a symbol over a title.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Chat
import "qrc:/velmora/symbols/Symbols.js" as SymbolTable

Item {
    id: placeholder

    property string title
    // a name of the app's symbol table
    property string symbol

    ColumnLayout {
        anchors.centerIn: parent
        spacing: 10

        ToolButton {
            Layout.alignment: Qt.AlignHCenter
            display: AbstractButton.IconOnly
            focusPolicy: Qt.NoFocus
            hoverEnabled: false
            background: null
            icon.source: SymbolTable.iconSource(placeholder.symbol)
            icon.width: 40
            icon.height: 40
            icon.color: Styles.secondaryIn(palette)
        }
        Label {
            objectName: "placeholderTitle"
            Layout.alignment: Qt.AlignHCenter
            text: placeholder.title
            textFormat: Text.PlainText
            font.pointSize: Qt.application.font.pointSize * 1.3
            // the secondary step: readable (4.5:1) where the placeholder colour is not
            color: Styles.secondaryIn(palette)
        }
    }
}
