// A picker over {value, label} choices that shows the stored value and reports a pick;
// what is stored decides what shows, so a pick the page refuses shows the old choice again.
// A stored value that no choice holds shows as itself, with no row chosen.
import QtQuick
import QtQuick.Controls

ComboBox {
    id: picker

    property var stored

    signal picked(var value)

    function rowOf(value) {
        for (let i = 0; i < model.length; ++i)
            if (model[i].value === value)
                return i
        return -1
    }

    textRole: "label"
    valueRole: "value"
    currentIndex: rowOf(stored)
    displayText: currentIndex >= 0 ? currentText : String(stored)
    onActivated: index => {
        picker.picked(model[index].value)
        currentIndex = Qt.binding(() => picker.rowOf(picker.stored))
    }
}
