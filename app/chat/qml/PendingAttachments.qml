// The strip of attachments waiting to go with the next message: one chip per entry of
// `pending`, its name as plain text on one line, with a button that takes it out again.
import QtQuick
import QtQuick.Templates as T
import Velmora.Chat
import Velmora.Symbols as Symbols

Flickable {
    id: strip

    // the composer's PendingAttachmentList
    property var pending

    // Takes every entry with this id out of the list; the others keep their order.
    function remove(id) {
        if (pending) pending.remove(id)
    }

    implicitHeight: row.implicitHeight
    contentWidth: row.width
    contentHeight: row.height
    flickableDirection: Flickable.HorizontalFlick
    boundsBehavior: Flickable.StopAtBounds
    clip: true

    Row {
        id: row
        objectName: "attachmentRow"
        leftPadding: 12
        rightPadding: 12
        spacing: 8
        height: Math.max(implicitHeight, strip.height)

        Repeater {
            id: chips
            objectName: "attachmentChips"
            model: strip.pending

            Rectangle {
                id: chip
                required property string attachmentId
                required property string name

                objectName: "attachmentChip"
                anchors.verticalCenter: parent.verticalCenter
                width: parts.implicitWidth + 20
                height: parts.implicitHeight + 12
                radius: height / 2
                antialiasing: true
                color: Styles.withAlpha(Styles.quaternaryIn(palette), 0.6)

                Row {
                    id: parts
                    x: 10
                    y: 6
                    spacing: 6

                    Symbols.SymbolIcon {
                        anchors.verticalCenter: parent.verticalCenter
                        name: "paperclip"
                        size: Styles.caption
                        color: Styles.primaryIn(palette)
                    }
                    Text {
                        objectName: "attachmentName"
                        anchors.verticalCenter: parent.verticalCenter
                        // a line break in a file name shows as a space: one line
                        text: chip.name.replace(/[\r\n\u2028\u2029]/g, " ")
                        textFormat: Text.PlainText
                        font.pointSize: Styles.caption
                        color: Styles.primaryIn(palette)
                        maximumLineCount: 1
                        wrapMode: Text.NoWrap
                        elide: Text.ElideRight
                    }
                    T.AbstractButton {
                        objectName: "removeAttachment"
                        anchors.verticalCenter: parent.verticalCenter
                        implicitWidth: Styles.caption + 2
                        implicitHeight: Styles.caption + 2
                        padding: 0
                        Accessible.role: Accessible.Button
                        Accessible.name: "Remove " + chip.name
                        onClicked: strip.remove(chip.attachmentId)
                        contentItem: Item {
                            Symbols.SymbolIcon {
                                anchors.centerIn: parent
                                name: "xmark.circle.fill"
                                size: Styles.caption
                                color: Styles.secondaryIn(palette)
                            }
                        }
                    }
                }
            }
        }
    }
}
