// The look of a control that floats over the chat, as a card: the regular material in a
// rounded rectangle of radius 26 with a 1-wide outline inside its edge in the primary colour
// at 0.08. No glass effect here, so this is always the material look. It adds no padding,
// size or shadow: set `contentItem` and pad it as the user of the panel needs.
import QtQuick
import QtQuick.Templates as T

T.Control {
    id: panel

    padding: 0
    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             implicitContentHeight + topPadding + bottomPadding)

    background: Rectangle {
        objectName: "floatingShape"
        radius: 26
        antialiasing: true
        color: Styles.materialIn(palette)
        border.width: Styles.floatingOutlineWidth
        border.color: Styles.floatingOutlineIn(palette)
    }
}
