import QtQuick
import QtTest
import Velmora.Chat

Item {
    id: root
    width: 400
    height: 300

    SystemPalette { id: systemPalette; colorGroup: SystemPalette.Active }

    Component {
        id: bubbleComponent
        ChatBubble { text: "Hello" }
    }
    Component {
        id: paletteComponent
        Item {
            palette.window: "#002b36"
            palette.windowText: "#93a1a1"
        }
    }
    Component {
        id: panelComponent
        FloatingPanel {
            contentItem: Item { implicitWidth: 120; implicitHeight: 40 }
        }
    }
    Component {
        id: circleComponent
        FloatingCircle {
            width: 36
            height: 36
            contentItem: Item {}
        }
    }

    function near(a, b) { return Math.abs(a - b) < 0.005 }

    TestCase {
        name: "StoredChatValues"
        when: windowShown

        // what is stored (raw text in the file) against the scale and see-through drawn
        function test_stored_values_give_bounded_scale_and_opacity_data() {
            return [
                { tag: "absent", scale: null, opacity: null, wantScale: 1.0, wantOpacity: 0.85 },
                { tag: "in range", scale: "1.25", opacity: "0.4", wantScale: 1.25, wantOpacity: 0.4 },
                { tag: "range ends", scale: "0.8", opacity: "1", wantScale: 0.8, wantOpacity: 1.0 },
                { tag: "a word", scale: "big", opacity: "clear", wantScale: 1.0, wantOpacity: 0.85 },
                { tag: "a Boolean", scale: "true", opacity: "false", wantScale: 1.0, wantOpacity: 0.85 },
                { tag: "empty", scale: "", opacity: "", wantScale: 1.0, wantOpacity: 0.85 },
                { tag: "NaN", scale: "nan", opacity: "nan", wantScale: 1.0, wantOpacity: 0.85 },
                { tag: "+inf", scale: "inf", opacity: "inf", wantScale: 1.0, wantOpacity: 0.85 },
                { tag: "-inf", scale: "-inf", opacity: "-inf", wantScale: 1.0, wantOpacity: 0.85 },
                { tag: "zero", scale: "0", opacity: "0", wantScale: 1.0, wantOpacity: 0.0 },
                { tag: "negative", scale: "-1", opacity: "-1", wantScale: 1.0, wantOpacity: 0.0 },
                { tag: "huge", scale: "1e308", opacity: "1e308", wantScale: 1.8, wantOpacity: 1.0 },
                { tag: "too big", scale: "5", opacity: "1.5", wantScale: 1.8, wantOpacity: 1.0 },
                { tag: "too small", scale: "0.1", opacity: "0.2", wantScale: 0.8, wantOpacity: 0.2 },
            ]
        }
        function test_stored_values_give_bounded_scale_and_opacity(data) {
            chatTest.storeRaw("chatTextScale", data.scale)
            chatTest.storeRaw("chatBubbleOpacity", data.opacity)
            const before = chatTest.fileText()

            const scale = ChatLook.textScale(settings.chatTextScale)
            verify(near(scale, data.wantScale), "scale " + scale)
            const opacity = ChatLook.bubbleOpacity(settings.chatBubbleOpacity)
            verify(near(opacity, data.wantOpacity), "opacity " + opacity)

            // the chat font follows the bounded scale: never zero, never runaway
            const base = ChatLook.fontForDesign("system", 1.0).pointSize
            const font = ChatLook.fontForDesign("system", scale).pointSize
            verify(font >= base * 0.8 - 0.01 && font <= base * 1.8 + 0.01, "size " + font)

            // the bubble draws with the bounded see-through
            const bubble = createTemporaryObject(bubbleComponent, root, { settings: settings })
            verify(near(bubble.fillOpacity, data.wantOpacity))
            verify(near(findChild(bubble, "bubbleFill").color.a, data.wantOpacity))
            compare(bubble.textColor, data.wantOpacity >= 0.55 ? Qt.color("white") : bubble.palette.windowText)

            // reading rewrote nothing
            compare(chatTest.fileText(), before)
        }

        function cleanupTestCase() {
            settings.chatTextScale = 1.0
            settings.chatBubbleOpacity = 0.85
        }
    }

    TestCase {
        name: "Styles"

        // The text steps are the window text mixed toward the window at falling strength,
        // opaque and readable (4.5:1); the quaternary (grounds and dividers) stays see-through.
        function test_label_colours_are_the_window_text_at_falling_strength() {
            const text = systemPalette.windowText
            const w = systemPalette.window
            compare(Styles.primary, text)
            const contrast = (c) => ChatLook.contrastRatio(c, w)
            for (const [c, alpha] of [[Styles.secondary, 0.55], [Styles.tertiary, 0.33]]) {
                compare(c.a, 1)
                verify(contrast(c) >= 4.5, "contrast " + contrast(c))
                // no less of the text than the platform's own step
                const plain = ChatLook.over(Qt.rgba(text.r, text.g, text.b, alpha), w)
                verify(contrast(c) >= contrast(plain) - 0.01)
            }
            verify(contrast(Styles.secondary) <= contrast(Styles.primary))
            verify(contrast(Styles.tertiary) <= contrast(Styles.secondary))
            verify(near(Styles.quaternary.a, 0.18), "alpha " + Styles.quaternary.a)
            verify(near(Styles.quaternary.r, text.r) && near(Styles.quaternary.g, text.g) && near(Styles.quaternary.b, text.b))
            compare(Styles.accent, systemPalette.highlight)
            compare(Styles.tint, systemPalette.highlight)
        }

        // An item's own palette gives the same steps: the chat view's look reaches its rows.
        function test_steps_follow_an_items_palette() {
            const item = createTemporaryObject(paletteComponent, root)
            compare(Styles.primaryIn(item.palette), Qt.color("#93a1a1"))
            const c = Styles.secondaryIn(item.palette)
            verify(ChatLook.contrastRatio(c, Qt.color("#002b36")) >= 4.5)
            compare(Styles.materialIn(item.palette).a, 1)
            const orange = Styles.readableIn(Styles.orange, item.palette)
            verify(ChatLook.contrastRatio(orange, Qt.color("#002b36")) >= 4.5)
        }

        function test_named_colours() {
            compare(Styles.orange, Qt.color("#FF9500"))
            compare(Styles.red, Qt.color("#FF3B30"))
            compare(Styles.green, Qt.color("#28CD41"))
            compare(Styles.purple, Qt.color("#AF52DE"))
            compare(Styles.pink, Qt.color("#FF2D55"))
            compare(Styles.gray, Qt.color("#8E8E93"))
            // the bubble keeps its own table
            const teal = ChatLook.bubbleColor("green")
            verify(near(teal.r, 0.2) && near(teal.g, 0.78) && near(teal.b, 0.35))
        }

        // Without a blur behind them, see-through fills let the text behind collide with
        // the control's own: the materials are opaque fills near the window colour.
        function test_materials_are_opaque_window_fills() {
            const w = systemPalette.window
            for (const c of [Styles.regularMaterial, Styles.ultraThinMaterial, Styles.barMaterial]) {
                compare(c.a, 1)
                verify(Math.abs(c.r - w.r) < 0.08 && Math.abs(c.g - w.g) < 0.08 && Math.abs(c.b - w.b) < 0.08, String(c))
            }
        }

        function test_text_styles() {
            compare([Styles.body, Styles.callout, Styles.subheadline, Styles.caption, Styles.caption2, Styles.title3],
                    [13, 12, 11, 10, 10, 15])
            // a fractional size keeps its fraction
            const a = ChatLook.sized(Qt.font({ family: "DejaVu Sans" }), 13 * 1.15).pointSize
            const b = ChatLook.sized(Qt.font({ family: "DejaVu Sans" }), 15).pointSize
            verify(a < b && Math.abs(a / b - 14.95 / 15) < 0.001, a + " " + b)
        }
    }

    TestCase {
        name: "FloatingLooks"
        when: windowShown

        function checkMaterial(shape) {
            compare(shape.color, Styles.regularMaterial)
            compare(shape.color.a, 1)
            compare(shape.border.width, 1)
            verify(near(shape.border.color.a, 0.08))
            compare(Qt.rgba(shape.border.color.r, shape.border.color.g, shape.border.color.b, 1),
                    Qt.rgba(Styles.primary.r, Styles.primary.g, Styles.primary.b, 1))
        }

        function test_panel_is_a_rounded_material_card_without_padding() {
            const panel = createTemporaryObject(panelComponent, root)
            compare(panel.implicitWidth, 120)
            compare(panel.implicitHeight, 40)
            const shape = findChild(panel, "floatingShape")
            compare(shape.radius, 26)
            compare(shape.width, 120)
            compare(shape.height, 40)
            checkMaterial(shape)
        }

        function test_circle_is_a_material_disc() {
            const circle = createTemporaryObject(circleComponent, root)
            const shape = findChild(circle, "floatingShape")
            compare(shape.width, 36)
            compare(shape.height, 36)
            compare(shape.radius, 18)
            checkMaterial(shape)
        }
    }
}
