// The Agents page of a server: a row per agent provider once the server's info is known,
// the progress of an install while one runs, and the last install or secret message in red.
// Server texts are plain text.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

Flickable {
    id: page

    // the HostDetailView
    required property QtObject host

    objectName: "agentsPage"
    clip: true
    contentHeight: column.implicitHeight + 24

    ColumnLayout {
        id: column
        x: 8
        y: 12
        width: page.width - 16
        spacing: 12
        Repeater {
            model: page.host.projectsPage.agentsRows
            delegate: Loader {
                id: row
                required property var modelData
                required property int index
                objectName: "agentsRow" + index
                readonly property string kind: modelData.kind
                Layout.fillWidth: true
                sourceComponent: kind === "provider" ? providerRow : kind === "busy" ? busyRow : messageRow

                Component {
                    id: providerRow
                    Label {
                        objectName: "providerRow-" + row.modelData.text
                        padding: 16
                        text: row.modelData.name
                        textFormat: Text.PlainText
                        font.weight: Font.DemiBold
                    }
                }
                Component {
                    id: busyRow
                    RowLayout {
                        objectName: "agentsBusy"
                        spacing: 8
                        Item { Layout.fillWidth: true }
                        BusyIndicator { implicitWidth: 20; implicitHeight: 20; running: true }
                        Label { text: row.modelData.text; textFormat: Text.PlainText }
                        Item { Layout.fillWidth: true }
                    }
                }
                Component {
                    id: messageRow
                    Label {
                        objectName: "agentsMessage"
                        wrapMode: Text.Wrap
                        text: row.modelData.text
                        textFormat: Text.PlainText
                        color: "red"
                    }
                }
            }
        }
    }
}
