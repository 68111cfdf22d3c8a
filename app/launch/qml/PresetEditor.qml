// "My preset": saves a chip row's field text as a preset of the user's own. It only binds
// to its PresetEditor controller; the texts are plain text.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Launch

Page {
    id: editorView

    required property PresetEditorController editor
    property font textFont: Qt.font({ family: "monospace" })

    // The smallest size the editor may be shown at.
    readonly property int minimumWidth: 440
    readonly property int minimumHeight: 300

    implicitWidth: 460
    implicitHeight: 320
    title: "My preset"

    header: ToolBar {
        RowLayout {
            anchors.fill: parent
            Button {
                objectName: "presetCancelButton"
                text: "Cancel"
                onClicked: editorView.editor.cancel()
            }
            Label {
                objectName: "presetTitle"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: editorView.title
                font.bold: true
            }
            Button {
                objectName: "presetSaveButton"
                text: "Save"
                highlighted: true
                enabled: editorView.editor.canSave
                onClicked: editorView.editor.commit()
            }
        }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 16
        spacing: 10

        TextField {
            objectName: "presetNameField"
            Layout.fillWidth: true
            placeholderText: "Name, for example My usual setup"
            text: editorView.editor.name
            onTextEdited: editorView.editor.name = text
        }
        ScrollView {
            Layout.fillWidth: true
            // one to five lines high
            Layout.preferredHeight: Math.max(textMetrics.lineSpacing,
                                             Math.min(5 * textMetrics.lineSpacing, presetText.contentHeight))
                                    + presetText.topPadding + presetText.bottomPadding
            FontMetrics { id: textMetrics; font: presetText.font }
            TextArea {
                id: presetText
                objectName: "presetTextField"
                placeholderText: editorView.editor.textPlaceholder
                textFormat: TextEdit.PlainText
                font: editorView.textFont
                wrapMode: TextEdit.Wrap
                inputMethodHints: Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
                text: editorView.editor.text
                onTextChanged: if (text !== editorView.editor.text) editorView.editor.text = text
            }
        }
        Label {
            objectName: "presetNote"
            Layout.fillWidth: true
            text: "Saved presets sync to your other devices. Do not put passwords or keys in one."
            wrapMode: Text.Wrap
            color: editorView.palette.placeholderText
            font.pointSize: Qt.application.font.pointSize * 0.85
        }
        Item { Layout.fillHeight: true }
    }
}
