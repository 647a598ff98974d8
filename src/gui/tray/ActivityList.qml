import QtQuick 2.15
import QtQuick.Controls 2.15
import io.quaystone.tray 1.0
import org.kde.kirigami 2.15 as Kirigami
import Style 1.0

ScrollView {
    id: controlRoot

    property alias model: activityList.model

    signal showFileActivity(string displayPath, string absolutePath)
    signal activityItemClicked(int index)

    contentWidth: availableWidth
    padding: 1
    ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

    ListView {
        id: activityList
        objectName: "activityListView"

        keyNavigationEnabled: true
        clip: true

        Accessible.role: Accessible.List
        Accessible.name: qsTr("Activity list")

        Kirigami.WheelHandler {
            target: activityList
        }

        delegate: ActivityItem {
            width: activityList.contentItem.width
            height: Style.trayWindowHeaderHeight
            listModel: activityList.model
            flickable: activityList
            onClicked: controlRoot.activityItemClicked(model.index)
            onFileActivityButtonClicked: controlRoot.showFileActivity(model.displayPath, absolutePath)
        }
    }
}
