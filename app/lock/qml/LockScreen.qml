// The cover over the window while the app is locked. It asks for the password as soon as it
// is shown; "Unlock" asks again after a refusal or a cancel.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Lock

Rectangle {
    id: screen

    required property AppLock lock

    color: palette.window

    // nothing under the cover takes a click, a wheel turn or a key
    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
        hoverEnabled: true
        onWheel: (wheel) => { wheel.accepted = true }
    }

    ColumnLayout {
        anchors.centerIn: parent
        spacing: 16

        // the bundled lock picture
        ToolButton {
            objectName: "lockIcon"
            Layout.alignment: Qt.AlignHCenter
            display: AbstractButton.IconOnly
            focusPolicy: Qt.NoFocus
            hoverEnabled: false
            background: null
            icon.source: "qrc:/velmora/lock/lock.png"
            icon.width: 40
            icon.height: 40
            icon.color: palette.placeholderText
        }

        Label {
            objectName: "titleLabel"
            Layout.alignment: Qt.AlignHCenter
            text: "Velmora"
            textFormat: Text.PlainText
            font.pointSize: Qt.application.font.pointSize * 1.6
            font.weight: Font.DemiBold
        }

        Button {
            objectName: "unlockButton"
            Layout.alignment: Qt.AlignHCenter
            text: "Unlock"
            highlighted: true
            onClicked: screen.lock.unlock()
        }
    }

    onVisibleChanged: if (visible) lock.unlock()
    Component.onCompleted: if (visible) lock.unlock()
}
