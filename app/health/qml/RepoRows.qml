// The "GitHub projects" section's content: "Checking GitHub" beside a small spinner until
// the first survey answers, or the survey's problem; once listed (a later failed survey
// keeps the list) "No GitHub projects on this server.", or the bulk buttons and one status
// row per project, its name over its Dependabot state, with a small spinner while it is
// being turned on, "Ask Claude" or "Turn on" (bordered, at the small size). "Turn on" and
// the bulk buttons wait while the page works on something; "Ask Claude" never does.
// Placed in a section, the content joins its column. Server texts are plain text.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Health

ColumnLayout {
    id: section

    // The HealthSheet controller.
    property HealthSheetController health

    readonly property bool listed: health?.hasRepos ?? false
    readonly property bool idle: health?.working === undefined

    Layout.fillWidth: true
    spacing: 4

    RowLayout {
        objectName: "repoChecking"
        visible: !section.listed && section.health?.repoProblem === undefined
        spacing: 10
        BusyIndicator {
            objectName: "repoCheckingSpinner"
            running: parent.visible
            Layout.preferredWidth: 16
            Layout.preferredHeight: 16
            Layout.alignment: Qt.AlignVCenter
        }
        Label {
            objectName: "repoCheckingText"
            Layout.alignment: Qt.AlignVCenter
            text: "Checking GitHub"
            textFormat: Text.PlainText
            color: palette.placeholderText
        }
    }
    Label {
        objectName: "repoProblem"
        Layout.fillWidth: true
        visible: !section.listed && section.health?.repoProblem !== undefined
        text: visible ? section.health.repoProblem : ""
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: palette.placeholderText
    }
    Label {
        objectName: "noRepos"
        Layout.fillWidth: true
        visible: section.listed && rows.count === 0
        text: "No GitHub projects on this server."
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: palette.placeholderText
    }
    Button {
        objectName: "turnOnAll"
        visible: section.listed && section.health.turnOnAllLabel !== ""
        text: section.health?.turnOnAllLabel ?? ""
        enabled: section.idle
        onClicked: section.health?.turnOnAll()
    }
    Button {
        objectName: "fixAll"
        visible: section.listed && section.health.fixAllLabel !== ""
        text: section.health?.fixAllLabel ?? ""
        enabled: section.idle
        onClicked: section.health?.fixAllAlerts()
    }
    Repeater {
        id: rows
        model: section.listed ? section.health.repoRows : []

        StatusRow {
            id: row
            required property var modelData
            required property int index
            objectName: "repoRow"
            Layout.fillWidth: true
            symbol: modelData.symbol
            tint: modelData.tint
            title: modelData.name
            detail: modelData.detail

            BusyIndicator {
                objectName: "repoRowSpinner"
                visible: row.modelData.action === "working"
                running: visible
                width: 20
                height: 20
            }
            Button {
                objectName: "repoButton"
                visible: row.modelData.action === "ask" || row.modelData.action === "turnOn"
                text: row.modelData.label
                // the small control size
                font.pointSize: Qt.application.font.pointSize * 0.9
                topPadding: 3
                bottomPadding: 3
                leftPadding: 10
                rightPadding: 10
                flat: false
                enabled: !row.modelData.guarded || section.idle
                onClicked: section.health?.repoAction(row.index)
            }
        }
    }
}
