// "Choose a project": the server's projects as a grid of tiles, in the order given, for a
// new chat. A click hands the project to `pick` and then closes the sheet. Folder names are
// server text: plain text.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Symbols as Symbols

Page {
    id: picker

    // maps with "path" and "name" (the folder's last component)
    property var repos: []
    property var pick: function (repo) {}
    signal dismissed()

    readonly property int minimumColumn: 150
    readonly property int tileSpacing: 12
    readonly property int gridPadding: 16

    implicitWidth: 560
    implicitHeight: 420

    function tapped(repo) {
        picker.pick(repo)
        picker.dismissed()
    }

    header: ToolBar {
        RowLayout {
            anchors.fill: parent
            ToolButton {
                id: cancel
                objectName: "pickerCancel"
                text: "Cancel"
                onClicked: picker.dismissed()
            }
            Label {
                objectName: "pickerTitle"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: "Choose a project"
                textFormat: Text.PlainText
                font.bold: true
            }
            // keeps the title centred
            Item { implicitWidth: cancel.implicitWidth }
        }
    }

    Label {
        objectName: "pickerEmpty"
        visible: picker.repos.length === 0
        anchors.centerIn: parent
        text: "No projects on this server yet"
        textFormat: Text.PlainText
        opacity: 0.7
    }

    ScrollView {
        id: scroller
        objectName: "pickerScroll"
        anchors.fill: parent
        visible: picker.repos.length > 0
        contentWidth: availableWidth
        contentHeight: grid.height + 2 * picker.gridPadding
        ScrollBar.vertical.policy: ScrollBar.AsNeeded

        Grid {
            id: grid
            objectName: "pickerGrid"
            readonly property real inner: scroller.availableWidth - 2 * picker.gridPadding
            // adaptive: as many columns of at least 150 as fit, sharing the width
            columns: Math.max(1, Math.floor((inner + picker.tileSpacing) / (picker.minimumColumn + picker.tileSpacing)))
            readonly property real tileWidth: (inner - (columns - 1) * picker.tileSpacing) / columns
            x: picker.gridPadding
            y: picker.gridPadding
            columnSpacing: picker.tileSpacing
            rowSpacing: picker.tileSpacing

            Repeater {
                model: picker.repos
                delegate: Button {
                    id: tile
                    required property var modelData
                    required property int index
                    objectName: "pickerTile" + index
                    readonly property string symbol: "folder"
                    width: grid.tileWidth
                    flat: true
                    padding: 16
                    onClicked: picker.tapped(modelData)
                    background: Rectangle {
                        radius: 16
                        color: Qt.rgba(tile.palette.windowText.r, tile.palette.windowText.g, tile.palette.windowText.b,
                                       tile.down ? 0.2 : 0.12)
                    }
                    contentItem: RowLayout {
                        spacing: 10
                        Symbols.SymbolIcon {
                            name: tile.symbol
                            color: tile.palette.highlight
                            size: Qt.application.font.pixelSize * 1.5
                            Layout.alignment: Qt.AlignVCenter
                        }
                        Label {
                            objectName: "tileName"
                            Layout.fillWidth: true
                            Layout.alignment: Qt.AlignVCenter
                            text: tile.modelData.name
                            textFormat: Text.PlainText
                            font.pointSize: Qt.application.font.pointSize * 1.1
                            font.weight: Font.DemiBold
                            // one line: shrinks to 80 % before it is cut
                            wrapMode: Text.NoWrap
                            maximumLineCount: 1
                            fontSizeMode: Text.HorizontalFit
                            minimumPointSize: Math.round(font.pointSize * 0.8)
                            elide: Text.ElideRight
                        }
                    }
                }
            }
        }
    }
}
