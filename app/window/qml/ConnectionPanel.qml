// The panel over the server page while its link is stopped, in one frame for every case: a
// centred stack 12 apart, 20 of padding, at most 380 wide, on the window's background (opaque:
// the page's tiles behind must not show through its text), rounded 14, with the standard
// margin around it. It binds to its ConnectionPanel;
// keys, fingerprints and messages are plain text.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Symbols as Symbols
import Velmora.Window

Pane {
    id: frame
    objectName: "connectionPanel"

    required property ConnectionPanelController panel
    // the room the panel may take, before its own margin
    property real room: parent ? parent.width : 380

    readonly property real margin: 16
    readonly property real calloutSize: Qt.application.font.pointSize * 0.95
    readonly property real captionSize: Qt.application.font.pointSize * 0.85

    visible: panel !== null && panel.kind !== ""
    width: Math.min(380, Math.max(0, room - 2 * margin))
    padding: 20
    background: Rectangle {
        objectName: "connectionPanelBackground"
        radius: 14
        color: Qt.rgba(frame.palette.window.r, frame.palette.window.g, frame.palette.window.b, 1)
        border.color: Qt.rgba(frame.palette.mid.r, frame.palette.mid.g, frame.palette.mid.b, 0.5)
    }

    ColumnLayout {
        width: parent.width
        spacing: 12

        RowLayout {
            Layout.alignment: Qt.AlignHCenter
            visible: frame.panel !== null && frame.panel.title !== ""
            spacing: 6
            Symbols.SymbolIcon {
                objectName: "panelSymbol"
                visible: frame.panel !== null && frame.panel.symbol !== ""
                name: frame.panel ? frame.panel.symbol : ""
                color: "red"
            }
            Label {
                objectName: "panelTitle"
                horizontalAlignment: Text.AlignHCenter
                text: frame.panel ? frame.panel.title : ""
                textFormat: Text.PlainText
                font.bold: true
                color: frame.panel !== null && frame.panel.kind === "hostKeyChanged" ? "red" : frame.palette.windowText
            }
        }
        Label {
            objectName: "panelText"
            Layout.fillWidth: true
            visible: text !== ""
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: frame.panel ? frame.panel.text : ""
            textFormat: Text.PlainText
            font.pointSize: frame.calloutSize
        }
        TextEdit {
            objectName: "hostKey"
            Layout.fillWidth: true
            visible: text !== ""
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WrapAnywhere
            readOnly: true
            selectByMouse: true
            text: frame.panel ? frame.panel.keyText : ""
            textFormat: TextEdit.PlainText
            font.family: "monospace"
            font.pointSize: frame.captionSize
            color: frame.palette.text
        }
        Button {
            objectName: "panelButton"
            Layout.alignment: Qt.AlignHCenter
            visible: text !== ""
            highlighted: true
            text: frame.panel ? frame.panel.buttonText : ""
            onClicked: frame.panel.act()
        }
        Loader {
            id: cardSlot
            objectName: "signInCardSlot"
            Layout.fillWidth: true
            visible: active
            // the card the view shows; kept while the panel lets go of it, so that the
            // view never sees it empty before it goes
            property SignInRefusedCardController heldCard: null
            readonly property SignInRefusedCardController liveCard: frame.panel !== null ? frame.panel.card : null
            onLiveCardChanged: if (liveCard !== null) heldCard = liveCard
            Component.onCompleted: heldCard = liveCard
            active: liveCard !== null && heldCard === liveCard
            sourceComponent: SignInRefusedCard {
                card: cardSlot.heldCard
            }
        }
    }
}
