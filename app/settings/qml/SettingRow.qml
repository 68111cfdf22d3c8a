// A labelled row: the title on the left, its control or value on the right.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

RowLayout {
    id: row

    property string title: ""
    default property alias trailing: trailingHolder.data

    Layout.fillWidth: true
    spacing: 12

    Label {
        objectName: "rowTitle"
        text: row.title
        textFormat: Text.PlainText
        Layout.fillWidth: true
    }
    RowLayout {
        id: trailingHolder
        spacing: 6
    }
}
