// A run of the agent's tool steps as one folded row: the run's status, what it did ("Ran 2
// commands, read 1 file"), the last step's detail, the line counts of all its edits and a
// chevron. A click opens the run into one row per item, indented; the open flag lives in
// `states` too (under the run's first item), so it outlasts a delegate built again and a
// run that grows.
import QtQuick
import QtQuick.Layouts
import Velmora.Chat
import Velmora.Conversation
import Velmora.Symbols as Symbols

Column {
    id: run

    // the run's ChatItems, as the chat list gives them
    required property var items
    // function (requestID, allow), handed to every step row
    property var answer: null
    // the app's UserSettings
    required property UserSettings settings
    // the chat's ChatRowStates, or null
    property ChatRowStates states: null

    property bool open: false
    property bool foldAnimates: false

    readonly property var list: ChatRowLogic.itemList(items)
    readonly property var header: ChatRowLogic.runHeader(items)
    readonly property var runId: list.length > 0 ? list[0].id : undefined
    readonly property RowFonts fonts: RowFonts { settings: run.settings }

    spacing: 6

    function toggle() {
        foldAnimates = true
        open = !open
        if (states && runId !== undefined)
            states.setOpen(runId, open)
    }
    function readState() {
        if (states && runId !== undefined) {
            foldAnimates = false
            open = states.isOpen(runId, false)
        }
    }

    // The rows' identities, the items' ids in order: a run that grows or gets a result keeps
    // the rows it has; a row whose id changes is made anew.
    function syncRows() {
        const n = list.length
        for (let i = 0; i < Math.min(n, rowIds.count); ++i) {
            if (rowIds.get(i).itemId !== list[i].id) {
                rowIds.remove(i, rowIds.count - i)
                break
            }
        }
        if (rowIds.count > n)
            rowIds.remove(n, rowIds.count - n)
        for (let i = rowIds.count; i < n; ++i)
            rowIds.append({ itemId: list[i].id })
    }

    onListChanged: syncRows()
    onRunIdChanged: readState()
    onStatesChanged: readState()
    Component.onCompleted: {
        syncRows()
        readState()
    }

    ListModel {
        id: rowIds
    }

    Connections {
        target: run.states
        ignoreUnknownSignals: true
        function onStateChanged(id) {
            if (id === run.runId)
                run.open = run.states.isOpen(id, false)
        }
    }

    Rectangle {
        id: headerFrame
        objectName: "stepsHeader"
        width: run.width
        implicitHeight: headerRow.implicitHeight + 14
        height: implicitHeight
        radius: 10
        antialiasing: true
        color: Styles.withAlpha(Styles.quaternaryIn(palette), Styles.quaternaryIn(palette).a * 0.35)

        RowLayout {
            id: headerRow
            x: 10
            y: 7
            width: parent.width - 20
            spacing: 8

            Symbols.SymbolIcon {
                objectName: "stepsStatus"
                name: run.header.symbol
                color: run.header.status === "failed" ? Styles.orange
                     : run.header.status === "running" ? Styles.secondaryIn(palette) : Styles.green
                size: Math.max(1, summary.fontInfo.pixelSize)
            }
            Text {
                id: summary
                objectName: "stepsSummary"
                text: run.header.summary
                textFormat: Text.PlainText
                font: run.fonts.text(Styles.caption, Font.DemiBold)
                color: Styles.primaryIn(palette)
            }
            Text {
                objectName: "stepsDetail"
                visible: !run.open && run.header.detail !== undefined
                Layout.fillWidth: true
                text: run.header.detail ?? ""
                textFormat: Text.PlainText
                maximumLineCount: 1
                elide: Text.ElideMiddle
                font: run.fonts.mono(Styles.caption)
                color: Styles.secondaryIn(palette)
            }
            // the flexible space, when the detail is not there to take it
            Item {
                visible: run.open || run.header.detail === undefined
                Layout.fillWidth: true
            }
            DiffCount {
                objectName: "stepsDiffCount"
                visible: run.header.diff !== ""
                diff: run.header.diff
            }
            Symbols.SymbolIcon {
                objectName: "stepsChevron"
                name: "chevron.right"
                color: Styles.tertiaryIn(palette)
                size: Math.max(1, Math.round(summary.fontInfo.pixelSize * Styles.caption2 / Styles.caption))
                rotation: run.open ? 90 : 0
                Behavior on rotation {
                    enabled: run.foldAnimates
                    NumberAnimation { duration: 200; easing.type: Easing.OutQuad }
                }
            }
        }
        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: run.toggle()
        }
    }

    // The step rows, 14 in from the leading side; they exist only while they show.
    Item {
        id: fold
        objectName: "stepsFold"
        width: run.width
        height: run.open && rows.item ? rows.item.implicitHeight : 0
        clip: true
        visible: height > 0
        Behavior on height {
            enabled: run.foldAnimates
            NumberAnimation { duration: 200; easing.type: Easing.OutQuad }
        }

        Loader {
            id: rows
            x: 14
            width: fold.width - 14
            active: run.open || fold.height > 0
            sourceComponent: Column {
                spacing: 6
                Repeater {
                    model: rowIds
                    ChatRow {
                        required property int index
                        objectName: "stepRow"
                        width: parent.width
                        item: run.list[index]
                        answer: run.answer
                        settings: run.settings
                        states: run.states
                    }
                }
            }
        }
    }
}
