// One symbol by its name: the icon theme's picture when it has one, else the bundled SVG.
// An unknown name draws nothing and keeps the item's size, so layouts do not shift.
import QtQuick
import QtQuick.Controls.impl
import "Symbols.js" as Symbols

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
        visible: symbol.iconName !== ""
        name: symbol.iconName
        source: symbol.iconSource
        sourceSize: Qt.size(symbol.size, symbol.size)
        color: symbol.color
    }
}
