import QtQuick
import QtTest
import Velmora.Symbols as Symbols
import "qrc:/velmora/symbols/Symbols.js" as Table

Item {
    width: 200
    height: 200

    Component {
        id: iconComponent
        Symbols.SymbolIcon {}
    }
    Component {
        id: pictureComponent
        Image {}
    }

    TestCase {
        name: "SymbolIcon"
        when: windowShown

        function test_known_names_map_to_theme_names_and_bundled_files_data() {
            return [
                { tag: "chevron.left", icon: "go-previous-symbolic" },
                { tag: "gearshape", icon: "emblem-system-symbolic" },
                { tag: "arrow.clockwise", icon: "view-refresh-symbolic" },
                { tag: "eye.slash", icon: "view-conceal-symbolic" },
            ]
        }
        function test_known_names_map_to_theme_names_and_bundled_files(data) {
            const icon = createTemporaryObject(iconComponent, parent, { name: data.tag })
            compare(icon.iconName, data.icon)
            compare(icon.iconSource, "qrc:/velmora/symbols/icons/" + data.icon + ".svg")
            verify(findChild(icon, "symbolImage").visible)
        }

        // Every row of the table has its fallback picture in the bundle.
        function test_every_symbol_has_a_bundled_picture() {
            const names = Object.keys(Table.table)
            verify(names.length > 0)
            for (const n of names) {
                const picture = createTemporaryObject(pictureComponent, parent, { source: Table.iconSource(n) })
                tryCompare(picture, "status", Image.Ready, 5000, n)
            }
        }

        function test_unknown_name_draws_nothing_and_keeps_its_frame_data() {
            return [ { tag: "unknown", name: "no.such.symbol" }, { tag: "empty", name: "" }, { tag: "inherited", name: "toString" } ]
        }
        function test_unknown_name_draws_nothing_and_keeps_its_frame(data) {
            const icon = createTemporaryObject(iconComponent, parent, { name: data.name, size: 20 })
            compare(icon.iconName, "")
            compare(icon.iconSource, "")
            verify(!findChild(icon, "symbolImage").visible)
            compare(icon.implicitWidth, 20)
            compare(icon.implicitHeight, 20)
        }
    }
}
