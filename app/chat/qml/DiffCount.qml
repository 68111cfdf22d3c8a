// The added and removed line counts of an edit's diff: "+N" in green, then "−N" (a minus
// sign) in red, each only when not 0.
import QtQuick
import Velmora.Chat

Row {
    id: counts

    property string diff

    readonly property int added: DiffText.added(diff)
    readonly property int removed: DiffText.removed(diff)

    spacing: 4

    Text {
        objectName: "diffAdded"
        anchors.verticalCenter: parent.verticalCenter
        visible: counts.added > 0
        text: "+" + counts.added
        textFormat: Text.PlainText
        color: Styles.green
        font.pointSize: Styles.caption2
        font.weight: Font.DemiBold
    }
    Text {
        objectName: "diffRemoved"
        anchors.verticalCenter: parent.verticalCenter
        visible: counts.removed > 0
        text: "\u2212" + counts.removed
        textFormat: Text.PlainText
        color: Styles.red
        font.pointSize: Styles.caption2
        font.weight: Font.DemiBold
    }
}
