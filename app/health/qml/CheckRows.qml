// The "Security" or "Server" section's rows: one status row per check the page lists for
// it, with "Fix", the "Check" menu ("It was me", "Ask Claude") or "Ask Claude" (bordered, at
// the small size). "Fix" and "Check" wait while the page works on something; "Ask Claude"
// never does. Placed in a section, the rows join its column. Check texts are plain text.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Health

Repeater {
    id: rows

    // The HealthSheet controller.
    property HealthSheetController health
    // The section: its rows are the server checks when true.
    property bool server: false

    model: health ? (server ? health.serverRows : health.securityRows) : []

    StatusRow {
        id: row
        required property var modelData
        objectName: "checkRow"
        Layout.fillWidth: true
        symbol: modelData.symbol
        tint: modelData.tint
        title: modelData.title
        detail: modelData.detail

        readonly property bool waits: row.modelData.guarded && rows.health?.working !== undefined

        // "Fix" and "Ask Claude"
        Button {
            objectName: "checkButton"
            visible: row.modelData.action === "fix" || row.modelData.action === "ask"
            text: row.modelData.label
            font.pointSize: Qt.application.font.pointSize * 0.9
            topPadding: 3
            bottomPadding: 3
            leftPadding: 10
            rightPadding: 10
            flat: false
            enabled: !row.waits
            onClicked: rows.health?.checkAction(row.modelData.check, text)
        }
        // "Check": a bordered small button at its natural size that opens the menu below it
        Button {
            id: menuButton
            objectName: "checkMenuButton"
            visible: row.modelData.action === "menu"
            text: row.modelData.label
            font.pointSize: Qt.application.font.pointSize * 0.9
            topPadding: 3
            bottomPadding: 3
            leftPadding: 10
            rightPadding: 10
            flat: false
            enabled: !row.waits
            onClicked: checkMenu.popup(menuButton, 0, menuButton.height)
            // a fix that starts elsewhere takes the open menu with the button
            onEnabledChanged: if (!enabled) checkMenu.close()

            Menu {
                id: checkMenu
                objectName: "checkMenu"
                MenuItem {
                    objectName: "checkItMe"
                    text: "It was me"
                    onTriggered: rows.health?.checkAction(row.modelData.check, text)
                }
                MenuItem {
                    objectName: "checkAskClaude"
                    text: "Ask Claude"
                    onTriggered: rows.health?.checkAction(row.modelData.check, text)
                }
            }
        }
    }
}
