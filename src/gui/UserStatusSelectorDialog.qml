import QtQuick 2.15
import QtQuick.Window 2.15

// Stands in for the user status dialog: a dialog window with a model that loads an account by its row.
Window {
    id: dialog

    property QtObject model: QtObject {
        property int loadedIndex: -1
        signal finished()
        function load(index) { loadedIndex = index }
    }

    flags: Qt.Dialog
    width: 300
    height: 120
    visible: true

    Connections {
        target: dialog.model
        function onFinished() { dialog.close() }
    }
}
