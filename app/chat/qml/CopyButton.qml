// The small copy button over a code block and under a finished reply: copies `text` as plain
// text and shows a check mark for 1.5 s. Its sizes are fixed; they do not follow the chat's
// text size.
import QtQuick
import QtQuick.Templates as T
import Velmora.Chat
import Velmora.Symbols as Symbols

T.AbstractButton {
    id: button

    // `text` is what is copied
    readonly property bool copied: action.copied

    width: 26
    height: 26
    implicitWidth: 26
    implicitHeight: 26
    padding: 0

    Accessible.role: Accessible.Button
    Accessible.name: copied ? "Copied" : "Copy"

    CopyAction { id: action }

    onClicked: action.copy(button.text)

    contentItem: Item {
        Symbols.SymbolIcon {
            objectName: "copySymbol"
            anchors.centerIn: parent
            name: button.copied ? "checkmark" : "doc.on.doc"
            // the icon size of the caption font, semibold
            size: Styles.caption
            color: Styles.secondaryIn(palette)
        }
    }

    background: Rectangle {
        objectName: "copyBackground"
        radius: 7
        antialiasing: true
        color: Styles.thinMaterialIn(palette)
    }
}
