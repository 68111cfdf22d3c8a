// The "Updates" section's rows: one status row per entry of the page's updateRows, each
// with its button (bordered prominent or bordered, at the small size). A guarded button
// waits while the page works on something. Placed in a section, the rows join its column.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Health

Repeater {
    id: rows

    // The HealthSheet controller.
    property HealthSheetController health

    model: health ? health.updateRows : []

    StatusRow {
        id: row
        required property var modelData
        required property int index
        objectName: "updateRow"
        Layout.fillWidth: true
        symbol: modelData.symbol
        tint: modelData.tint
        title: modelData.title
        detail: modelData.detail

        Button {
            id: button
            objectName: "updateButton"
            visible: row.modelData.label !== ""
            text: row.modelData.label
            readonly property bool prominent: row.modelData.prominent
            // the small control size
            font.pointSize: Qt.application.font.pointSize * 0.9
            topPadding: 3
            bottomPadding: 3
            leftPadding: 10
            rightPadding: 10
            flat: false
            highlighted: prominent
            enabled: !row.modelData.guarded || rows.health?.working === undefined
            onClicked: rows.health?.updateAction(row.index)
        }
    }
}
