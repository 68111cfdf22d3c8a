// The look of a round control that floats over the chat: the regular material in a circle
// with a 1-wide outline inside its edge in the primary colour at 0.08; always the material
// look, there is no glass effect here. The circle fills the control's smaller side, so frame
// it to a square (the jump button is 36 × 36); set `contentItem`, there is no padding.
import QtQuick
import QtQuick.Templates as T

T.Control {
    id: circle

    padding: 0
    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             implicitContentHeight + topPadding + bottomPadding)

    background: Rectangle {
        objectName: "floatingShape"
        readonly property real side: Math.min(circle.width, circle.height)
        x: (circle.width - side) / 2
        y: (circle.height - side) / 2
        width: side
        height: side
        radius: side / 2
        antialiasing: true
        color: Styles.materialIn(palette)
        border.width: Styles.floatingOutlineWidth
        border.color: Styles.floatingOutlineIn(palette)
    }
}
