// The app's one window: the main window, built once the app is first unlocked and kept
// from then on, and the lock screen over it while the app is locked. The owner checks'
// password prompt shows over both.
import QtQuick
import QtQuick.Controls
import "qrc:/velmora/lock" as Lock

ApplicationWindow {
    id: window

    // Turns true the first time the lock is open, and stays.
    property bool everUnlocked: false
    // The app's scene under a name the window's content does not hide.
    readonly property QtObject appScene: scene
    // The store and then the lock are made as the window's content is first built.
    readonly property QtObject lock: {
        scene.build()
        return scene.lock
    }

    width: 1200
    height: 760
    minimumWidth: 480
    minimumHeight: 400
    visible: true
    title: "Velmora"

    Component.onCompleted: {
        if (!lock.locked)
            everUnlocked = true
    }

    Connections {
        target: window.lock
        function onLockedChanged() {
            if (!window.lock.locked)
                window.everUnlocked = true
        }
    }

    Loader {
        id: content
        objectName: "rootLoader"
        anchors.fill: parent
        active: window.everUnlocked
        sourceComponent: RootView {
            root: window.appScene.root()
            scene: window.appScene
            locked: window.lock.locked
        }
    }

    Loader {
        objectName: "lockLoader"
        anchors.fill: parent
        active: window.lock !== null && window.lock.locked
        sourceComponent: Lock.LockScreen { lock: window.lock }
    }

    Lock.OwnerPrompt {
        prompt: window.lock.prompt
    }
}
