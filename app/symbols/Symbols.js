// The app's one symbol table. Views and their controllers speak of symbols by these names;
// each maps to the freedesktop icon name drawn from the icon theme, and a file of that
// name under icons/ (only the ones used, from Adwaita's symbolic set) is drawn when the
// theme has none. A later view adds a row here and, when it is new, the icon's SVG.
.pragma library

var table = {
    "arrow.clockwise": "view-refresh-symbolic",
    "arrow.left.arrow.right": "network-transmit-receive-symbolic",
    "bolt.fill": "system-run-symbolic",
    "bubble.left": "chat-message-new-symbolic",
    "checkmark.shield": "security-high-symbolic",
    "checkmark.shield.fill": "security-high-symbolic",
    "chevron.left": "go-previous-symbolic",
    "chevron.right": "go-next-symbolic",
    "exclamationmark.shield.fill": "security-low-symbolic",
    "exclamationmark.triangle.fill": "dialog-warning-symbolic",
    "eye.slash": "view-conceal-symbolic",
    "folder": "folder-symbolic",
    "gearshape": "emblem-system-symbolic",
    "hammer": "applications-engineering-symbolic",
    "hand.raised.fill": "dialog-question-symbolic",
    "key": "dialog-password-symbolic",
    "magnifyingglass": "edit-find-symbolic",
    "pencil": "document-edit-symbolic",
    "pin": "view-pin-symbolic",
    "pin.fill": "view-pin-symbolic",
    "pin.slash": "view-pin-symbolic",
    "plus": "list-add-symbolic",
    "slider.horizontal.3": "preferences-other-symbolic",
    "sparkles": "starred-symbolic",
    "trash": "user-trash-symbolic",
    "xmark": "window-close-symbolic",
    "xmark.circle.fill": "edit-clear-symbolic"
}

// The theme's icon name for a symbol; empty for a name the table does not hold.
function iconName(symbol) {
    return table.hasOwnProperty(symbol) ? table[symbol] : ""
}

// The bundled picture of a symbol; empty for a name the table does not hold.
function iconSource(symbol) {
    var name = iconName(symbol)
    return name === "" ? "" : "qrc:/velmora/symbols/icons/" + name + ".svg"
}
