// A server's home page: the setup card while no agent is ready, the card to continue the
// last chat, and the four tiles in two columns. It draws HomePage's values and calls its
// actions; the health badge sits in the host page's bottom bar. Server texts are plain text.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Symbols as Symbols
import "qrc:/Velmora/Health/qml/SheetStyle.js" as Style
import Velmora.Window

ColumnLayout {
    id: homePage
    objectName: "homePage"

    required property HomePageController home

    spacing: 12

    Button {
        id: setup
        objectName: "setupCard"
        Layout.fillWidth: true
        visible: homePage.home.setupShown
        flat: true
        padding: 16
        onClicked: homePage.home.openSetup()
        background: Rectangle {
            radius: 16
            color: Style.orange
            opacity: setup.down ? 0.22 : 0.14
        }
        contentItem: RowLayout {
            spacing: 12
            Symbols.SymbolIcon { name: "sparkles"; size: Style.title3Symbol; color: Style.orange }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                Label { text: "Set up Claude"; font.pointSize: Style.headline(setup.font.pointSize); font.bold: true }
                Label {
                    text: "One step before your first chat"
                    font.pointSize: Style.subheadline(setup.font.pointSize)
                    color: setup.palette.placeholderText
                }
            }
            Symbols.SymbolIcon { name: "chevron.right"; size: 12; color: setup.palette.placeholderText }
        }
    }

    Button {
        id: continueCard
        objectName: "continueCard"
        Layout.fillWidth: true
        visible: homePage.home.continueShown
        flat: true
        padding: 16
        onClicked: homePage.home.openContinue()
        background: Rectangle {
            radius: 16
            color: continueCard.palette.placeholderText
            opacity: continueCard.down ? 0.2 : 0.12
        }
        contentItem: ColumnLayout {
            spacing: 6
            Label {
                text: "Continue"
                font.pointSize: Style.subheadline(continueCard.font.pointSize)
                font.bold: true
                color: continueCard.palette.highlight
            }
            Label {
                objectName: "continueName"
                Layout.fillWidth: true
                text: homePage.home.continueName
                textFormat: Text.PlainText
                font.pointSize: Style.headline(continueCard.font.pointSize) * 1.1
                font.bold: true
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                horizontalAlignment: Text.AlignLeft
            }
            Label {
                objectName: "continueDetail"
                Layout.fillWidth: true
                text: homePage.home.continueDetail
                textFormat: Text.PlainText
                font.pointSize: Style.subheadline(continueCard.font.pointSize)
                color: continueCard.palette.placeholderText
                elide: Text.ElideMiddle
            }
        }
    }

    GridLayout {
        id: grid
        objectName: "homeTiles"
        Layout.fillWidth: true
        columns: 2
        columnSpacing: 12
        rowSpacing: 12
        readonly property real side: Math.max(10, (width - columnSpacing) / 2)

        Repeater {
            model: homePage.home.tiles
            delegate: HomeTile {
                required property var modelData
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                Layout.minimumWidth: 10
                Layout.preferredHeight: grid.side
                tileData: modelData
                onActivated: homePage.home.activate(modelData.action)
            }
        }
    }
}
