// The web preview sheet: the control row (the port field, Open, and the reload button
// while a forward is held), the problem, a divider, then the page or "Nothing open"; a page
// that did not load is covered by the sentence that says why.
// `pageView` draws the page (a WebPreview unless set); one set from outside gets `url` and
// `reloadToken` bound once it is made, and its `failed` and `loaded` signals are heard.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Health as Health
import Velmora.Preview
import Velmora.Symbols as Symbols
import "qrc:/Velmora/Health/qml/SheetStyle.js" as Style

Health.ServerSheetView {
    id: page

    // The PreviewSheet controller.
    readonly property PreviewSheetController preview: sheet
    property Component pageView: webPreview

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        RowLayout {
            objectName: "controlRow"
            Layout.fillWidth: true
            Layout.margins: 10
            spacing: 8

            Label {
                objectName: "portLabel"
                text: "Port on the host"
                textFormat: Text.PlainText
                font.pointSize: Style.subheadline(Qt.application.font.pointSize)
            }
            TextField {
                objectName: "previewPort"
                Layout.preferredWidth: 90
                placeholderText: "3000"
                inputMethodHints: Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
                text: page.preview ? page.preview.portText : ""
                onTextEdited: if (page.preview) page.preview.portText = text
            }
            Button {
                objectName: "previewOpen"
                text: "Open"
                highlighted: true
                onClicked: if (page.preview) page.preview.open()
            }
            ToolButton {
                id: reloadButton
                objectName: "reloadButton"
                visible: page.preview ? page.preview.hasForward : false
                readonly property string symbol: "arrow.clockwise"
                Accessible.name: "Reload"
                ToolTip.text: "Reload"
                ToolTip.visible: hovered
                contentItem: Symbols.SymbolIcon { name: reloadButton.symbol; color: reloadButton.palette.buttonText }
                onClicked: if (page.preview) page.preview.reload()
            }
            Item { Layout.fillWidth: true }
        }

        Label {
            objectName: "previewProblem"
            Layout.fillWidth: true
            Layout.leftMargin: 10
            Layout.rightMargin: 10
            visible: page.preview?.problem !== undefined
            text: page.preview?.problem !== undefined ? page.preview.problem : ""
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pointSize: Style.footnote(Qt.application.font.pointSize)
            color: Style.red
        }

        Rectangle {
            objectName: "previewDivider"
            Layout.fillWidth: true
            implicitHeight: 1
            color: page.palette.mid
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            Loader {
                id: content
                objectName: "previewContent"
                anchors.fill: parent
                // a new forward makes a new page, with a profile that starts empty
                sourceComponent: page.preview && page.preview.hasForward ? page.pageView : nothingOpen
                onLoaded: {
                    if (sourceComponent === nothingOpen || sourceComponent === webPreview)
                        return
                    item.url = Qt.binding(() => page.preview ? page.preview.address : "")
                    item.reloadToken = Qt.binding(() => page.preview ? page.preview.reloadToken : 0)
                    if (item.failed)
                        item.failed.connect(() => { if (page.preview) page.preview.pageFailed() })
                    if (item.loaded)
                        item.loaded.connect(() => { if (page.preview) page.preview.pageLoaded() })
                }
            }

            // over the page, which stays to be reloaded
            Rectangle {
                objectName: "pageNotLoaded"
                anchors.fill: parent
                visible: page.preview !== null && page.preview.hasForward && page.preview.pageProblem !== undefined
                color: page.palette.window
                Health.EmptyState {
                    objectName: "pageNotLoadedState"
                    anchors.centerIn: parent
                    width: Math.min(parent.width - 40, 420)
                    title: "The page did not load"
                    symbol: "globe"
                    description: page.preview && page.preview.pageProblem !== undefined ? page.preview.pageProblem : ""
                }
            }
        }
    }

    Component {
        id: nothingOpen
        Item {
            Health.EmptyState {
                objectName: "nothingOpen"
                anchors.centerIn: parent
                width: Math.min(parent.width - 40, 420)
                title: "Nothing open"
                symbol: "globe"
                description: "Enter the port your site is running on and choose Open."
            }
        }
    }
    Component {
        id: webPreview
        // bound as it is made, so its first load is the forward's address
        WebPreview {
            url: page.preview ? page.preview.address : ""
            reloadToken: page.preview ? page.preview.reloadToken : 0
            onFailed: if (page.preview) page.preview.pageFailed()
            onLoaded: if (page.preview) page.preview.pageLoaded()
        }
    }
}
