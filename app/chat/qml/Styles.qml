// The platform styles the chat views name, one place for all of them: the label colours
// (primary and its lighter steps), the accent, the named colours, the translucent
// materials and the text styles. Sizes are Qt Quick logical pixels, as the looks have them.
pragma Singleton
import QtQuick
import Velmora.Chat

QtObject {
    readonly property SystemPalette palette: SystemPalette { colorGroup: SystemPalette.Active }

    function withAlpha(c, alpha) { return Qt.rgba(c.r, c.g, c.b, alpha) }

    // label colours
    readonly property color primary: palette.windowText
    readonly property color secondary: withAlpha(palette.windowText, 0.55)
    readonly property color tertiary: withAlpha(palette.windowText, 0.33)
    readonly property color quaternary: withAlpha(palette.windowText, 0.18)
    readonly property color accent: palette.highlight
    readonly property color tint: palette.highlight

    // named colours, one table with the code highlighter's (the bubble keeps its own,
    // ChatLook.bubbleColor)
    readonly property color orange: ChatLook.namedColor("orange")
    readonly property color red: ChatLook.namedColor("red")
    readonly property color green: ChatLook.namedColor("green")
    readonly property color purple: ChatLook.namedColor("purple")
    readonly property color pink: ChatLook.namedColor("pink")
    readonly property color gray: ChatLook.namedColor("gray")

    // materials: fixed see-through fills of the window colour; no blur
    readonly property color regularMaterial: withAlpha(palette.window, 0.85)
    readonly property color ultraThinMaterial: withAlpha(palette.window, 0.6)
    readonly property color barMaterial: withAlpha(palette.window, 0.92)

    // text styles
    readonly property real body: 13
    readonly property real callout: 12
    readonly property real subheadline: 11
    readonly property real caption: 10
    readonly property real caption2: 10
    readonly property real title3: 15

    // The outline of floating controls: the primary colour at 0.08, 1 wide, inside the shape.
    readonly property color floatingOutline: withAlpha(palette.windowText, 0.08)
    readonly property real floatingOutlineWidth: 1
}
