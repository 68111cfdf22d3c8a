// The page of one server: its name and where its link stands, the sessions it offers
// ("Shell", its projects, its chats), and over them the panel of a first connection or of
// a failed one. Choosing a row opens that session in the window. Server texts are plain.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

Rectangle {
    id: hostView

    required property QtObject page
    required property QtObject root

    color: palette.window

    Component.onCompleted: page.shown()

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        ToolBar {
            Layout.fillWidth: true
            RowLayout {
                anchors.fill: parent
                ToolButton {
                    objectName: "sidebarToggle"
                    icon.name: "view-list-symbolic"
                    text: "Servers"
                    display: AbstractButton.IconOnly
                    checkable: true
                    checked: hostView.root.sidebarShown
                    onToggled: hostView.root.sidebarShown = checked
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 0
                    Label {
                        objectName: "hostName"
                        Layout.fillWidth: true
                        text: hostView.page.name
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        font.bold: true
                    }
                    Label {
                        objectName: "linkState"
                        text: hostView.page.stateText
                        textFormat: Text.PlainText
                        opacity: 0.7
                    }
                }
            }
        }

        ListView {
            objectName: "sessionRows"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            model: hostView.page.rows
            delegate: ItemDelegate {
                id: row
                required property var modelData
                required property int index
                objectName: "sessionRow" + index
                width: ListView.view.width
                onClicked: hostView.page.choose(index)
                contentItem: ColumnLayout {
                    spacing: 2
                    Label {
                        Layout.fillWidth: true
                        text: row.modelData.title
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                    }
                    Label {
                        Layout.fillWidth: true
                        visible: text !== ""
                        text: row.modelData.detail
                        textFormat: Text.PlainText
                        elide: Text.ElideMiddle
                        opacity: 0.7
                    }
                }
            }
        }
    }

    // The panel of a server seen for the first time, or of a failed connection.
    Pane {
        id: panel
        objectName: "connectionPanel"
        anchors.centerIn: parent
        width: Math.min(380, hostView.width - 24)
        padding: 20
        visible: hostView.page.state === "confirmHostKey" || hostView.page.state === "failed"
        background: Rectangle {
            radius: 14
            color: palette.base
            border.color: palette.mid
        }

        ColumnLayout {
            width: parent.width
            spacing: 12

            Label {
                objectName: "panelTitle"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: hostView.page.state === "failed" ? "Could not connect" : "First connection"
                textFormat: Text.PlainText
                font.bold: true
            }
            Label {
                objectName: "panelText"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: hostView.page.state === "failed" ? hostView.page.message
                                                       : "Confirm this is your host. Nothing has been sent to it yet."
                textFormat: Text.PlainText
            }
            TextEdit {
                objectName: "hostKey"
                Layout.fillWidth: true
                visible: hostView.page.state === "confirmHostKey"
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WrapAnywhere
                readOnly: true
                selectByMouse: true
                text: hostView.page.keyText
                textFormat: TextEdit.PlainText
                font.family: "monospace"
                font.pointSize: Qt.application.font.pointSize * 0.85
                color: palette.text
            }
            Button {
                objectName: "panelButton"
                Layout.alignment: Qt.AlignHCenter
                highlighted: true
                text: hostView.page.state === "failed" ? "Try again" : "Trust and connect"
                onClicked: hostView.page.state === "failed" ? hostView.page.tryAgain() : hostView.page.trust()
            }
        }
    }
}
