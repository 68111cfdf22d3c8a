// The host page's Ctrl+K palette over its QuickSwitcher controller: the search field (it
// has the keys as soon as the switcher shows), then one row per match. Return picks the
// first match, Escape closes. Titles and folders are server text: plain text.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Symbols as Symbols
import Velmora.Window

FocusScope {
    id: view

    required property QuickSwitcherController switcher
    signal dismissed()

    implicitWidth: 520
    implicitHeight: column.implicitHeight

    Keys.onEscapePressed: view.dismissed()

    ColumnLayout {
        id: column
        anchors.fill: parent
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 14
            spacing: 8
            Symbols.SymbolIcon {
                objectName: "switcherSymbol"
                name: "magnifyingglass"
                color: Qt.rgba(view.palette.windowText.r, view.palette.windowText.g, view.palette.windowText.b, 0.6)
                Layout.alignment: Qt.AlignVCenter
            }
            TextField {
                id: field
                objectName: "switcherField"
                Layout.fillWidth: true
                focus: true
                placeholderText: "Jump to a chat or project"
                font.pointSize: Qt.application.font.pointSize * 1.25
                background: null
                text: view.switcher ? view.switcher.text : ""
                onTextEdited: view.switcher.text = text
                onAccepted: view.switcher.submit()
            }
        }
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: view.palette.mid
        }
        ListView {
            id: list
            objectName: "switcherList"
            Layout.fillWidth: true
            Layout.preferredHeight: Math.min(contentHeight, 380)
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            model: view.switcher ? view.switcher.matches : []
            delegate: ItemDelegate {
                id: row
                required property var modelData
                required property int index
                objectName: "switcherRow" + index
                readonly property string symbol: modelData.symbol
                width: ListView.view.width
                leftPadding: 14
                rightPadding: 14
                topPadding: 9
                bottomPadding: 9
                focusPolicy: Qt.NoFocus
                onClicked: view.switcher.choose(index)
                contentItem: RowLayout {
                    spacing: 10
                    Item {
                        implicitWidth: 18
                        implicitHeight: rowSymbol.implicitHeight
                        Symbols.SymbolIcon {
                            id: rowSymbol
                            anchors.centerIn: parent
                            name: row.symbol
                            color: Qt.rgba(row.palette.windowText.r, row.palette.windowText.g, row.palette.windowText.b, 0.6)
                        }
                    }
                    Label {
                        objectName: "switcherTitle"
                        text: row.modelData.title
                        textFormat: Text.PlainText
                        maximumLineCount: 1
                        elide: Text.ElideRight
                        Layout.fillWidth: true
                    }
                    Label {
                        objectName: "switcherDetail"
                        text: row.modelData.detail
                        textFormat: Text.PlainText
                        font.pointSize: Qt.application.font.pointSize * 0.85
                        opacity: 0.6
                    }
                }
            }
        }
    }
}
