import QtQuick 2.15
import QtQuick.Window 2.15
import io.quaystone.tray 1.0

Window {
    id: dialog
    objectName: "fileActivityDialog"

    property alias model: activityModel

    width: 500
    height: 500

    FileActivityListModel {
        id: activityModel
    }

    ActivityList {
        objectName: "fileActivityList"
        anchors.fill: parent
        model: dialog.model
        onActivityItemClicked: dialog.model.triggerDefaultAction(index)
    }
}
