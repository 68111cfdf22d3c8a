// One section of the settings sheet: an optional header over its rows, an optional footer
// under them. The rows come from the section's own component.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

ColumnLayout {
    id: section

    property string header: ""
    property string footer: ""
    default property alias content: rowsHolder.data

    Layout.fillWidth: true
    spacing: 6

    Label {
        objectName: "sectionHeader"
        text: section.header
        textFormat: Text.PlainText
        visible: text !== ""
        font.bold: true
    }
    Pane {
        Layout.fillWidth: true
        padding: 10
        background: Rectangle {
            radius: 8
            color: section.palette.base
            border.color: section.palette.mid
        }
        ColumnLayout {
            id: rowsHolder
            anchors.left: parent.left
            anchors.right: parent.right
            spacing: 8
        }
    }
    Label {
        objectName: "sectionFooter"
        Layout.fillWidth: true
        Layout.bottomMargin: 8
        text: section.footer
        textFormat: Text.PlainText
        visible: text !== ""
        wrapMode: Text.Wrap
        color: section.palette.placeholderText
        font.pointSize: Qt.application.font.pointSize * 0.85
    }
}
