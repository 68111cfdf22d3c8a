// Sync: the last pass's outcome, "Sync now", the folder the vault syncs through and the row
// that takes the vault key to another computer.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import "qrc:/velmora/symbols" as Symbols

ColumnLayout {
    id: rows

    required property QtObject view

    Layout.fillWidth: true

    RowLayout {
        objectName: "syncProblemRow"
        visible: rows.view.syncProblem !== ""
        Layout.fillWidth: true
        IconLabel {
            objectName: "syncProblemIcon"
            display: AbstractButton.IconOnly
            icon.source: "qrc:/velmora/settings/icons/network-error.svg"
            icon.width: 16
            icon.height: 16
        }
        Label {
            objectName: "syncProblem"
            Layout.fillWidth: true
            text: rows.view.syncProblem
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
        }
    }
    Label {
        objectName: "syncWaiting"
        visible: rows.view.syncFolder !== "" && rows.view.syncProblem === "" && rows.view.lastSyncText === ""
        text: "Waiting for first sync"
        textFormat: Text.PlainText
    }
    SettingRow {
        objectName: "lastSyncedRow"
        visible: rows.view.syncProblem === "" && rows.view.lastSyncText !== ""
        title: "Last synced"
        Label {
            objectName: "lastSynced"
            text: rows.view.lastSyncText
            textFormat: Text.PlainText
        }
    }
    Button {
        objectName: "syncNowButton"
        text: "Sync now"
        onClicked: rows.view.syncNow()
    }
    SettingRow {
        title: "Sync folder"
        Button {
            objectName: "chooseFolderButton"
            text: "Choose folder\u2026"
            onClicked: {
                // opens at the folder chosen last (or home), not where it was left
                folderDialog.currentFolder = ""
                folderDialog.open()
            }
        }
    }
    // The whole path on a line of its own, broken where it must: never cut.
    Label {
        objectName: "syncFolder"
        Layout.fillWidth: true
        text: rows.view.syncFolder !== "" ? rows.view.syncFolder : "None"
        textFormat: Text.PlainText
        wrapMode: Text.WrapAnywhere
    }
    Button {
        objectName: "vaultKeyButton"
        text: rows.view.vaultKeyRow
        onClicked: rows.view.openVaultKey()
    }

    Symbols.FilePanel {
        id: folderDialog
        objectName: "folderDialog"
        title: "Sync Folder"
        mode: "folder"
        startIn: rows.view.syncFolder !== "" ? rows.view.syncFolder : "~"
        onAccepted: rows.view.chooseSyncFolder(selectedFolder)
    }
}
