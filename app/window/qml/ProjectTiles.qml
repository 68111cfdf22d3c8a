// The two tiles at the top of a project's page: a new chat in the project and its terminal,
// or a clear space of the same width when the project is not a visible one.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts

RowLayout {
    id: row
    objectName: "projectTiles"

    required property QtObject home
    required property string path
    readonly property var tiles: { home.tiles; return home.projectTileRows(path) }

    spacing: 12

    Repeater {
        model: row.tiles
        delegate: Item {
            id: slot
            required property var modelData
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            implicitHeight: tile.implicitHeight
            HomeTile {
                id: tile
                anchors.fill: parent
                visible: slot.modelData.title !== ""
                tileData: slot.modelData
                onActivated: row.home.activateProject(row.path, slot.modelData.action)
            }
        }
    }
}
