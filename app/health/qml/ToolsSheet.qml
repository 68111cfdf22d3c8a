// The developer tools page: the progress line until the tools are read, or the problem in
// red, then one section per kind that has tools, each tool a row with its status, service
// dot and menu. "Done" sits at the confirming place. Server texts are plain text.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Health
import "SheetStyle.js" as Style

ServerSheetView {
    id: page

    // The ToolsSheet controller.
    readonly property ToolsSheetController tools: sheet

    // each presentation loads once, with fresh data only when the link says it may be stale
    Component.onCompleted: if (tools) tools.appeared()

    ScrollView {
        id: scroller
        anchors.fill: parent
        contentWidth: availableWidth

        ColumnLayout {
            objectName: "toolsList"
            x: 16
            width: scroller.availableWidth - 32
            spacing: 14

            Item { implicitHeight: 2 }

            SpinnerLine {
                objectName: "toolsLoading"
                visible: page.tools?.loading ?? false
                text: "Looking at this server"
            }
            Label {
                objectName: "toolsProblem"
                Layout.fillWidth: true
                visible: page.tools?.problem !== undefined
                text: page.tools?.problem !== undefined ? page.tools?.problem : ""
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: Style.red
            }
            Repeater {
                objectName: "toolSections"
                model: page.tools ? page.tools.sections : []
                SheetSection {
                    id: section
                    required property var modelData
                    objectName: "toolSection"
                    header: modelData.kind
                    Repeater {
                        model: section.modelData.rows
                        ToolRow {
                            required property var modelData
                            objectName: "toolRow"
                            Layout.fillWidth: true
                            tool: modelData
                            onPicked: (index, action) => page.tools?.menuAction(index, action)
                        }
                    }
                }
            }
            Item { implicitHeight: 8 }
        }
    }
}
