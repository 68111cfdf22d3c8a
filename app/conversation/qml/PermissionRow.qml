// The agent asks before using a tool: Allow and Deny while the request waits, then the
// recorded decision on a lighter tint.
import QtQuick
import QtQuick.Controls
import Velmora.Chat
import Velmora.Symbols as Symbols

Rectangle {
    id: request

    // the ChatRow
    required property Item row
    readonly property var item: row.item
    readonly property string decision: item.decision
    readonly property bool allowed: decision === "allowed"
    readonly property bool pending: !allowed && decision !== "denied"

    implicitWidth: stack.implicitWidth + 24
    implicitHeight: stack.implicitHeight + 24
    radius: 12
    antialiasing: true
    color: Styles.withAlpha(Styles.orange, pending ? 0.14 : 0.06)

    Column {
        id: stack
        x: 12
        y: 12
        width: request.width - 24
        spacing: 10

        Row {
            spacing: 6
            Symbols.SymbolIcon {
                anchors.verticalCenter: parent.verticalCenter
                name: "hand.raised.fill"
                size: Math.max(1, question.fontInfo.pixelSize)
                color: Styles.primaryIn(palette)
            }
            Text {
                id: question
                objectName: "permissionTitle"
                anchors.verticalCenter: parent.verticalCenter
                width: Math.min(implicitWidth, stack.width - 6 - question.fontInfo.pixelSize)
                text: "Allow " + request.item.tool + "?"
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: request.row.fonts.text(Styles.callout, Font.DemiBold)
                color: Styles.primaryIn(palette)
            }
        }
        TextEdit {
            objectName: "permissionSummary"
            visible: request.item.summary !== ""
            width: stack.width
            text: request.item.summary
            textFormat: TextEdit.PlainText
            wrapMode: TextEdit.Wrap
            readOnly: true
            selectByMouse: true
            font: request.row.fonts.mono(Styles.callout)
            color: Styles.primaryIn(palette)
            selectionColor: Styles.accent
        }
        Row {
            visible: request.pending
            spacing: 8
            Button {
                objectName: "allowButton"
                text: "Allow"
                highlighted: true
                onClicked: request.row.decide(true)
            }
            Button {
                objectName: "denyButton"
                text: "Deny"
                palette.buttonText: Styles.red
                onClicked: request.row.decide(false)
            }
        }
        RowLabel {
            objectName: "permissionDecision"
            visible: !request.pending
            symbol: request.allowed ? "checkmark" : "xmark"
            text: request.allowed ? "Allowed" : "Denied"
            font: request.row.fonts.text(Styles.caption)
            color: Styles.secondaryIn(palette)
        }
    }
}
