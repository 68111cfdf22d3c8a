// One symbol by its name, drawn from the app's bundled SVG, never from the desktop's icon
// theme: a desktop without one (or with other pictures) looks the same. An unknown name
// draws nothing and keeps the item's size, so layouts do not shift.
import QtQuick
import QtQuick.Controls.impl
import "qrc:/velmora/symbols/Symbols.js" as Symbols

Item {
    id: symbol

    property string name
    property int size: 16
    property color color: palette.buttonText

    readonly property string iconName: Symbols.iconName(name)
    readonly property string iconSource: Symbols.iconSource(name)

    implicitWidth: size
    implicitHeight: size

    IconImage {
        objectName: "symbolImage"
        anchors.centerIn: parent
        visible: symbol.iconSource !== ""
        source: symbol.iconSource
        sourceSize: Qt.size(symbol.size, symbol.size)
        color: symbol.color
    }
}
