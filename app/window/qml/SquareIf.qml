// Keeps its one content item square while `on`: the item takes the largest square that
// fits the space offered, centred in it. Off, the item fills the space as it would without
// this wrapper, and the wrapper's own size is the item's.
import QtQuick

Item {
    id: square

    property bool on: false
    default property Item content: null
    readonly property real side: Math.min(width, height)

    implicitWidth: content ? (on ? Math.max(content.implicitWidth, content.implicitHeight) : content.implicitWidth) : 0
    implicitHeight: content ? (on ? Math.max(content.implicitWidth, content.implicitHeight) : content.implicitHeight) : 0

    onContentChanged: if (content) content.parent = square

    Binding {
        target: square.content
        when: square.content !== null
        property: "x"
        value: square.on ? (square.width - square.side) / 2 : 0
    }
    Binding {
        target: square.content
        when: square.content !== null
        property: "y"
        value: square.on ? (square.height - square.side) / 2 : 0
    }
    Binding {
        target: square.content
        when: square.content !== null
        property: "width"
        value: square.on ? square.side : square.width
    }
    Binding {
        target: square.content
        when: square.content !== null
        property: "height"
        value: square.on ? square.side : square.height
    }
}
