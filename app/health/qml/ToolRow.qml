// One tool of the tools page: the name (body, medium) over its status (subheadline,
// secondary), flexible space of at least 8, the service dot when the row has one (green
// when running, else the secondary colour at half opacity) and the tool's menu behind a
// plain "ellipsis.circle" button without an indicator. Items 12 apart, centred vertically,
// 2 above and below. Tool texts are plain text.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Symbols as Symbols
import "SheetStyle.js" as Style

Item {
    id: row

    // One row of the page's sections: tool, name, status, dot, dotLabel, menu.
    required property var tool
    // Called with the tool's index and the item's action.
    signal picked(int index, string action)

    readonly property int spacing: 12
    readonly property int padding: 2

    implicitWidth: line.implicitWidth
    implicitHeight: line.implicitHeight + 2 * padding

    RowLayout {
        id: line
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        spacing: row.spacing

        ColumnLayout {
            objectName: "toolTexts"
            Layout.alignment: Qt.AlignVCenter
            Layout.fillWidth: true
            spacing: 2
            Label {
                objectName: "toolName"
                Layout.fillWidth: true
                text: row.tool.name
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.weight: Font.Medium
            }
            Label {
                objectName: "toolStatus"
                Layout.fillWidth: true
                text: row.tool.status
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pointSize: Style.subheadline(Qt.application.font.pointSize)
                color: row.palette.placeholderText
            }
        }
        // the flexible space's least width
        Item {
            Layout.preferredWidth: 8
        }
        Rectangle {
            objectName: "toolDot"
            Layout.alignment: Qt.AlignVCenter
            visible: row.tool.dot !== ""
            implicitWidth: 9
            implicitHeight: 9
            radius: 4.5
            color: row.tool.dot === "running" ? Style.green : row.palette.placeholderText
            opacity: row.tool.dot === "running" ? 1 : 0.5
            Accessible.role: Accessible.Graphic
            Accessible.name: row.tool.dotLabel
        }
        ToolButton {
            id: menuButton
            objectName: "toolMenuButton"
            Layout.alignment: Qt.AlignVCenter
            readonly property string symbol: "ellipsis.circle"
            text: "More"
            display: AbstractButton.IconOnly
            flat: true
            padding: 0
            background: null
            contentItem: Symbols.SymbolIcon {
                name: menuButton.symbol
                size: Style.title3Symbol
                color: menuButton.palette.buttonText
            }
            onClicked: toolMenu.popup(menuButton, 0, menuButton.height)

            Menu {
                id: toolMenu
                objectName: "toolMenu"
                Repeater {
                    model: row.tool.menu
                    delegate: MenuItem {
                        id: menuItem
                        required property var modelData
                        required property int index
                        objectName: "toolMenuItem" + index
                        readonly property string symbol: modelData.symbol
                        readonly property string itemAction: modelData.action
                        text: modelData.title
                        // the text carries a version from the server: plain text
                        contentItem: RowLayout {
                            spacing: 6
                            Symbols.SymbolIcon {
                                objectName: "toolMenuIcon"
                                name: menuItem.symbol
                                color: menuItem.palette.windowText
                            }
                            Label {
                                objectName: "toolMenuText"
                                Layout.fillWidth: true
                                text: menuItem.text
                                textFormat: Text.PlainText
                                color: menuItem.palette.windowText
                            }
                        }
                        onTriggered: row.picked(row.tool.tool, menuItem.itemAction)
                    }
                }
            }
        }
    }
}
