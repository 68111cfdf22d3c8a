// The port forwards sheet: the fields and Open with the problem under it, in a section whose
// footer says who can use a forward and how long it lives; then "Open now" with one row per
// forward of the link, only while there are any. Server texts are plain text.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Health
import "SheetStyle.js" as Style

ServerSheetView {
    id: page

    // The ForwardsSheet controller.
    readonly property ForwardsSheetController forwards: sheet

    ScrollView {
        id: scroller
        anchors.fill: parent
        contentWidth: availableWidth

        ColumnLayout {
            objectName: "forwardsList"
            x: 16
            width: scroller.availableWidth - 32
            spacing: 14

            Item { implicitHeight: 2 }

            SheetSection {
                objectName: "openSection"
                footer: "Only this device can use it. It closes when the connection does."

                TextField {
                    id: portField
                    objectName: "portField"
                    Layout.fillWidth: true
                    placeholderText: "Port on the server, for example 5432"
                    inputMethodHints: Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
                    text: page.forwards ? page.forwards.portText : ""
                    onTextEdited: if (page.forwards) page.forwards.portText = text
                }
                TextField {
                    objectName: "hostField"
                    Layout.fillWidth: true
                    placeholderText: "Another machine it can reach (optional)"
                    inputMethodHints: Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
                    text: page.forwards ? page.forwards.hostText : ""
                    onTextEdited: if (page.forwards) page.forwards.hostText = text
                }
                Button {
                    id: openButton
                    objectName: "openButton"
                    text: page.forwards ? page.forwards.openTitle : "Open"
                    enabled: page.forwards ? page.forwards.canOpen : false
                    onClicked: if (page.forwards) page.forwards.open()
                }
                Label {
                    objectName: "forwardProblem"
                    Layout.fillWidth: true
                    visible: page.forwards?.problem !== undefined
                    text: page.forwards?.problem !== undefined ? page.forwards.problem : ""
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    // the callout size
                    font.pointSize: Style.subheadline(Qt.application.font.pointSize)
                    color: Style.red
                }
            }

            SheetSection {
                objectName: "openNowSection"
                header: "Open now"
                visible: rowRepeater.count > 0

                Repeater {
                    id: rowRepeater
                    model: page.forwards ? page.forwards.rows : []
                    delegate: RowLayout {
                        required property var modelData
                        required property int index
                        objectName: "forwardRow" + index
                        Layout.fillWidth: true
                        spacing: 8

                        ColumnLayout {
                            spacing: 2
                            Label {
                                objectName: "forwardAddress"
                                text: modelData.address
                                textFormat: Text.PlainText
                                font.family: "monospace"
                            }
                            Label {
                                objectName: "forwardTarget"
                                text: modelData.target
                                textFormat: Text.PlainText
                                font.pointSize: Style.footnote(Qt.application.font.pointSize)
                                color: palette.placeholderText
                            }
                        }
                        Item { Layout.fillWidth: true }
                        Button {
                            objectName: "copyButton"
                            text: "Copy"
                            flat: true
                            onClicked: if (page.forwards) page.forwards.copy(modelData.localPort)
                        }
                        Button {
                            objectName: "closeButton"
                            text: "Close"
                            flat: true
                            onClicked: if (page.forwards) page.forwards.close(modelData.id)
                        }
                    }
                }
            }
        }
    }
}
