// The health page: the note of a failed action, then the progress line or the problem until
// the first health status, then the summary and the sections, and the developer tools row.
// "Check again" sits at the cancelling place, "Done" at the confirming one. The sections'
// rows are their own components inside the slots below. Server texts are plain text.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Health
import Velmora.Symbols as Symbols
import "SheetStyle.js" as Style

ServerSheetView {
    id: page

    // The HealthSheet controller.
    readonly property HealthSheetController health: sheet

    // each opening loads, with fresh data only when the link says it may be stale
    Component.onCompleted: if (health) health.appeared()

    leadingItems: ToolButton {
        id: checkAgain
        objectName: "checkAgain"
        text: "Check again"
        readonly property string symbol: "arrow.clockwise"
        enabled: page.health?.working === undefined
        contentItem: RowLayout {
            spacing: 4
            Symbols.SymbolIcon { name: checkAgain.symbol; color: checkAgain.palette.buttonText }
            Label { text: checkAgain.text; textFormat: Text.PlainText; enabled: checkAgain.enabled }
        }
        onClicked: page.health?.checkAgain()
    }

    ScrollView {
        id: scroller
        anchors.fill: parent
        contentWidth: availableWidth

        ColumnLayout {
            objectName: "healthList"
            x: 16
            width: scroller.availableWidth - 32
            spacing: 14

            Item { implicitHeight: 2 }

            SheetSection {
                objectName: "problemNoteSection"
                visible: page.health?.problemNote !== undefined
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 8
                    Symbols.SymbolIcon {
                        objectName: "problemNoteIcon"
                        name: "exclamationmark.triangle.fill"
                        color: Style.orange
                    }
                    Label {
                        objectName: "problemNote"
                        Layout.fillWidth: true
                        text: page.health?.problemNote !== undefined ? page.health?.problemNote : ""
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        color: Style.orange
                    }
                }
            }

            Label {
                objectName: "healthProblem"
                Layout.fillWidth: true
                visible: !page.health?.hasStatus && page.health?.problem !== undefined
                text: page.health?.problem !== undefined ? page.health?.problem : ""
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: Style.red
            }
            SpinnerLine {
                objectName: "checking"
                visible: !page.health?.hasStatus && page.health?.problem === undefined
                text: "Checking this server"
            }

            ColumnLayout {
                objectName: "healthSections"
                Layout.fillWidth: true
                visible: page.health?.hasStatus ?? false
                spacing: 14

                SheetSection {
                    objectName: "summarySection"
                    RowLayout {
                        objectName: "summaryRow"
                        Layout.fillWidth: true
                        Layout.topMargin: 6
                        Layout.bottomMargin: 6
                        spacing: 14
                        readonly property bool good: (page.health?.attention.length ?? 0) === 0
                        Symbols.SymbolIcon {
                            objectName: "summaryIcon"
                            Layout.alignment: Qt.AlignVCenter
                            size: Style.summarySymbol
                            name: parent.good ? "checkmark.shield.fill" : "exclamationmark.shield.fill"
                            color: parent.good ? Style.green : Style.orange
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 3
                            Label {
                                objectName: "summaryLine"
                                Layout.fillWidth: true
                                text: page.health?.summary ?? ""
                                textFormat: Text.PlainText
                                wrapMode: Text.Wrap
                                font.bold: true
                                font.pointSize: Style.headline(Qt.application.font.pointSize)
                            }
                            Label {
                                objectName: "summarySystem"
                                Layout.fillWidth: true
                                text: page.health?.systemName ?? ""
                                textFormat: Text.PlainText
                                wrapMode: Text.Wrap
                                font.pointSize: Style.subheadline(Qt.application.font.pointSize)
                                color: palette.placeholderText
                            }
                        }
                    }
                }
                SheetSection {
                    objectName: "updatesSection"
                    header: "Updates"
                    UpdateRows { health: page.health }
                }
                SheetSection {
                    objectName: "securitySection"
                    header: "Security"
                    CheckRows { health: page.health }
                }
                SheetSection {
                    objectName: "serverSection"
                    header: "Server"
                    visible: page.health?.hasServerChecks ?? false
                    CheckRows { health: page.health; server: true }
                }
                SheetSection {
                    objectName: "githubSection"
                    header: "GitHub projects"
                    footer: "Dependabot watches a project's packages for known security problems and offers fixes."
                    RepoRows { health: page.health }
                }
                SheetSection {
                    objectName: "toolsSection"
                    ItemDelegate {
                        id: toolsRow
                        objectName: "toolsRow"
                        Layout.fillWidth: true
                        text: "Developer tools on this server"
                        contentItem: RowLayout {
                            spacing: 8
                            Symbols.SymbolIcon { name: "hammer"; color: toolsRow.palette.buttonText }
                            Label {
                                Layout.fillWidth: true
                                text: toolsRow.text
                                textFormat: Text.PlainText
                            }
                            Symbols.SymbolIcon {
                                objectName: "toolsChevron"
                                name: "chevron.right"
                                size: 12
                                color: toolsRow.palette.placeholderText
                            }
                        }
                        onClicked: page.health?.showTools()
                    }
                }
            }
            Item { implicitHeight: 8 }
        }
    }

    ConfirmDialog {
        id: restartDialog
        objectName: "restartDialog"
        title: "Restart the server now? Everything running on it stops for a minute or two, then the app reconnects."
        destructiveText: "Restart"
        readonly property bool wanted: page.health?.confirmRestart ?? false
        onWantedChanged: wanted ? open() : close()
        onConfirmed: page.health?.restart()
        onCancelled: if (page.health) page.health.confirmRestart = false
    }
}
