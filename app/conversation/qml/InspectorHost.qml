// Puts a chat's details panel beside its content as the trailing pane of a split view,
// shown while `isPresented` holds. Not offered (`inspectorEnabled` false), the content stands
// alone and no panel is made, whatever `isPresented` holds. The panel has no close button:
// whoever owns `isPresented` opens and closes it.
import QtQuick
import QtQuick.Controls
import Velmora.Conversation

Item {
    id: host

    property bool inspectorEnabled: false
    property bool isPresented: false
    // The chat's AgentSessionModel, handed to the panel.
    property AgentSessionModel model: null
    // The chat itself; its items fill the space left of the panel.
    default property alias content: body.data
    readonly property Item panel: loader.item

    SplitView {
        anchors.fill: parent
        orientation: Qt.Horizontal

        Item {
            id: body
            objectName: "inspectorHostBody"
            SplitView.fillWidth: true
            clip: true
        }

        Loader {
            id: loader
            active: host.inspectorEnabled
            visible: host.inspectorEnabled && host.isPresented
            SplitView.minimumWidth: 240
            SplitView.preferredWidth: 280
            SplitView.maximumWidth: 360
            sourceComponent: ChatInspectorPanel {
                objectName: "chatInspector"
                model: host.model
            }
        }
    }
}
