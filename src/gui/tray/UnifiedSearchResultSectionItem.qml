import QtQuick 2.15
import QtQuick.Controls 2.15
import Style 1.0

Label {
    required property string section

    topPadding: 8
    bottomPadding: 8
    leftPadding: 16

    objectName: "searchSection"
    text: section
    textFormat: Text.PlainText
    font.pixelSize: Style.topLinePixelSize
    color: Style.twBlue

    Accessible.role: Accessible.Separator
    Accessible.name: qsTr("Search results section %1").arg(section)
}
