// One changed file of the git changes sheet: its badge, a capsule in the badge's colour at
// 20 %, then its path in the monospaced callout font on one line, shortened in the middle,
// and for a new binary file the note that a commit leaves it out. Choosing the row calls
// chosen(). The path is plain text.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "SheetStyle.js" as Style

ItemDelegate {
    id: row

    // One entry of the sheet's files: path, status, badge, tint.
    required property var file

    signal chosen()

    readonly property color badgeColor: Style.color(row.file.tint, row.palette)

    onClicked: chosen()

    contentItem: RowLayout {
        spacing: 10

        Label {
            id: badge
            objectName: "changeBadge"
            Layout.alignment: Qt.AlignVCenter
            text: row.file.badge
            textFormat: Text.PlainText
            font.pointSize: Style.caption2(Qt.application.font.pointSize)
            font.bold: true
            leftPadding: 6
            rightPadding: 6
            topPadding: 2
            bottomPadding: 2
            background: Rectangle {
                objectName: "badgeCapsule"
                radius: height / 2
                color: Qt.rgba(row.badgeColor.r, row.badgeColor.g, row.badgeColor.b, 0.2)
            }
        }
        Label {
            objectName: "changePath"
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
            text: row.file.path
            textFormat: Text.PlainText
            font.family: Style.monospace
            font.pointSize: Style.callout(Qt.application.font.pointSize)
            wrapMode: Text.NoWrap
            maximumLineCount: 1
            elide: Text.ElideMiddle
        }
        Label {
            objectName: "changeLeftOut"
            Layout.alignment: Qt.AlignVCenter
            visible: row.file.leftOut ?? false
            text: "binary, left out"
            textFormat: Text.PlainText
            font.pointSize: Style.caption(Qt.application.font.pointSize)
            color: row.palette.placeholderText
        }
    }
}
