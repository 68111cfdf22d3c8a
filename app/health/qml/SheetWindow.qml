// A sheet as a window-modal dialog window centred over its parent window: resizable, never smaller
// than its content's minimum size (the sheet's own, or the given one), no maximum. The
// window shows while `wanted` is true; closing it (its close button, Escape) calls
// dismissed(), and the presenter resets its field.
import QtQuick
import QtQuick.Window

Window {
    id: window

    property bool wanted: false
    property alias sourceComponent: content.sourceComponent
    readonly property alias content: content
    // At least this size, and at least the content's own minimum.
    property int leastWidth: 0
    property int leastHeight: 0

    signal dismissed()

    flags: Qt.Dialog
    modality: Qt.WindowModal
    // Centred over the window it belongs to, kept on that window's screen. Without a window
    // manager nothing else places a dialog, and it would open at the screen's corner.
    readonly property var parentScreen: transientParent ? transientParent.screen : null
    readonly property real screenLeft: parentScreen && parentScreen.virtualX !== undefined ? parentScreen.virtualX : 0
    readonly property real screenTop: parentScreen && parentScreen.virtualY !== undefined ? parentScreen.virtualY : 0
    x: transientParent
       ? Math.max(screenLeft, transientParent.x + Math.round((transientParent.width - width) / 2)) : 0
    y: transientParent
       ? Math.max(screenTop, transientParent.y + Math.round((transientParent.height - height) / 2)) : 0
    title: content.item && content.item.title !== undefined ? content.item.title : ""
    minimumWidth: Math.max(leastWidth, content.item && content.item.sheet ? content.item.sheet.minimumWidth : 0)
    minimumHeight: Math.max(leastHeight, content.item && content.item.sheet ? content.item.sheet.minimumHeight : 0)
    width: minimumWidth
    height: minimumHeight
    color: palette.window

    visible: wanted
    onClosing: dismissed()
    // the window underneath takes the keyboard back
    onVisibleChanged: if (!visible && transientParent) transientParent.requestActivate()

    Loader {
        id: content
        objectName: "sheetWindowContent"
        anchors.fill: parent
        active: window.wanted
        focus: true
    }

    Shortcut {
        sequence: "Escape"
        context: Qt.WindowShortcut
        onActivated: window.close()
    }
}
