// The app's one symbol table. Views and their controllers speak of symbols by these names;
// each maps to the name of a bundled SVG under icons/ (only the ones used, from Adwaita's
// symbolic set, named as freedesktop names them). Every picture comes from the bundle, never
// from the desktop's icon theme: buttons set their icon's source to `iconSource` and no
// theme name. A later view adds a row here and, when it is new, the icon's SVG.
.pragma library

var table = {
    "arrow.clockwise": "view-refresh-symbolic",
    "arrow.down": "go-down-symbolic",
    "arrow.down.circle": "folder-download-symbolic",
    "arrow.left.arrow.right": "network-transmit-receive-symbolic",
    "arrow.up": "go-up-symbolic",
    "arrow.uturn.backward": "edit-undo-symbolic",
    "bolt.fill": "system-run-symbolic",
    "brain": "weather-overcast-symbolic",
    "bubble.left": "chat-message-new-symbolic",
    "bubble.left.and.bubble.right": "chat-message-new-symbolic",
    "checkmark": "object-select-symbolic",
    "checkmark.circle": "emblem-ok-symbolic",
    "checkmark.circle.fill": "emblem-ok-symbolic",
    "checkmark.shield": "security-high-symbolic",
    "checkmark.shield.fill": "security-high-symbolic",
    "checkmark.square.fill": "checkbox-checked-symbolic",
    "chevron.down": "pan-down-symbolic",
    "chevron.left": "go-previous-symbolic",
    "chevron.right": "go-next-symbolic",
    "circle": "radio-symbolic",
    "circle.dashed": "user-status-pending-symbolic",
    "circle.dotted": "content-loading-symbolic",
    "clock.arrow.circlepath": "document-open-recent-symbolic",
    "doc": "text-x-generic-symbolic",
    "doc.on.doc": "edit-copy-symbolic",
    "doc.text": "text-x-generic-symbolic",
    "ellipsis": "view-more-horizontal-symbolic",
    "ellipsis.circle": "view-more-horizontal-symbolic",
    "exclamationmark.circle.fill": "emblem-important-symbolic",
    "exclamationmark.shield.fill": "security-low-symbolic",
    "exclamationmark.triangle": "dialog-warning-symbolic",
    "exclamationmark.triangle.fill": "dialog-warning-symbolic",
    "eye.slash": "view-conceal-symbolic",
    "folder": "folder-symbolic",
    "folder.fill": "folder-symbolic",
    "gearshape": "emblem-system-symbolic",
    "globe": "web-browser-symbolic",
    "hammer": "applications-engineering-symbolic",
    "hand.raised.fill": "action-unavailable-symbolic",
    "key": "dialog-password-symbolic",
    "key.fill": "dialog-password-symbolic",
    "largecircle.fill.circle": "radio-checked-symbolic",
    "list.bullet.clipboard.fill": "view-list-bullet-symbolic",
    "lock.fill": "changes-prevent-symbolic",
    "magnifyingglass": "edit-find-symbolic",
    "paperclip": "mail-attachment-symbolic",
    "pencil": "document-edit-symbolic",
    "photo": "image-x-generic-symbolic",
    "pin": "view-pin-symbolic",
    "pin.fill": "view-pin-symbolic",
    "pin.slash": "view-pin-symbolic",
    "plus": "list-add-symbolic",
    "plusminus": "document-properties-symbolic",
    "questionmark.bubble.fill": "dialog-question-symbolic",
    "questionmark.circle": "dialog-question-symbolic",
    "rectangle.split.2x1": "view-dual-symbolic",
    "server.rack": "network-server-symbolic",
    "shield": "security-medium-symbolic",
    "sidebar.left": "sidebar-show-symbolic",
    "sidebar.right": "sidebar-show-right-symbolic",
    "slider.horizontal.3": "preferences-other-symbolic",
    "sparkles": "starred-symbolic",
    "square": "checkbox-symbolic",
    "square.and.arrow.down": "document-save-symbolic",
    "square.and.arrow.up": "document-send-symbolic",
    "square.and.pencil": "document-edit-symbolic",
    "terminal": "utilities-terminal-symbolic",
    "text.badge.plus": "insert-text-symbolic",
    "trash": "user-trash-symbolic",
    "xmark": "window-close-symbolic",
    "xmark.circle.fill": "process-stop-symbolic",
}

// The bundled picture's file name (no extension); empty for a name the table does not hold.
function iconName(symbol) {
    return table.hasOwnProperty(symbol) ? table[symbol] : ""
}

// The bundled picture of a symbol; empty for a name the table does not hold.
function iconSource(symbol) {
    var name = iconName(symbol)
    return name === "" ? "" : "qrc:/velmora/symbols/icons/" + name + ".svg"
}
