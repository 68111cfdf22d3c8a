// The main window's content: the first-run view alone while nothing is saved (unless the
// window is narrow), otherwise the sidebar, the server column and the session column, and
// the host editor, settings and vault key sheets. It binds to its RootController and lays out.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "qrc:/velmora/editor" as Editor
import "qrc:/velmora/settings" as Settings
import "qrc:/velmora/vaultkey" as VaultKey

Rectangle {
    id: rootView

    required property QtObject root
    // The app's scene: its `vaultKeyShare` and `newVaultKeySheet()`. None: no vault key sheet.
    property QtObject scene: null
    readonly property QtObject vaultKeyShare: scene ? scene.vaultKeyShare : null
    // The controller of the vault key sheet while it is up.
    property QtObject vaultKeySheet: null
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

    SplitView {
        id: split
        objectName: "split"
        anchors.fill: parent
        visible: !rootView.root.welcomeFillsWindow
        orientation: Qt.Horizontal

        Sidebar {
            objectName: "sidebar"
            root: rootView.root
            visible: rootView.root.sidebarShown
            SplitView.minimumWidth: 180
            SplitView.preferredWidth: 240
        }

        Item {
            objectName: "serverColumn"
            SplitView.minimumWidth: 330
            SplitView.preferredWidth: 360
            SplitView.maximumWidth: 460

            // one page per server: another server builds a fresh one
            Repeater {
                model: rootView.root.serverColumn === "host" && rootView.root.hostPage ? [rootView.root.hostPage] : []
                delegate: HostDetailView {
                    required property var modelData
                    anchors.fill: parent
                    page: modelData
                    root: rootView.root
                }
            }
            Placeholder {
                objectName: "pickServer"
                anchors.fill: parent
                visible: rootView.root.serverColumn === "pick"
                title: "Pick a server"
                symbol: "server.rack"
            }
            WelcomeView {
                objectName: "welcomeColumn"
                anchors.fill: parent
                visible: rootView.root.serverColumn === "welcome"
                onAdd: (host) => rootView.root.addFromWelcome(host)
            }
        }

        Item {
            objectName: "sessionColumn"
            SplitView.fillWidth: true
            SplitView.minimumWidth: 200

            RowLayout {
                anchors.fill: parent
                spacing: 0
                visible: rootView.root.mainPage !== null

                Repeater {
                    model: rootView.root.mainPage ? [rootView.root.mainPage] : []
                    delegate: SessionDetailView {
                        required property var modelData
                        objectName: "mainSession"
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        page: modelData
                        settings: rootView.root.settings
                    }
                }
                Rectangle {
                    visible: rootView.root.besidePage !== null
                    Layout.fillHeight: true
                    implicitWidth: 1
                    color: palette.mid
                }
                Repeater {
                    model: rootView.root.besidePage ? [rootView.root.besidePage] : []
                    delegate: SessionDetailView {
                        required property var modelData
                        objectName: "besideSession"
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        page: modelData
                        settings: rootView.root.settings
                    }
                }
            }
            Placeholder {
                objectName: "pickRepo"
                anchors.fill: parent
                visible: rootView.root.mainPage === null
                title: "Pick a repo"
                symbol: "terminal"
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
        contentItem: Loader {
            active: rootView.root.editor !== null
            sourceComponent: Editor.HostEditorSheet { editor: rootView.root.editor }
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
            active: rootView.root.settingsView !== null
            sourceComponent: Settings.SettingsSheet {
                view: rootView.root.settingsView
                onClosed: rootView.root.showSettings = false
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
            active: rootView.vaultKeySheet !== null
            sourceComponent: VaultKey.VaultKeySheet {
                controller: rootView.vaultKeySheet
                onClosed: rootView.vaultKeySheet = null
            }
        }
    }
}
