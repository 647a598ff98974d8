import QtQuick 2.15
import QtQuick.Controls 2.15
import Style 1.0

Item {
    id: root

    property string text: ""
    property string imageSource: ""
    property string tooltipText: text
    property alias font: label.font

    property color textColor: Style.twTextColor
    property color textColorHovered: Style.lightHover
    property color textBgColor: "transparent"
    property color textBgColorHovered: Style.lightHover
    property color iconBgColor: "transparent"
    property color iconBgColorHovered: Style.lightHover
    property color textBorderColor: "transparent"

    readonly property alias hovered: mouseArea.containsMouse

    signal clicked()

    implicitWidth: text !== "" ? label.implicitWidth + 2 * 10 : 32
    implicitHeight: 32

    Accessible.role: Accessible.Button
    Accessible.name: text !== "" ? text : (tooltipText !== "" ? tooltipText : qsTr("Activity action button"))
    Accessible.onPressAction: root.clicked()

    ToolTip.visible: hovered && tooltipText !== ""
    ToolTip.delay: 1000
    ToolTip.text: tooltipText

    Rectangle {
        id: textBackground
        visible: root.text !== ""
        anchors.fill: parent
        anchors.topMargin: 10
        anchors.bottomMargin: 10
        radius: 25
        border.width: 1
        border.color: root.textBorderColor
        color: root.hovered ? root.textBgColorHovered : root.textBgColor
    }

    Rectangle {
        id: iconBackground
        visible: root.text === ""
        anchors.fill: parent
        color: root.hovered ? root.iconBgColorHovered : root.iconBgColor
    }

    Label {
        id: label
        visible: root.text !== ""
        anchors.fill: parent
        anchors.leftMargin: 10
        anchors.rightMargin: 10
        text: root.text
        textFormat: Text.PlainText
        elide: Text.ElideRight
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        color: root.hovered ? root.textColorHovered : root.textColor
        font.pixelSize: Style.topLinePixelSize
    }

    Image {
        visible: root.imageSource !== ""
        anchors.centerIn: parent
        source: root.imageSource
        sourceSize.width: 32
        sourceSize.height: 32
        width: 32
        height: 32
    }

    MouseArea {
        id: mouseArea
        anchors.fill: parent
        hoverEnabled: true
        onClicked: root.clicked()
    }
}
