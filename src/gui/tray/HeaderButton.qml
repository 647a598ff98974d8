import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import Style 1.0

Button {
    id: root

    display: AbstractButton.IconOnly
    flat: true
    hoverEnabled: Style.hoverEffectsEnabled

    Layout.alignment: Qt.AlignRight
    Layout.preferredWidth: Style.trayWindowHeaderHeight
    Layout.preferredHeight: Style.trayWindowHeaderHeight
    implicitWidth: Style.trayWindowHeaderHeight
    implicitHeight: Style.trayWindowHeaderHeight

    icon.width: Style.headerButtonIconSize
    icon.height: Style.headerButtonIconSize
    icon.color: Style.twTextColor

    Accessible.onPressAction: root.clicked()

    background: Rectangle {
        color: "white"
        opacity: root.hovered || root.visualFocus ? 0.2 : 0
    }
}
