import QtQuick 2.15
import QtQuick.Controls 2.15
import Style 1.0

Item {
    id: errorBox

    property string text: ""
    property color color: Style.errorBoxTextColor
    property color backgroundColor: Style.errorBoxBackgroundColor
    property color borderColor: Style.errorBoxBorderColor
    // Plain unless a user knows the text is the program's own (server text never is).
    property int textFormat: Text.PlainText

    implicitHeight: errorMessage.implicitHeight + 2 * 8

    Rectangle {
        anchors.fill: parent
        color: errorBox.backgroundColor
        border.color: errorBox.borderColor
        border.width: 1
    }

    Label {
        id: errorMessage
        objectName: "errorBoxText"
        anchors.fill: parent
        anchors.margins: 8
        width: parent.width
        color: errorBox.color
        wrapMode: Text.WordWrap
        textFormat: errorBox.textFormat
        text: errorBox.text
    }
}
