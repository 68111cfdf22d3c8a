// Stands in for the web preview's view, which needs the web engine: it shows the sheet's
// title and takes the sheet the page hands it.
import QtQuick

Item {
    property QtObject sheet
    readonly property string title: sheet ? sheet.title : ""
}
