// One running agent under its server in the sidebar: the agent's state mark, the chat's
// title and, below it, the state and the chat's folder; the chat on screen has the accent
// behind it. The whole row takes the click. Titles and folders are plain text.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Chat
import Velmora.Symbols as Symbols

ItemDelegate {
    id: row

    required property string chatID
    required property string title
    required property string detail
    // "working", "waiting" or "done"
    required property string mark
    required property string accessibleName
    required property bool current
    readonly property bool waiting: mark === "waiting"

    highlighted: current
    padding: 0
    topPadding: 5
    bottomPadding: 5
    leftPadding: 6
    rightPadding: 0
    Accessible.name: accessibleName

    background: Rectangle {
        objectName: "agentRowBackground"
        color: row.current ? Qt.alpha(Styles.accent, 0.15) : "transparent"
    }
    contentItem: RowLayout {
        spacing: 10
        Item {
            objectName: "agentMark"
            implicitWidth: 16
            implicitHeight: 16
            BusyIndicator {
                objectName: "agentSpinner"
                anchors.fill: parent
                visible: row.mark === "working"
                running: visible
                padding: 0
            }
            Symbols.SymbolIcon {
                objectName: "agentSymbol"
                anchors.centerIn: parent
                visible: row.mark !== "working"
                name: row.waiting ? "hand.raised.fill" : "checkmark.circle.fill"
                size: Styles.caption
                color: row.waiting ? Styles.orange : Styles.green
            }
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 1
            Label {
                objectName: "agentTitle"
                Layout.fillWidth: true
                text: row.title
                textFormat: Text.PlainText
                font.pointSize: Styles.subheadline
                maximumLineCount: 1
                wrapMode: Text.NoWrap
                elide: Text.ElideRight
            }
            Label {
                objectName: "agentDetail"
                Layout.fillWidth: true
                text: row.detail
                textFormat: Text.PlainText
                font.pointSize: Styles.caption
                color: Styles.secondaryIn(palette)
                maximumLineCount: 1
                wrapMode: Text.NoWrap
                elide: Text.ElideRight
            }
        }
    }
}
