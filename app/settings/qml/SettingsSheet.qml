// The "Settings" sheet: a title bar with "Done" over the eight sections in order. The frame
// holds only the headers and footers; each section's rows are a component of their own.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Settings

Page {
    id: sheet

    required property SettingsView view

    // The smallest size the sheet may be shown at.
    readonly property int minimumWidth: 460
    readonly property int minimumHeight: 440

    // "Done" (or the view's own close): the presenter closes the sheet.
    signal closed()

    implicitWidth: 520
    implicitHeight: 640
    title: "Settings"

    function shown() {
        view.loadKey()
    }

    // Each time the sheet is shown.
    Component.onCompleted: if (visible) shown()
    onVisibleChanged: if (visible) shown()
    // Any other way the sheet goes away: late answers change nothing.
    Component.onDestruction: if (view) view.done()

    Connections {
        target: sheet.view
        function onClosed() { sheet.closed() }
    }

    header: ToolBar {
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 12
            anchors.rightMargin: 6
            Label {
                objectName: "sheetTitle"
                text: sheet.title
                textFormat: Text.PlainText
                font.bold: true
                Layout.fillWidth: true
            }
            ToolButton {
                objectName: "doneButton"
                text: "Done"
                onClicked: sheet.view.done()
            }
        }
    }

    ScrollView {
        id: scroller
        anchors.fill: parent
        contentWidth: availableWidth

        ColumnLayout {
            objectName: "sections"
            width: scroller.availableWidth - 32
            x: 16
            spacing: 12

            Item { implicitHeight: 4 }
            SettingsSection {
                objectName: "alertsSection"
                footer: sheet.view.alertsFooter
                AlertsRows { view: sheet.view }
            }
            SettingsSection {
                objectName: "chatTextSection"
                header: "Chat text"
                ChatTextRows { view: sheet.view }
            }
            SettingsSection {
                objectName: "terminalTextSection"
                header: "Terminal text"
                TerminalTextRows { view: sheet.view }
            }
            SettingsSection {
                objectName: "securitySection"
                header: "Security"
                footer: sheet.view.securityFooter
                SecurityRows { view: sheet.view }
            }
            SettingsSection {
                objectName: "deviceKeySection"
                header: "This device's key"
                footer: sheet.view.keyFooter
                DeviceKeyRows { view: sheet.view }
            }
            SettingsSection {
                objectName: "tailnetSection"
                header: "Built-in tailnet"
                footer: "Reach your Tailscale hosts without the Tailscale app. Runs inside this app only. Not needed if Tailscale is already on for this device."
                TailnetRows { view: sheet.view }
            }
            SettingsSection {
                objectName: "syncSection"
                header: sheet.view.syncHeader
                footer: sheet.view.syncFooter
                SyncRows { view: sheet.view }
            }
            SettingsSection {
                objectName: "aboutSection"
                header: "About"
                AboutRows { view: sheet.view }
            }
        }
    }
}
