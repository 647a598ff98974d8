import QtQuick 2.15
import QtQuick.Controls 2.15
import Style 1.0

// The hover and focus background of a tray menu entry, one pixel inside the entry.
Rectangle {
    property Control menuItem

    x: 1
    y: 1
    implicitWidth: menuItem ? menuItem.width - 2 : 0
    implicitHeight: menuItem ? menuItem.height - 2 : 0
    width: implicitWidth
    height: implicitHeight
    color: menuItem && (menuItem.hovered || menuItem.visualFocus) ? Style.lightHover : "transparent"
}
