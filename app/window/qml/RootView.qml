// The main window's content: the first-run view alone while nothing is saved (unless the
// window is narrow), otherwise the sidebar, the server column and the session column, and
// the host editor, settings and vault key sheets. It binds to its RootController and lays out.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Editor as Editor
import Velmora.Settings as Settings
import Velmora.VaultKey as VaultKey
import Velmora.Window

Rectangle {
    id: rootView

    required property RootController root
    // The app's scene: its `vaultKeyShare` and `newVaultKeySheet()`. None: no vault key sheet.
    // Untyped: the window's tests hand in a vault-key scene of their own, not an AppScene.
    property QtObject scene: null
    readonly property VaultKeyShare vaultKeyShare: scene ? scene.vaultKeyShare : null
    // The controller of the vault key sheet while it is up.
    property VaultKey.VaultKeySheetController vaultKeySheet: null
    // The app is locked: no sheet of the vault key over the lock screen, and no offer.
    property bool locked: false

    color: palette.window

    // The sheet's form is fixed as it is made: opening while the share offers a key.
    function showVaultKey() {
        if (scene && !vaultKeySheet && !locked)
            vaultKeySheet = scene.newVaultKeySheet()
    }
    // The offer asks once: its Cancel or Open ends it for this run.
    function offerVaultKey() {
        if (vaultKeyShare && vaultKeyShare.offerOpen)
            showVaultKey()
    }

    Connections {
        target: rootView.vaultKeyShare
        function onOfferOpenChanged() { rootView.offerVaultKey() }
    }
    Connections {
        target: rootView.root.settingsView
        function onVaultKeyRequested() { rootView.showVaultKey() }
    }

    onWidthChanged: root.windowWidth = width
    onLockedChanged: offerVaultKey()
    Component.onCompleted: {
        root.windowWidth = width
        root.restoreSelection()
        // after the first frame: the key lookup may ask the keyring
        Qt.callLater(root.loadOwnKeyLine)
        offerVaultKey()
    }

    WelcomeView {
        objectName: "welcomeFull"
        anchors.fill: parent
        visible: rootView.root.welcomeFillsWindow
        onAdd: (host) => rootView.root.addFromWelcome(host)
    }

    // The columns are made once the first-run view no longer fills the window, and kept from
    // then on: that view starts without them, and without loading their types.
    Loader {
        id: columns
        objectName: "columnsLoader"
        anchors.fill: parent
        function make() {
            if (!item && !rootView.root.welcomeFillsWindow)
                setSource("RootColumns.qml", { "root": rootView.root })
        }
        Component.onCompleted: make()
        Connections {
            target: rootView.root
            function onLayoutChanged() { columns.make() }
        }
    }

    // The folded sidebar over the server column: a click outside it, or a server picked,
    // puts it away. While no server is picked it stays, as the only way to pick one.
    Popup {
        id: sidebarOverlay
        objectName: "sidebarOverlay"
        readonly property bool needed: rootView.root.sidebarFolded && rootView.root.serverColumn === "pick"
        readonly property bool wanted: needed || (rootView.root.sidebarFolded && rootView.root.sidebarShown)
        x: 0
        y: 0
        width: Math.min(280, rootView.width - 40)
        height: rootView.height
        padding: 0
        modal: true
        dim: true
        closePolicy: needed ? Popup.NoAutoClose : Popup.CloseOnEscape | Popup.CloseOnPressOutside
        onWantedChanged: wanted ? open() : close()
        Component.onCompleted: if (wanted) open()
        // put away by a click outside or Escape: the controller follows
        onClosed: if (wanted) rootView.root.sidebarShown = false
        contentItem: Loader {
            active: sidebarOverlay.wanted
            sourceComponent: Sidebar {
                objectName: "sidebar"
                root: rootView.root
            }
        }
    }

    // The host editor, while a record is being edited.
    Popup {
        id: editorSheet
        objectName: "editorSheet"
        modal: true
        anchors.centerIn: parent
        closePolicy: Popup.NoAutoClose
        padding: 0
        visible: rootView.root.editor !== null
        width: Math.min(520, rootView.width - 20)
        height: Math.min(640, rootView.height - 20)
        // by address, as the other sheets: their types load when they first open, not at start
        contentItem: Loader {
            id: editorLoader
            readonly property Editor.HostEditor editor: rootView.root.editor
            function make() {
                if (editor)
                    setSource("qrc:/Velmora/Editor/qml/HostEditorSheet.qml", { "editor": editor })
                else
                    source = ""
            }
            onEditorChanged: make()
            Component.onCompleted: make()
        }
    }

    // The settings, while asked for.
    Popup {
        id: settingsSheet
        objectName: "settingsSheet"
        modal: true
        anchors.centerIn: parent
        closePolicy: Popup.CloseOnEscape
        padding: 0
        visible: rootView.root.showSettings
        width: Math.min(560, rootView.width - 20)
        height: Math.min(680, rootView.height - 20)
        onClosed: rootView.root.showSettings = false
        contentItem: Loader {
            id: settingsLoader
            readonly property Settings.SettingsView view: rootView.root.settingsView
            function make() {
                if (view)
                    setSource("qrc:/Velmora/Settings/qml/SettingsSheet.qml", { "view": view })
                else
                    source = ""
            }
            onViewChanged: make()
            Component.onCompleted: make()
            Connections {
                target: settingsLoader.item
                function onClosed() { rootView.root.showSettings = false }
            }
        }
    }

    // The vault key's sheet: only its Cancel closes it, so a declined offer is recorded.
    Popup {
        objectName: "vaultKeySheet"
        modal: true
        anchors.centerIn: parent
        closePolicy: Popup.NoAutoClose
        padding: 0
        visible: rootView.vaultKeySheet !== null && !rootView.locked
        width: Math.min(480, rootView.width - 20)
        height: Math.min(420, rootView.height - 20)
        // a sealing form cancelled while an offer came up: the offer now
        onClosed: Qt.callLater(rootView.offerVaultKey)
        contentItem: Loader {
            id: vaultKeyLoader
            readonly property VaultKey.VaultKeySheetController controller: rootView.vaultKeySheet
            function make() {
                if (controller)
                    setSource("qrc:/Velmora/VaultKey/qml/VaultKeySheet.qml", { "controller": controller })
                else
                    source = ""
            }
            onControllerChanged: make()
            Component.onCompleted: make()
            Connections {
                target: vaultKeyLoader.item
                function onClosed() { rootView.vaultKeySheet = null }
            }
        }
    }
}
