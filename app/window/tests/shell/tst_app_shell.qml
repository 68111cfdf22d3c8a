import QtQuick
import QtQuick.Controls
import QtTest

TestCase {
    id: tc
    name: "AppShell"
    when: windowShown

    // A window of a fresh scene; the app lock on or off.
    function open(lockOn) {
        world.make(lockOn)
        const w = scene.openWindow()
        verify(w !== null)
        return w
    }

    function cleanup() {
        world.reset()
    }

    // The object of that name below `from`: items, the window's data, popups' content, menus.
    function find(from, name, seen) {
        if (!from)
            return null
        seen = seen || new Set()
        if (seen.has(from))
            return null
        seen.add(from)
        if (from.objectName === name)
            return from
        const lists = [from.data, from.contentData, from.children]
        for (const list of lists) {
            if (!list)
                continue
            for (let i = 0; i < list.length; ++i) {
                const found = find(list[i], name, seen)
                if (found)
                    return found
            }
        }
        for (const one of [from.contentItem, from.menuBar]) {
            const found = find(one, name, seen)
            if (found)
                return found
        }
        return null
    }

    // A menu command of the window, by its action's name.
    function action(w, name) {
        for (let m = 0; m < w.menuBar.count; ++m) {
            const menu = w.menuBar.menuAt(m)
            for (let i = 0; i < menu.count; ++i) {
                const item = menu.itemAt(i)
                if (item.action && item.action.objectName === name)
                    return item.action
            }
        }
        return null
    }

    function test_theLockAloneAtLaunchThenTheSameMainWindowUnderEveryLaterLock() {
        const w = open(true)
        const rootLoader = find(w, "rootLoader")
        const lockLoader = find(w, "lockLoader")
        verify(world.shellOf(0).locked)
        verify(lockLoader.active)
        verify(!rootLoader.active)
        compare(world.shellOf(0).root, null)

        tryVerify(() => world.shellOf(0).lock.prompt.active, 5000)
        world.unlock()
        tryVerify(() => rootLoader.item !== null, 5000)
        const view = rootLoader.item
        compare(view.objectName, "rootView")
        verify(!lockLoader.active)

        world.relock()
        tryVerify(() => lockLoader.active, 5000)
        verify(lockLoader.item.visible)
        compare(rootLoader.item, view)
        // the lock screen lies over the main window
        const cover = find(w, "lockCover")
        verify(cover.opened)
        verify(cover.z > 0)

        tryVerify(() => world.shellOf(0).lock.prompt.active, 5000)
        world.unlock()
        tryVerify(() => !lockLoader.active, 5000)
        compare(rootLoader.item, view)
    }

    // A sheet left open when the app locks stays under the cover: it is not shown over
    // it, and keys go to the cover; on unlock it is there as it was.
    function test_aSheetOpenAtTheLockStaysUnderTheCover() {
        const w = open(true)
        tryVerify(() => world.shellOf(0).lock.prompt.active, 5000)
        world.unlock()
        tryVerify(() => find(w, "rootLoader").item !== null, 5000)
        const root = world.shellOf(0).root
        root.showSettings = true
        const sheet = find(w, "settingsSheet")
        verify(sheet !== null)
        tryVerify(() => sheet.opened, 5000)

        world.relock()
        const cover = find(w, "lockCover")
        tryVerify(() => cover.opened, 5000)
        verify(cover.z > sheet.z)
        const prompt = world.shellOf(0).lock.prompt
        tryVerify(() => prompt.active, 5000)
        verify(!isInside(w.activeFocusItem, sheet.contentItem.parent))
        // the password asked for is turned down: keys go to the cover, not to the sheet
        prompt.cancel()
        tryVerify(() => isInside(w.activeFocusItem, cover.contentItem.parent), 5000)
        verify(sheet.opened)

        // "Unlock" asks again once the turned-down check has ended
        const unlockButton = find(w, "unlockButton")
        tryVerify(() => {
            if (!prompt.active)
                unlockButton.clicked()
            return prompt.active
        }, 5000)
        world.unlock()
        tryVerify(() => !cover.visible, 5000)
        verify(sheet.opened)
        verify(root.showSettings)
    }

    function isInside(item, ancestor) {
        if (!ancestor)
            return false
        for (let at = item; at; at = at.parent)
            if (at === ancestor)
                return true
        return false
    }

    function test_withTheLockOffTheMainWindowShowsAtLaunch() {
        const w = open(false)
        verify(find(w, "rootLoader").item !== null)
        verify(!find(w, "lockLoader").active)
    }

    // A selected row's text keeps 4.5:1 on its highlight, active window or not.
    function test_selectedRowsAreReadableInEveryColourGroup() {
        const w = open(false)
        const ratio = (a, b) => {
            const lum = (c) => {
                const ch = (v) => v <= 0.04045 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4)
                return 0.2126 * ch(c.r) + 0.7152 * ch(c.g) + 0.0722 * ch(c.b)
            }
            const x = lum(a), y = lum(b)
            return (Math.max(x, y) + 0.05) / (Math.min(x, y) + 0.05)
        }
        for (const group of [w.palette.active, w.palette.inactive]) {
            compare(group.highlight.a, 1)
            const r = ratio(group.highlightedText, group.highlight)
            verify(r >= 4.5, group.highlightedText + " on " + group.highlight + ": " + r.toFixed(2))
        }
    }

    function test_menus() {
        const w = open(false)
        const bar = w.menuBar
        const expected = [
            ["File", [["New Window", "Ctrl+N"], ["", undefined], ["Close Window", "Ctrl+W"], ["Quit", "Ctrl+Q"]]],
            ["View", [["Bigger Text", "Ctrl++"], ["Smaller Text", "Ctrl+-"],
                      ["Actual Size", "Ctrl+0"], ["", undefined]]],
            ["Help", [["Check for Updates\u2026", undefined]]],
        ]
        compare(bar.count, expected.length)
        for (let m = 0; m < expected.length; ++m) {
            const menu = bar.menuAt(m)
            compare(menu.title, expected[m][0])
            const items = expected[m][1]
            compare(menu.count, items.length, menu.title)
            menu.open()
            tryVerify(() => menu.opened, 5000, menu.title)
            for (let i = 0; i < items.length; ++i) {
                const item = menu.itemAt(i)
                if (items[i][0] === "") {
                    verify(item instanceof MenuSeparator, menu.title + " separator " + i)
                    continue
                }
                compare(item.text, items[i][0])
                verify(item.visible)
                if (items[i][1] !== undefined)
                    compare(String(item.action.shortcut), items[i][1])
            }
            menu.close()
            tryVerify(() => !menu.visible, 5000, menu.title)
        }
        // "Bigger Text" once: Ctrl+= is a shortcut of the window, not a second menu item
        let bigger = 0
        for (let i = 0; i < bar.menuAt(1).count; ++i)
            if (String(bar.menuAt(1).itemAt(i).text).trim() === "Bigger Text")
                ++bigger
        compare(bigger, 1)
        compare(bar.menuAt(2).itemAt(0).text.length, 18)
    }

    Component {
        id: chatText
        Text {
            text: "Hello"
            font.pointSize: 13 * world.settings.chatTextScale
        }
    }

    function test_textSizeCommandsChangeWhatIsBoundToTheSettingAtOnce() {
        const w = open(false)
        const text = createTemporaryObject(chatText, tc)
        fuzzyCompare(text.font.pointSize, 13, 0.001)
        action(w, "biggerText").trigger()
        fuzzyCompare(text.font.pointSize, 14.3, 0.001)
        find(w, "biggerTextEquals").activated()
        fuzzyCompare(text.font.pointSize, 15.6, 0.001)
        compare(world.settings.terminalFontSize, 15)
        action(w, "smallerText").trigger()
        fuzzyCompare(text.font.pointSize, 14.3, 0.001)
        action(w, "actualSize").trigger()
        fuzzyCompare(text.font.pointSize, 13, 0.001)
        compare(world.settings.terminalFontSize, 13)
    }

    function test_checkForUpdatesAnswersInTheWindowThatAsked() {
        const w = open(false)
        const other = scene.openWindow()
        action(w, "checkForUpdates").trigger()
        const message = find(w, "updateMessage")
        tryVerify(() => message.opened, 5000)
        compare(find(w, "updateMessageText").text,
                "This build has no updater of its own. Updates come through your system's package manager.")
        verify(!find(other, "updateMessage").visible)
        message.standardButton(Dialog.Ok).clicked()
        tryVerify(() => !message.visible, 5000)
        compare(world.shellOf(0).updateMessage, "")
    }

    function test_newWindowHasItsOwnShellAndMainWindowOverTheSameStore() {
        const w = open(false)
        action(w, "newWindow").trigger()
        compare(scene.windows().length, 2)
        const second = scene.windows()[1]
        const one = world.shellOf(0)
        const two = world.shellOf(1)
        verify(one !== two)
        verify(one.root !== null && two.root !== null)
        verify(one.root !== two.root)
        compare(one.lock, two.lock)
        compare(find(second, "rootLoader").item.root, two.root)

        second.close()
        tryVerify(() => scene.windows().length === 1, 5000)
        tryVerify(() => world.shellCount() === 1, 5000)
        verify(find(w, "rootLoader").item !== null)
    }

    // Typed into the window, as a person would: the text-size keys, Ctrl+W and Ctrl+Q.
    function test_keyboardShortcutsOfTheWindow() {
        const w = open(false)
        world.type(w, "Ctrl++")
        fuzzyCompare(world.settings.chatTextScale, 1.1, 0.001)
        world.type(w, "Ctrl+=")
        fuzzyCompare(world.settings.chatTextScale, 1.2, 0.001)
        world.type(w, "Ctrl+-")
        fuzzyCompare(world.settings.chatTextScale, 1.1, 0.001)
        world.type(w, "Ctrl+0")
        fuzzyCompare(world.settings.chatTextScale, 1.0, 0.001)

        world.type(w, "Ctrl+N")
        compare(scene.windows().length, 2)
        const second = scene.windows()[1]
        world.type(second, "Ctrl+W")
        tryVerify(() => scene.windows().length === 1, 5000)
        compare(scene.windows()[0], w)
        compare(world.quits, 0)

        scene.openWindow()
        compare(scene.windows().length, 2)
        world.type(w, "Ctrl+Q")
        tryVerify(() => scene.windows().length === 0, 5000)
        compare(world.quits, 1)
    }
}
