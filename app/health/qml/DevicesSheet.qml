// The server's device keys: the rows with their "Remove", a spinner until the first list,
// "Add this device", the paste field with "Add that device", and the last failure in red
// under the sections. Device names and pasted text are plain text.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Health
import Velmora.Symbols as Symbols
import "SheetStyle.js" as Style

ServerSheetView {
    id: page

    // The DevicesSheet controller.
    readonly property DevicesSheetController devices: sheet

    Component.onCompleted: if (devices) devices.appeared()

    ScrollView {
        id: scroller
        anchors.fill: parent
        contentWidth: availableWidth

        ColumnLayout {
            objectName: "devicesList"
            x: 16
            width: scroller.availableWidth - 32
            spacing: 14

            Item { implicitHeight: 2 }

            SheetSection {
                objectName: "devicesSection"
                footer: "Each device has its own key that cannot leave it. Removing a device here stops it signing in with that key. Keys you added to the host yourself are not shown and never touched."

                Repeater {
                    objectName: "deviceRows"
                    model: page.devices?.rows ?? []
                    delegate: RowLayout {
                        id: row
                        required property var modelData
                        objectName: "deviceRow"
                        readonly property string rowId: modelData.id
                        Layout.fillWidth: true
                        spacing: 8

                        Symbols.SymbolIcon {
                            objectName: "deviceIcon"
                            Layout.alignment: Qt.AlignVCenter
                            name: "key.fill"
                            color: row.palette.text
                        }
                        Label {
                            objectName: "deviceName"
                            Layout.alignment: Qt.AlignVCenter
                            Layout.fillWidth: true
                            text: row.modelData.device
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                        }
                        Button {
                            id: removeButton
                            objectName: "removeDevice"
                            Layout.alignment: Qt.AlignVCenter
                            text: "Remove"
                            flat: true
                            enabled: !(page.devices?.working ?? true)
                            contentItem: Label {
                                text: removeButton.text
                                textFormat: Text.PlainText
                                color: Style.red
                                opacity: removeButton.enabled ? 1 : 0.4
                            }
                            onClicked: page.devices?.remove(row.rowId)
                        }
                    }
                }
                Label {
                    objectName: "noDevices"
                    visible: (page.devices?.listed ?? false) && page.devices.rows.length === 0
                    text: "No devices added yet."
                    textFormat: Text.PlainText
                    color: palette.placeholderText
                }
                BusyIndicator {
                    objectName: "devicesLoading"
                    visible: !(page.devices?.listed ?? false) && page.devices?.problem === undefined
                    running: visible
                    Layout.preferredWidth: 24
                    Layout.preferredHeight: 24
                }
            }

            SheetSection {
                objectName: "thisDeviceSection"
                Button {
                    objectName: "addThisDevice"
                    text: "Add this device"
                    enabled: !(page.devices?.working ?? true)
                    onClicked: page.devices?.addThisDevice()
                }
            }

            SheetSection {
                objectName: "anotherDeviceSection"
                header: "Another device"
                footer: "On the other device, open Settings in this app and copy its public key. Only keys made by this app are accepted."

                FontMetrics {
                    id: pasteMetrics
                    font: pasteField.font
                }
                ScrollView {
                    id: pasteScroller
                    objectName: "pasteScroller"
                    Layout.fillWidth: true
                    // grows downwards from 2 to 4 lines, then scrolls
                    readonly property real lines: Math.min(Math.max(pasteField.lineCount, 2), 4)
                    readonly property real wantedHeight: lines * pasteMetrics.lineSpacing + pasteField.topPadding + pasteField.bottomPadding
                    Layout.preferredHeight: wantedHeight
                    contentWidth: availableWidth
                    background: Rectangle {
                        color: pasteScroller.palette.base
                        border.color: pasteField.activeFocus ? pasteScroller.palette.highlight : pasteScroller.palette.mid
                        radius: 3
                    }

                    TextArea {
                        id: pasteField
                        objectName: "pasteField"
                        placeholderText: "Paste the other device's public key"
                        textFormat: TextEdit.PlainText
                        wrapMode: TextEdit.WrapAnywhere
                        font.family: "monospace"
                        font.pointSize: Style.caption(Qt.application.font.pointSize)
                        inputMethodHints: Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
                        selectByMouse: true
                        Component.onCompleted: text = page.devices?.pasted ?? ""
                        onTextChanged: if (page.devices && page.devices.pasted !== text) page.devices.pasted = text
                    }
                }
                Button {
                    objectName: "addPasted"
                    text: "Add that device"
                    enabled: page.devices?.canAddPasted ?? false
                    onClicked: page.devices?.addPasted()
                }
            }

            Label {
                objectName: "devicesProblem"
                Layout.fillWidth: true
                visible: page.devices?.problem !== undefined
                text: page.devices?.problem !== undefined ? page.devices.problem : ""
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pointSize: Style.caption(Qt.application.font.pointSize)
                color: Style.red
            }
            Item { implicitHeight: 8 }
        }
    }

    // the controller empties the field on "Add that device"
    Connections {
        target: page.devices
        function onChanged() {
            if (pasteField.text !== page.devices.pasted)
                pasteField.text = page.devices.pasted
        }
    }
}
