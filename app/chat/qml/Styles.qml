// The platform styles the chat views name, one place for all of them: the label colours
// (primary and its lighter steps), the accent, the named colours, the materials and
// the text styles. Sizes are Qt Quick logical pixels, as the looks have them.
pragma Singleton
import QtQuick
import Velmora.Chat

QtObject {
    readonly property SystemPalette palette: SystemPalette { colorGroup: SystemPalette.Active }

    function withAlpha(c, alpha) { return Qt.rgba(c.r, c.g, c.b, alpha) }

    // The colours of a look, from a palette that has `window` (the ground) and `windowText`
    // (the text): the system palette for the properties below, an item's own palette for
    // the chat views, whose chat view gives its items the chosen look's palette. The text
    // steps are opaque and keep 4.5:1 on the ground; the materials are opaque, so that text
    // behind a floating control never shows through it.
    function primaryIn(p) { return p.windowText }
    function secondaryIn(p) { return ChatLook.textStep(p.windowText, p.window, 0.55) }
    function tertiaryIn(p) { return ChatLook.textStep(p.windowText, p.window, 0.33) }
    // for dividers and faint grounds, never for text
    function quaternaryIn(p) { return withAlpha(p.windowText, 0.18) }
    // a named colour (orange, red) as text on the ground
    function readableIn(c, p) { return ChatLook.readableOn(c, p.window, p.windowText) }
    // a tint laid over the ground, opaque
    function groundIn(tint, p) { return ChatLook.over(tint, p.window) }
    function materialIn(p) { return ChatLook.over(withAlpha(p.windowText, 0.03), p.window) }
    function thinMaterialIn(p) { return ChatLook.over(withAlpha(p.windowText, 0.06), p.window) }
    function barMaterialIn(p) { return p.window }
    function floatingOutlineIn(p) { return withAlpha(p.windowText, 0.08) }

    // label colours of the system palette
    readonly property color primary: primaryIn(palette)
    readonly property color secondary: secondaryIn(palette)
    readonly property color tertiary: tertiaryIn(palette)
    readonly property color quaternary: quaternaryIn(palette)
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

    // materials of the system palette: opaque, with no blur behind them
    readonly property color regularMaterial: materialIn(palette)
    readonly property color ultraThinMaterial: thinMaterialIn(palette)
    readonly property color barMaterial: barMaterialIn(palette)

    // text styles
    readonly property real body: 13
    readonly property real callout: 12
    readonly property real subheadline: 11
    readonly property real caption: 10
    readonly property real caption2: 10
    readonly property real title3: 15

    // The outline of floating controls: the primary colour at 0.08, 1 wide, inside the shape.
    readonly property color floatingOutline: floatingOutlineIn(palette)
    readonly property real floatingOutlineWidth: 1
}
