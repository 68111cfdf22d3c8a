// The card of a server that refused this device, inside the connection panel's frame: the
// main section by the password offer (after a failed password sign-in, the password row
// again), the note in orange, "Other ways in" (collapsed at first) and "Try again". The password row is made in one place at most. It binds to its
// SignInRefusedCard; the key line and the note are plain text.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Window

ColumnLayout {
    id: cardView
    objectName: "signInCard"

    required property SignInRefusedCardController card
    // "Other ways in" is open; view state, collapsed when the card is first shown
    property bool expanded: false

    readonly property real calloutSize: Qt.application.font.pointSize * 0.95
    readonly property real captionSize: Qt.application.font.pointSize * 0.85
    readonly property real caption2Size: Qt.application.font.pointSize * 0.75

    spacing: 12

    Component.onCompleted: card.appeared()
    Component.onDestruction: if (card) card.disappeared()

    // ---- 1. the main section
    Label {
        objectName: "cardHeadline"
        Layout.fillWidth: true
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        text: cardView.card.headline
        textFormat: Text.PlainText
        font.bold: true
    }
    Loader {
        objectName: "mainPasswordSlot"
        Layout.fillWidth: true
        visible: active
        active: cardView.card.passwordPlace === "main"
        sourceComponent: passwordRow
    }
    Label {
        objectName: "mainPasswordHint"
        Layout.fillWidth: true
        visible: cardView.card.passwordOffer === "true" || cardView.card.passwordFailed
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        text: "Used once to let this device in for good. It is not saved."
        textFormat: Text.PlainText
        font.pointSize: cardView.captionSize
        opacity: 0.7
    }
    RowLayout {
        objectName: "approvalRow"
        Layout.fillWidth: true
        visible: cardView.card.passwordOffer !== "true" && !cardView.card.passwordFailed
        spacing: 8
        BusyIndicator {
            objectName: "approvalSpinner"
            running: parent.visible
            implicitWidth: 20
            implicitHeight: 20
        }
        Label {
            objectName: "approvalText"
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
            wrapMode: Text.Wrap
            text: cardView.card.approveElsewhere
            textFormat: Text.PlainText
            font.pointSize: cardView.calloutSize
        }
    }

    // ---- 2. the note
    Label {
        objectName: "cardNote"
        Layout.fillWidth: true
        visible: cardView.card.hasNote
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        text: cardView.card.note
        textFormat: Text.PlainText
        font.pointSize: cardView.calloutSize
        color: "orange"
    }

    // ---- 3. "Other ways in"
    ToolButton {
        id: disclosure
        objectName: "otherWays"
        text: "Other ways in"
        onClicked: cardView.expanded = !cardView.expanded
        contentItem: RowLayout {
            spacing: 4
            Label {
                text: cardView.expanded ? "\u25BE" : "\u25B8"
                textFormat: Text.PlainText
            }
            Label {
                text: disclosure.text
                textFormat: Text.PlainText
            }
        }
    }
    ColumnLayout {
        objectName: "otherWaysContent"
        Layout.fillWidth: true
        Layout.topMargin: 6
        visible: cardView.expanded
        spacing: 10

        Loader {
            objectName: "otherPasswordSlot"
            Layout.fillWidth: true
            visible: active
            active: cardView.card.passwordPlace === "other"
            sourceComponent: passwordRow
        }
        Label {
            objectName: "otherPasswordHint"
            Layout.fillWidth: true
            visible: cardView.card.passwordPlace === "other"
            wrapMode: Text.Wrap
            text: "Used once to let this device in. It is not saved."
            textFormat: Text.PlainText
            font.pointSize: cardView.captionSize
            opacity: 0.7
        }
        Label {
            objectName: "otherApprovalText"
            Layout.fillWidth: true
            visible: cardView.card.passwordOffer === "true" || cardView.card.passwordFailed
            wrapMode: Text.Wrap
            text: cardView.card.orApproveElsewhere
            textFormat: Text.PlainText
            font.pointSize: cardView.calloutSize
        }

        Button {
            objectName: "copySetupLine"
            visible: cardView.card.keyLine !== ""
            text: cardView.card.copyLabel
            onClicked: cardView.card.copySetupLine()
        }
        Label {
            objectName: "copyHint"
            Layout.fillWidth: true
            visible: cardView.card.keyLine !== ""
            wrapMode: Text.Wrap
            text: "Paste it into any terminal that is already signed in to this server."
            textFormat: Text.PlainText
            font.pointSize: cardView.captionSize
            opacity: 0.7
        }
        Button {
            objectName: "showKey"
            visible: cardView.card.keyLine !== ""
            text: cardView.card.keyLabel
            onClicked: cardView.card.toggleShown()
        }
        TextEdit {
            objectName: "keyLine"
            Layout.fillWidth: true
            visible: cardView.card.keyLine !== "" && cardView.card.shown
            wrapMode: Text.WrapAnywhere
            readOnly: true
            selectByMouse: true
            text: cardView.card.keyLine
            textFormat: TextEdit.PlainText
            font.family: "monospace"
            font.pointSize: cardView.caption2Size
            color: cardView.palette.text
        }
        Label {
            objectName: "keyHint"
            Layout.fillWidth: true
            visible: cardView.card.keyLine !== "" && cardView.card.shown
            wrapMode: Text.Wrap
            text: "This is the public half. It is safe to share."
            textFormat: Text.PlainText
            font.pointSize: cardView.captionSize
            opacity: 0.7
        }

        Button {
            objectName: "useTailscale"
            visible: cardView.card.tailscaleOffered
            text: "Use Tailscale SSH on port 22"
            onClicked: cardView.card.useTailscale()
        }
    }

    // ---- 4. "Try again"
    Button {
        objectName: "cardTryAgain"
        Layout.alignment: Qt.AlignHCenter
        highlighted: true
        text: "Try again"
        onClicked: cardView.card.tryAgain()
    }

    // The password row: the field and "Sign in once" side by side. Return in the field does
    // nothing; the field empties as the sign-in starts.
    Component {
        id: passwordRow
        RowLayout {
            TextField {
                objectName: "passwordField"
                Layout.fillWidth: true
                echoMode: TextInput.Password
                placeholderText: "Server password"
                text: cardView.card.password
                onTextEdited: cardView.card.password = text
            }
            Button {
                objectName: "signInOnce"
                text: "Sign in once"
                enabled: cardView.card.canSignIn
                onClicked: cardView.card.signInOnce()
            }
        }
    }
}
