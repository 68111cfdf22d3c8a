// A picker over {value, label} choices that shows the stored value and reports a pick;
// what is stored decides what shows, so a pick the page refuses shows the old choice again.
import QtQuick
import QtQuick.Controls

ComboBox {
    id: picker

    property var stored
    // the row shown when no choice holds the stored value
    property int fallbackIndex: -1

    signal picked(var value)

    function rowOf(value) {
        for (let i = 0; i < model.length; ++i)
            if (model[i].value === value)
                return i
        return fallbackIndex
    }

    textRole: "label"
    valueRole: "value"
    currentIndex: rowOf(stored)
    onActivated: index => {
        picker.picked(model[index].value)
        currentIndex = Qt.binding(() => picker.rowOf(picker.stored))
    }
}
