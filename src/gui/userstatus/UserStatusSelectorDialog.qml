import QtQuick 2.15
import QtQuick.Window 2.15
import io.quaystone.tray 1.0 as TW

// The user-status dialog of one account; the tray reuses it for every account.
Window {
    id: dialog

    property TW.UserStatusSelectorModel model: TW.UserStatusSelectorModel {
        onFinished: dialog.close()
    }

    flags: Qt.Dialog
    visible: true

    width: selector.implicitWidth
    height: selector.implicitHeight
    minimumWidth: selector.implicitWidth
    maximumWidth: selector.implicitWidth
    minimumHeight: selector.implicitHeight
    maximumHeight: selector.implicitHeight

    UserStatusSelector {
        id: selector
        objectName: "userStatusSelector"
        anchors.fill: parent
        userStatusSelectorModel: dialog.model
    }
}
