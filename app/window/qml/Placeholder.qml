// An empty column: a theme icon over a title.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

Item {
    id: placeholder

    property string title
    property string iconName

    ColumnLayout {
        anchors.centerIn: parent
        spacing: 10

        ToolButton {
            Layout.alignment: Qt.AlignHCenter
            display: AbstractButton.IconOnly
            focusPolicy: Qt.NoFocus
            hoverEnabled: false
            background: null
            icon.name: placeholder.iconName
            icon.width: 40
            icon.height: 40
            icon.color: palette.placeholderText
        }
        Label {
            objectName: "placeholderTitle"
            Layout.alignment: Qt.AlignHCenter
            text: placeholder.title
            textFormat: Text.PlainText
            font.pointSize: Qt.application.font.pointSize * 1.3
            color: palette.placeholderText
        }
    }
}
