// One tile of the home page or a project's page: the icon row with its optional status dot,
// then the title and the subtitle on one line each, shrinking before they are cut. Square
// on the home page. Server texts are plain text.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Symbols as Symbols
import "qrc:/Velmora/Health/qml/SheetStyle.js" as Style

SquareIf {
    id: tile

    // A row of HomePage's tiles: "symbol", "dot", "square", "title", "subtitle", "enabled".
    required property var tileData
    signal activated()

    on: tileData.square === true

    Button {
        id: button
        objectName: "tile_" + tile.tileData.title
        enabled: tile.tileData.enabled !== false
        flat: true
        padding: 16
        implicitWidth: 150
        implicitHeight: 120
        onClicked: tile.activated()
        background: Rectangle {
            radius: 16
            color: button.palette.placeholderText
            opacity: button.down ? 0.2 : 0.12
        }
        contentItem: ColumnLayout {
            spacing: 0
            opacity: button.enabled ? 1 : 0.4
            RowLayout {
                Layout.fillWidth: true
                Item {
                    implicitWidth: 34
                    implicitHeight: 30
                    Symbols.SymbolIcon {
                        objectName: "tileSymbol"
                        anchors.left: parent.left
                        anchors.verticalCenter: parent.verticalCenter
                        name: tile.tileData.symbol
                        size: Style.title3Symbol
                        color: button.palette.highlight
                    }
                }
                Item { Layout.fillWidth: true }
                Rectangle {
                    objectName: "tileDot"
                    visible: tile.tileData.dot !== ""
                    implicitWidth: 9
                    implicitHeight: 9
                    radius: 4.5
                    color: Style.color(tile.tileData.dot, button.palette)
                }
            }
            Item { implicitHeight: tile.on ? 14 : 6 }
            Label {
                objectName: "tileTitle"
                Layout.fillWidth: true
                text: tile.tileData.title
                textFormat: Text.PlainText
                font.pointSize: Style.headline(button.font.pointSize)
                font.bold: true
                maximumLineCount: 1
                elide: Text.ElideRight
                fontSizeMode: Text.HorizontalFit
                minimumPointSize: font.pointSize * 0.8
            }
            Label {
                objectName: "tileSubtitle"
                Layout.fillWidth: true
                text: tile.tileData.subtitle
                textFormat: Text.PlainText
                font.pointSize: Style.subheadline(button.font.pointSize)
                color: button.palette.placeholderText
                maximumLineCount: 1
                elide: Text.ElideRight
                fontSizeMode: Text.HorizontalFit
                minimumPointSize: font.pointSize * 0.75
            }
            Item { Layout.fillHeight: true }
        }
    }
}
