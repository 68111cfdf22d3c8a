// A composer button's face: one symbol in `tint` on a disc of `fill`, in an exact 36 × 36
// frame. The disc is the button's hit area, rim included; a corner of the frame outside it
// takes no click. An unknown symbol draws nothing, and the disc still shows and takes clicks.
import QtQuick
import QtQuick.Templates as T
import Velmora.Symbols as Symbols

T.AbstractButton {
    id: icon

    property string symbol
    property color fill
    property color tint

    // the icon size of a 16-point semibold font
    readonly property int symbolSize: 16
    readonly property real radius: 18

    width: 36
    height: 36
    implicitWidth: 36
    implicitHeight: 36
    padding: 0
    hoverEnabled: true

    containmentMask: QtObject {
        function contains(point: point) : bool {
            const dx = point.x - icon.width / 2
            const dy = point.y - icon.height / 2
            return dx * dx + dy * dy <= icon.radius * icon.radius
        }
    }

    background: Rectangle {
        objectName: "composerDisc"
        radius: icon.radius
        antialiasing: true
        color: icon.fill
    }

    contentItem: Item {
        Symbols.SymbolIcon {
            objectName: "composerSymbol"
            anchors.centerIn: parent
            name: icon.symbol
            size: icon.symbolSize
            color: icon.tint
        }
    }
}
