// One section of a sheet's list: an optional header, its rows, an optional footer (plain
// text, secondary).
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "SheetStyle.js" as Style

ColumnLayout {
    id: section

    property string header
    property string footer
    default property alias rows: rowsHolder.data

    Layout.fillWidth: true
    spacing: 4

    Label {
        objectName: "sectionHeader"
        visible: section.header !== ""
        text: section.header
        textFormat: Text.PlainText
        font.bold: true
        font.pointSize: Style.footnote(Qt.application.font.pointSize)
        color: section.palette.placeholderText
    }
    Frame {
        objectName: "sectionBody"
        Layout.fillWidth: true
        padding: 8
        ColumnLayout {
            id: rowsHolder
            width: parent.width
            spacing: 4
        }
    }
    Label {
        objectName: "sectionFooter"
        Layout.fillWidth: true
        visible: section.footer !== ""
        text: section.footer
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.pointSize: Style.footnote(Qt.application.font.pointSize)
        color: section.palette.placeholderText
    }
}
