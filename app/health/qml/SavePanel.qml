// Where a download goes on this computer: the app's file panel in its save mode, titled
// "Download". Open it with currentFolder and fileName set; Save (or Replace) calls
// accepted() with the folder and name shown in it, Cancel (or Escape) calls rejected().
// It creates no folder.
import "qrc:/velmora/symbols" as Symbols

Symbols.FilePanel {
    objectName: "savePanel"
    mode: "save"
    title: "Download"
}
