import QtQuick 2.15

// A message on a coloured ground; the colours are the theme's error-box ones.
Item {
    id: errorBox

    property string text: ""
    property color color: "white"
    property color backgroundColor: "red"
    property color borderColor: "black"

    implicitHeight: errorMessage.implicitHeight + 16

    Rectangle {
        anchors.fill: parent
        color: errorBox.backgroundColor
        border.color: errorBox.borderColor
    }

    Text {
        id: errorMessage
        objectName: "errorText"
        anchors.fill: parent
        anchors.margins: 8
        width: parent.width
        color: errorBox.color
        wrapMode: Text.WordWrap
        text: errorBox.text
    }
}
