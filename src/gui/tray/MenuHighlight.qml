import QtQuick 2.15
import QtQuick.Controls 2.15
import Style 1.0

// The hover and focus background of a tray menu entry, one pixel inside the entry.
Rectangle {
    property Item menuItem

    x: 1
    y: 1
    width: menuItem ? menuItem.width - 2 : 0
    height: menuItem ? menuItem.height - 2 : 0
    color: menuItem && (menuItem.hovered || menuItem.visualFocus) ? Style.lightHover : "transparent"
}
