// The Agents page of a server: a row per agent provider once the server's info is known
// (its name, its state there, and "Install", a "Sign in" menu or the ready mark), the
// progress of an install while one runs, and the last install or secret message in red.
// Server texts are plain text.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Chat
import Velmora.Symbols as Symbols
import Velmora.Window

Flickable {
    id: page

    // the HostDetailView
    required property HostDetailViewController host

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
                    RowLayout {
                        id: provider
                        objectName: "providerRow-" + row.modelData.text
                        readonly property string control: row.modelData.control
                        spacing: 10
                        ColumnLayout {
                            Layout.leftMargin: 16
                            Layout.topMargin: 12
                            Layout.bottomMargin: 12
                            spacing: 2
                            Label {
                                objectName: "providerName"
                                text: row.modelData.name
                                textFormat: Text.PlainText
                                font.pointSize: Styles.body
                                font.weight: Font.Medium
                            }
                            Label {
                                objectName: "providerState"
                                text: row.modelData.state
                                textFormat: Text.PlainText
                                font.pointSize: Styles.caption
                                color: Styles.secondaryIn(palette)
                            }
                        }
                        Item { Layout.fillWidth: true }
                        Button {
                            objectName: "installButton"
                            Layout.rightMargin: 16
                            visible: provider.control === "install"
                            text: "Install"
                            enabled: row.modelData.installEnabled
                            onClicked: page.host.providerAction(row.modelData.text, "install")
                        }
                        Button {
                            id: signIn
                            objectName: "signInButton"
                            Layout.rightMargin: 16
                            visible: provider.control === "signIn"
                            text: "Sign in"
                            onClicked: signInMenu.open()

                            Menu {
                                id: signInMenu
                                objectName: "signInMenu"
                                y: signIn.height
                                Repeater {
                                    model: row.modelData.choices
                                    delegate: MenuItem {
                                        required property var modelData
                                        required property int index
                                        objectName: "signInChoice" + index
                                        text: modelData.title
                                        onTriggered: page.host.providerAction(row.modelData.text, modelData.action)
                                    }
                                }
                            }
                        }
                        Symbols.SymbolIcon {
                            objectName: "readyMark"
                            Layout.rightMargin: 16
                            visible: provider.control === "ready"
                            name: "checkmark.circle.fill"
                            color: Styles.green
                            Accessible.role: Accessible.Graphic
                            Accessible.name: "Ready"
                        }
                    }
                }
                Component {
                    id: busyRow
                    RowLayout {
                        objectName: "agentsBusy"
                        spacing: 8
                        Item { Layout.fillWidth: true }
                        BusyIndicator { implicitWidth: 20; implicitHeight: 20; running: true }
                        Label {
                            objectName: "agentsBusyText"
                            text: row.modelData.text
                            textFormat: Text.PlainText
                            font.pointSize: Styles.callout
                        }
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
                        font.pointSize: Styles.callout
                        color: "red"
                    }
                }
            }
        }
    }
}
