// The terminal page of one terminal model: its view, a status card over it while it
// connects, reconnects, failed or ended, and a result bar under a finished one-off
// command. It binds to the model and its surface; every text from the session is plain.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import Velmora.Chat
import Velmora.Terminal 1.0

Rectangle {
    id: screen

    // the TerminalSessionModel; a plain object, since the window's tests hand the page a
    // stand-in session of their own
    required property QtObject model
    // the model holds its surface as a plain object, since the view-backed kind sits above it
    readonly property TerminalViewSurface surface: model ? model.surface : null
    readonly property UserSettings settings: surface ? surface.settings : null
    property bool surfaceReady: false

    readonly property real fontSize: settings ? settings.terminalFontSize : 13
    readonly property string fontName: settings ? settings.terminalFont : "System"
    readonly property string themeID: settings ? settings.terminalTheme : "default"
    readonly property string title: model ? model.title : ""

    readonly property string stateName: model ? model.stateName : "idle"
    readonly property string stateText: model ? model.stateText : ""
    readonly property bool finishedCommand: model ? model.finishedCommand : false

    readonly property real headlineSize: Qt.application.font.pointSize * 1.15
    readonly property real calloutSize: Qt.application.font.pointSize * 0.95

    color: surface ? surface.themeBackground(themeID) : "black"

    // The first show: after one turn of the event loop, make the view (what arrived so far
    // shows at once), then start a model that has not started yet.
    Timer {
        id: firstShow
        interval: 0
        running: true
        onTriggered: {
            if (!screen.surface)
                return
            screen.surface.makeView()
            screen.surfaceReady = true
            if (screen.model.stateName === "idle")
                screen.model.start()
        }
    }

    Connections {
        target: Qt.application
        function onStateChanged(state) {
            const m = screen.model
            if (state === Qt.ApplicationActive && m && m.lostConnection
                    && (m.stateName === "ended" || m.stateName === "failed")) {
                m.resetRetries()
                m.start()
            }
        }
    }

    Connections {
        target: screen.settings
        function onTerminalFontSizeChanged() { screen.surface.applyFont() }
        function onTerminalFontChanged() { screen.surface.applyFont() }
        function onTerminalThemeChanged() { screen.surface.applyTheme() }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Item {
            id: terminalArea
            Layout.fillWidth: true
            Layout.fillHeight: true

            Loader {
                id: terminalLoader
                objectName: "terminalPlace"
                anchors.fill: parent
                anchors.leftMargin: 6
                anchors.rightMargin: 6
                anchors.topMargin: 4
                active: screen.surfaceReady
                opacity: screen.stateName === "connected" || screen.finishedCommand ? 1.0 : 0.25
                sourceComponent: TerminalContainer {
                    objectName: "terminal"
                    surface: screen.surface
                }
            }

            Pane {
                id: card
                objectName: "card"
                readonly property string kind: {
                    switch (screen.stateName) {
                    case "failed": return "failed"
                    case "connecting": return "busy"
                    case "ended":
                        if (screen.stateText === "Reconnecting") return "busy"
                        return screen.finishedCommand ? "" : "ended"
                    default: return ""
                    }
                }
                visible: kind !== ""
                anchors.centerIn: parent
                width: Math.min(380, terminalArea.width - 32)
                padding: 20
                background: Rectangle {
                    radius: 14
                    color: screen.palette.window
                    opacity: 0.92
                }

                ColumnLayout {
                    width: parent.width
                    spacing: 12

                    BusyIndicator {
                        objectName: "busy"
                        visible: card.kind === "busy"
                        running: visible
                        Layout.alignment: Qt.AlignHCenter
                    }
                    Label {
                        objectName: "cardTitle"
                        text: {
                            switch (card.kind) {
                            case "failed": return "Could not connect"
                            case "busy": return screen.stateName === "connecting" ? "Connecting" : "Reconnecting"
                            default: return screen.stateText
                            }
                        }
                        textFormat: Text.PlainText
                        font.pointSize: card.kind === "busy" ? screen.calloutSize : screen.headlineSize
                        font.weight: card.kind === "busy" ? Font.Normal : Font.DemiBold
                        wrapMode: Text.Wrap
                        horizontalAlignment: Text.AlignHCenter
                        Layout.fillWidth: true
                    }
                    Label {
                        objectName: "cardMessage"
                        visible: card.kind === "failed"
                        text: screen.stateText
                        textFormat: Text.PlainText
                        font.pointSize: screen.calloutSize
                        wrapMode: Text.Wrap
                        horizontalAlignment: Text.AlignHCenter
                        Layout.fillWidth: true
                    }
                    Button {
                        objectName: "tryAgain"
                        visible: card.kind === "failed"
                        text: "Try again"
                        highlighted: true
                        Layout.alignment: Qt.AlignHCenter
                        onClicked: screen.model.start()
                    }
                    Button {
                        objectName: "reconnect"
                        visible: card.kind === "ended"
                        text: "Reconnect"
                        highlighted: true
                        Layout.alignment: Qt.AlignHCenter
                        onClicked: screen.model.start()
                    }
                }
            }
        }

        Rectangle {
            visible: screen.finishedCommand
            color: screen.palette.mid
            implicitHeight: 1
            Layout.fillWidth: true
        }

        Pane {
            id: resultBar
            objectName: "resultBar"
            readonly property bool ok: screen.stateText === "Finished"
            readonly property color tint: ok ? "#2e9d3a" : "#e07b00"
            readonly property string iconSource: ok ? "qrc:/velmora/terminal/icons/ok.svg"
                                                    : "qrc:/velmora/terminal/icons/warning.svg"
            visible: screen.finishedCommand
            Layout.fillWidth: true
            leftPadding: 14
            rightPadding: 14
            topPadding: 10
            bottomPadding: 10

            RowLayout {
                anchors.fill: parent
                spacing: 10

                IconImage {
                    objectName: "resultIcon"
                    source: resultBar.iconSource
                    sourceSize: Qt.size(16, 16)
                    color: resultBar.tint
                    Layout.alignment: Qt.AlignVCenter
                }
                Label {
                    objectName: "resultText"
                    text: screen.stateText
                    textFormat: Text.PlainText
                    color: resultBar.tint
                    font.pointSize: screen.calloutSize
                    font.weight: Font.DemiBold
                    elide: Text.ElideRight
                    Layout.fillWidth: true
                    Layout.alignment: Qt.AlignVCenter
                }
                Button {
                    objectName: "runAgain"
                    text: "Run again"
                    font.pointSize: screen.calloutSize
                    Layout.alignment: Qt.AlignVCenter
                    onClicked: screen.model.start()
                }
            }
        }
    }
}
