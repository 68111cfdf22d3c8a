// "New snippet" or "Edit snippet": binds to its SnippetEditor controller; the name and the
// text are plain text.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Snippets

Page {
    id: editorView

    required property SnippetEditorController editor
    property font textFont: Qt.font({ family: "monospace" })

    // The smallest size the editor may be shown at.
    readonly property int minimumWidth: 420
    readonly property int minimumHeight: 300

    implicitWidth: 420
    implicitHeight: 300
    title: editor.title

    header: ToolBar {
        RowLayout {
            anchors.fill: parent
            Button {
                objectName: "snippetCancelButton"
                text: "Cancel"
                onClicked: editorView.editor.cancel()
            }
            Label {
                objectName: "snippetEditorTitle"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: editorView.title
                textFormat: Text.PlainText
                font.bold: true
            }
            Button {
                objectName: "snippetSaveButton"
                text: "Save"
                highlighted: true
                enabled: editorView.editor.canSave
                onClicked: editorView.editor.save()
            }
        }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 16
        spacing: 10

        TextField {
            objectName: "snippetNameField"
            Layout.fillWidth: true
            placeholderText: "Name (optional)"
            text: editorView.editor.name
            onTextChanged: editorView.editor.name = text
        }
        ScrollView {
            Layout.fillWidth: true
            // two to eight lines high
            Layout.preferredHeight: Math.max(2 * textMetrics.lineSpacing,
                                             Math.min(8 * textMetrics.lineSpacing, snippetText.contentHeight))
                                    + snippetText.topPadding + snippetText.bottomPadding
            FontMetrics { id: textMetrics; font: snippetText.font }
            TextArea {
                id: snippetText
                objectName: "snippetTextField"
                placeholderText: "Command or message"
                textFormat: TextEdit.PlainText
                font: editorView.textFont
                wrapMode: TextEdit.Wrap
                inputMethodHints: Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
                text: editorView.editor.text
                onTextChanged: if (text !== editorView.editor.text) editorView.editor.text = text
            }
        }
        Button {
            objectName: "snippetDeleteButton"
            visible: editorView.editor.exists
            text: "Delete"
            palette.buttonText: "#c01c28"
            onClicked: editorView.editor.remove()
        }
        Item { Layout.fillHeight: true }
    }
}
