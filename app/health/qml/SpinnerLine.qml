// A progress spinner and, 10 to its right, a text, centred vertically. Plain text.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

RowLayout {
    id: line

    property string text

    spacing: 10

    BusyIndicator {
        objectName: "spinner"
        running: line.visible
        Layout.preferredWidth: 24
        Layout.preferredHeight: 24
        Layout.alignment: Qt.AlignVCenter
    }
    Label {
        objectName: "spinnerText"
        Layout.alignment: Qt.AlignVCenter
        text: line.text
        textFormat: Text.PlainText
    }
}
