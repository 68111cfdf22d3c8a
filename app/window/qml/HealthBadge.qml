// The home page's health badge: the server's findings in one line, opening the health
// sheet. While it shows, it keeps its background health check running, restarted whenever
// the link connects or drops. Attention phrases are plain text.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Symbols as Symbols
import "qrc:/Velmora/Health/qml/SheetStyle.js" as Style
import Velmora.Window

Button {
    id: badge
    objectName: "healthBadge"

    required property HomePageController home

    flat: true
    padding: 16
    onClicked: home.openHealth()

    Binding { target: badge.home.badgeTask; property: "shown"; value: badge.visible }
    Binding { target: badge.home.badgeTask; property: "key"; value: badge.home.connected }
    Component.onDestruction: if (home) home.badgeTask.shown = false

    background: Rectangle {
        radius: 16
        color: badge.palette.placeholderText
        opacity: badge.down ? 0.2 : 0.12
    }
    contentItem: RowLayout {
        spacing: 12
        Item {
            implicitWidth: 34
            implicitHeight: 30
            Symbols.SymbolIcon {
                objectName: "badgeSymbol"
                anchors.left: parent.left
                anchors.verticalCenter: parent.verticalCenter
                name: badge.home.badgeSymbol
                size: Style.title3Symbol
                color: Style.color(badge.home.badgeColour === "" ? "secondary" : badge.home.badgeColour, badge.palette)
            }
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            Label {
                text: "Health"
                font.pointSize: Style.headline(badge.font.pointSize)
                font.bold: true
            }
            Label {
                objectName: "badgeLine"
                Layout.fillWidth: true
                text: badge.home.badgeLine
                textFormat: Text.PlainText
                font.pointSize: Style.subheadline(badge.font.pointSize)
                color: badge.palette.placeholderText
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
            }
        }
        Symbols.SymbolIcon {
            name: "chevron.right"
            size: 12
            color: badge.palette.placeholderText
        }
    }
}
