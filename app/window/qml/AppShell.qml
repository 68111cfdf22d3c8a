// One window of the app: the main window, built once the app is first unlocked and kept
// from then on, and the lock screen over it while the app is locked. The owner checks'
// password prompt shows over both. Its shell (C++) holds every rule; this file binds and
// lays out, and carries the window's menus.
import QtQuick
import QtQuick.Controls
import Velmora.Chat
import Velmora.Lock as Lock
import Velmora.Window

ApplicationWindow {
    id: window

    // The app's scene under a name the window's content does not hide.
    readonly property AppScene appScene: scene
    // This window's shell; the store and then the lock are made with the first one.
    readonly property AppShellController shell: scene.newShell(window)

    width: 1200
    height: 760
    minimumWidth: 480
    minimumHeight: 400
    visible: true
    title: "Velmora"

    // The shell's reactions and its loop follow the window being shown.
    onVisibleChanged: shell.shown = visible
    Component.onCompleted: shell.shown = visible

    // Selected rows readable: the highlighted text keeps 4.5:1 on the highlight, in an active
    // window and in an inactive one alike (without a window manager a window stays inactive).
    SystemPalette {
        id: systemColours
        colorGroup: SystemPalette.Active
    }
    readonly property color readableHighlight: ChatLook.readableHighlight(systemColours.highlight,
                                                                           systemColours.highlightedText)
    palette.active.highlight: readableHighlight
    palette.active.highlightedText: systemColours.highlightedText
    palette.inactive.highlight: readableHighlight
    palette.inactive.highlightedText: systemColours.highlightedText

    onClosing: window.appScene.closeWindow(window)

    // Ctrl+= is the unshifted key of Ctrl++ on most layouts: the same command, without a
    // second "Bigger Text" in the menu.
    Shortcut {
        objectName: "biggerTextEquals"
        sequence: "Ctrl+="
        context: Qt.WindowShortcut
        onActivated: window.appScene.textSize.stepTextSize(1)
    }

    menuBar: MenuBar {
        objectName: "menuBar"
        Menu {
            objectName: "fileMenu"
            title: "File"
            Action {
                objectName: "newWindow"
                text: "New Window"
                shortcut: "Ctrl+N"
                onTriggered: window.appScene.openWindow()
            }
            MenuSeparator {}
            Action {
                objectName: "closeWindow"
                text: "Close Window"
                shortcut: "Ctrl+W"
                onTriggered: window.close()
            }
            Action {
                objectName: "quit"
                text: "Quit"
                shortcut: "Ctrl+Q"
                onTriggered: window.appScene.quit()
            }
        }
        Menu {
            objectName: "viewMenu"
            title: "View"
            Action {
                objectName: "biggerText"
                text: "Bigger Text"
                shortcut: "Ctrl++"
                onTriggered: window.appScene.textSize.stepTextSize(1)
            }
            Action {
                objectName: "smallerText"
                text: "Smaller Text"
                shortcut: "Ctrl+-"
                onTriggered: window.appScene.textSize.stepTextSize(-1)
            }
            Action {
                objectName: "actualSize"
                text: "Actual Size"
                shortcut: "Ctrl+0"
                onTriggered: window.appScene.textSize.resetTextSize()
            }
            MenuSeparator {}
        }
        Menu {
            objectName: "helpMenu"
            title: "Help"
            Action {
                objectName: "checkForUpdates"
                text: "Check for Updates\u2026"
                onTriggered: window.shell.checkForUpdates()
            }
        }
    }

    Loader {
        objectName: "rootLoader"
        anchors.fill: parent
        active: window.shell.root !== null
        sourceComponent: RootView {
            objectName: "rootView"
            root: window.shell.root
            scene: window.appScene
            locked: window.shell.locked
        }
    }

    // The cover while the app is locked. It is a popup over the window's content, stacked
    // above every sheet the content has open, so no sheet shows through it or takes a click
    // or a key; the sheets come back as they were on unlock. The menu bar stays usable.
    Popup {
        objectName: "lockCover"
        parent: window.contentItem
        x: 0
        y: 0
        width: parent ? parent.width : 0
        height: parent ? parent.height : 0
        z: 1000
        padding: 0
        focus: true
        closePolicy: Popup.NoAutoClose
        background: null
        visible: window.shell.locked
        contentItem: Loader {
            objectName: "lockLoader"
            active: window.shell.locked
            sourceComponent: Lock.LockScreen { lock: window.shell.lock }
        }
    }

    Lock.OwnerPrompt {
        z: 1001
        prompt: window.shell.lock.prompt
    }

    // The update check's answer, with one "OK".
    Dialog {
        objectName: "updateMessage"
        modal: true
        anchors.centerIn: parent
        width: Math.min(420, window.width - 40)
        standardButtons: Dialog.Ok
        visible: window.shell.updateMessage !== ""
        onClosed: window.shell.dismissUpdateMessage()
        Label {
            objectName: "updateMessageText"
            width: parent.width
            wrapMode: Text.WordWrap
            textFormat: Text.PlainText
            text: window.shell.updateMessage
        }
    }
}
