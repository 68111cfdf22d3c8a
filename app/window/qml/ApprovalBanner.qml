// One access request of another device at the foot of the sidebar: who asks for which
// server, the last approval's failure, and Approve and Ignore. It keeps no state: the
// banner's record comes from the window's DeviceApprovals.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

Pane {
    id: banner

    // "title", "detail", "problem", "working"
    required property var request

    signal approve()
    signal ignore()

    padding: 10
    background: Rectangle {
        radius: 10
        color: Qt.rgba(banner.palette.windowText.r, banner.palette.windowText.g, banner.palette.windowText.b, 0.08)
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 6

        Label {
            objectName: "bannerTitle"
            Layout.fillWidth: true
            text: banner.request.title
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.bold: true
            font.pixelSize: 13
        }
        Label {
            objectName: "bannerDetail"
            Layout.fillWidth: true
            text: banner.request.detail
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font.pixelSize: 11
            opacity: 0.7
        }
        Label {
            objectName: "bannerProblem"
            Layout.fillWidth: true
            visible: text !== ""
            text: banner.request.problem
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 11
            color: "orange"
        }
        RowLayout {
            Button {
                objectName: "approveButton"
                text: "Approve"
                highlighted: true
                enabled: !banner.request.working
                onClicked: banner.approve()
            }
            Button {
                objectName: "ignoreButton"
                text: "Ignore"
                enabled: !banner.request.working
                onClicked: banner.ignore()
            }
            BusyIndicator {
                objectName: "approvingIndicator"
                visible: banner.request.working
                running: visible
                implicitWidth: 20
                implicitHeight: 20
            }
        }
    }
}
