import QtQuick
import QtTest
import Velmora.Chat
import Velmora.Symbols as Symbols
import "qrc:/velmora/symbols/Symbols.js" as Table

Item {
    id: root
    width: 200
    height: 200

    Component {
        id: iconComponent
        ComposerIcon { x: 20; y: 20; fill: "#007AFF"; tint: "white" }
    }
    Component {
        id: symbolComponent
        Symbols.SymbolIcon {}
    }
    Component {
        id: pictureComponent
        Image {}
    }
    Component {
        id: spyComponent
        SignalSpy { signalName: "clicked" }
    }

    TestCase {
        name: "ComposerIcon"
        when: windowShown

        function test_symbol_on_a_disc_in_an_exact_frame() {
            const icon = createTemporaryObject(iconComponent, root, { symbol: "arrow.up" })
            compare(icon.width, 36)
            compare(icon.height, 36)
            const disc = findChild(icon, "composerDisc")
            compare(disc.width, 36)
            compare(disc.height, 36)
            compare(disc.radius, 18)
            compare(disc.color, Qt.color("#007AFF"))
            const symbol = findChild(icon, "composerSymbol")
            compare(symbol.width, 16)
            compare(symbol.height, 16)
            compare(symbol.color, Qt.color("white"))
            // centred
            const centre = symbol.mapToItem(icon, symbol.width / 2, symbol.height / 2)
            compare(centre.x, 18)
            compare(centre.y, 18)
            verify(findChild(symbol, "symbolImage").visible)
        }

        // the disc takes clicks, its rim included; the frame's corners outside it do not
        function test_the_disc_is_the_hit_area_data() {
            const rows = []
            for (const symbol of ["plus", "no.such.symbol"]) {
                rows.push({ tag: symbol + " centre", symbol: symbol, x: 18, y: 18, taken: true })
                rows.push({ tag: symbol + " rim top", symbol: symbol, x: 18, y: 0, taken: true })
                rows.push({ tag: symbol + " rim left", symbol: symbol, x: 0, y: 18, taken: true })
                rows.push({ tag: symbol + " inside right", symbol: symbol, x: 35, y: 18, taken: true })
                rows.push({ tag: symbol + " corner top left", symbol: symbol, x: 2, y: 2, taken: false })
                rows.push({ tag: symbol + " corner bottom right", symbol: symbol, x: 34, y: 34, taken: false })
                rows.push({ tag: symbol + " corner bottom left", symbol: symbol, x: 4, y: 33, taken: false })
            }
            return rows
        }
        function test_the_disc_is_the_hit_area(data) {
            const icon = createTemporaryObject(iconComponent, root, { symbol: data.symbol })
            const spy = createTemporaryObject(spyComponent, root, { target: icon })
            compare(icon.contains(Qt.point(data.x, data.y)), data.taken)
            mouseClick(icon, data.x, data.y)
            compare(spy.count, data.taken ? 1 : 0)
        }

        function test_unknown_symbol_still_draws_the_disc() {
            const icon = createTemporaryObject(iconComponent, root, { symbol: "no.such.symbol" })
            const disc = findChild(icon, "composerDisc")
            verify(disc.visible)
            compare(disc.width, 36)
            compare(disc.color, Qt.color("#007AFF"))
            const symbol = findChild(icon, "composerSymbol")
            compare(symbol.width, 16)
            verify(!findChild(symbol, "symbolImage").visible)
        }
    }

    TestCase {
        name: "ChatSymbols"
        when: windowShown

        // Each symbol the chat views name has its row and its bundled picture.
        function test_chat_symbols_have_rows_and_pictures() {
            const names = ["arrow.clockwise", "arrow.down", "arrow.up", "arrow.uturn.backward", "brain", "bubble.left",
                           "checkmark", "checkmark.circle.fill", "checkmark.square.fill", "chevron.down",
                           "chevron.right", "circle", "circle.dashed", "circle.dotted", "clock.arrow.circlepath", "doc",
                           "doc.on.doc", "ellipsis.circle", "exclamationmark.circle.fill", "folder", "globe",
                           "hand.raised.fill", "largecircle.fill.circle", "list.bullet.clipboard.fill", "paperclip",
                           "pencil", "photo", "plus", "plusminus", "questionmark.bubble.fill", "rectangle.split.2x1",
                           "sidebar.right", "sparkles", "square", "terminal", "text.badge.plus", "xmark",
                           "xmark.circle.fill"]
            for (const n of names) {
                verify(Table.iconName(n) !== "", n)
                const picture = createTemporaryObject(pictureComponent, root, { source: Table.iconSource(n) })
                tryCompare(picture, "status", Image.Ready, 5000, n)
                verify(picture.implicitWidth > 0, n)
            }
        }

        // Every symbol name written in the app's QML sources has a row whose picture loads.
        function test_names_in_the_sources_have_rows_and_pictures() {
            const found = chatTest.sourceSymbols
            verify(found.length > 0)
            // the scan sees the host page's own names
            verify(found.indexOf("window/qml/HostDetailView.qml: chevron.left") >= 0, found.join("\n"))
            for (const entry of found) {
                const name = entry.slice(entry.indexOf(": ") + 2)
                verify(Table.iconName(name) !== "", entry)
                const picture = createTemporaryObject(pictureComponent, root, { source: Table.iconSource(name) })
                tryCompare(picture, "status", Image.Ready, 5000, entry)
            }
        }

        // No view asks the desktop's icon theme: on a desktop without one (or with other
        // pictures) every icon still comes from the app itself.
        function test_no_source_draws_from_the_icon_theme() {
            compare(chatTest.themeIconUses, [], chatTest.themeIconUses.join("\n"))
        }

        // Whatever icon theme the desktop has, the symbol draws the bundled picture.
        function test_symbol_draws_the_bundle_whatever_the_theme_data() {
            return [ { tag: "none", theme: "vl-no-such-theme" }, { tag: "hicolor", theme: "hicolor" },
                     { tag: "Adwaita", theme: "Adwaita" } ]
        }
        function test_symbol_draws_the_bundle_whatever_the_theme(data) {
            const theme = chatTest.iconTheme()
            chatTest.setIconTheme(data.theme)
            try {
                const icon = createTemporaryObject(symbolComponent, root, { name: "gearshape", size: 16 })
                const image = findChild(icon, "symbolImage")
                compare(image.name, "")
                compare(image.source, Table.iconSource("gearshape"))
                tryCompare(image, "status", Image.Ready, 5000)
                verify(image.paintedWidth > 0)
            } finally {
                chatTest.setIconTheme(theme)
            }
        }

        // Without an icon theme the bundled picture shows.
        function test_missing_theme_shows_the_bundled_picture() {
            const theme = chatTest.iconTheme()
            chatTest.setIconTheme("vl-no-such-theme")
            try {
                const icon = createTemporaryObject(symbolComponent, root, { name: "paperclip", size: 16 })
                const image = findChild(icon, "symbolImage")
                verify(image.visible)
                tryCompare(image, "status", Image.Ready, 5000)
                verify(image.paintedWidth > 0)
            } finally {
                chatTest.setIconTheme(theme)
            }
        }

        // A row whose picture is missing leaves an empty frame of the item's size.
        function test_missing_picture_leaves_an_empty_frame() {
            const theme = chatTest.iconTheme()
            chatTest.setIconTheme("vl-no-such-theme")
            Table.table["vl.test.missing"] = "vl-no-such-icon-symbolic"
            try {
                const icon = createTemporaryObject(iconComponent, root, { symbol: "vl.test.missing" })
                const symbol = findChild(icon, "composerSymbol")
                compare(symbol.width, 16)
                compare(symbol.height, 16)
                const image = findChild(symbol, "symbolImage")
                wait(0)
                verify(image.status !== Image.Ready)
                compare(image.paintedWidth, 0)
                compare(icon.width, 36)
                compare(icon.height, 36)
            } finally {
                delete Table.table["vl.test.missing"]
                chatTest.setIconTheme(theme)
            }
        }
    }
}
