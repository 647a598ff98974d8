import QtQuick 2.15
import QtQuick.Controls 2.15
import io.quaystone.tray 1.0
import org.kde.kirigami 2.15 as Kirigami
import Style 1.0

ScrollView {
    id: controlRoot

    property var model: null
    onModelChanged: activityList.showModel(model)

    signal showFileActivity(string displayPath, string absolutePath)
    signal activityItemClicked(int index)

    contentWidth: availableWidth
    padding: 1
    ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

    /// To the newest rows, as the window opens.
    function showNewest() {
        activityList.showNewest();
    }

    ListView {
        id: activityList
        objectName: "activityListView"

        keyNavigationEnabled: true
        clip: true
        // A run's rows arrive at the top in bursts: the rows pushed out of
        // view come back as the new ones instead of each burst making a
        // screenful of rows and throwing the old ones away.
        reuseItems: true

        // The view follows its current row, which rows inserted above push
        // down, and a reset starts again from the top; so the person's place is
        // noted as the model begins to change and kept once the view has taken
        // the change: at the top, the newest rows stay in view; further down,
        // inserted rows leave it alone and a rebuilt list keeps its offset.
        property bool placeNoted: false
        property bool wasAtTop: true
        property bool wasReset: false
        property real offsetBeforeChange: 0

        function showNewest() {
            currentIndex = count > 0 ? 0 : -1;
            positionViewAtBeginning();
        }

        // Rows waiting in the pool still show the old model's entries, and
        // the view would hand them out for the new one: they go first.
        function showModel(newModel) {
            reuseItems = false;
            model = newModel;
            reuseItems = true;
        }

        Component.onCompleted: showModel(controlRoot.model)

        function notePlace(reset) {
            if (!placeNoted) {
                wasAtTop = atYBeginning;
                offsetBeforeChange = contentY - originY;
                placeNoted = true;
            }
            wasReset = wasReset || reset;
        }

        function keepPlace() {
            if (!placeNoted)
                return;
            placeNoted = false;
            if (wasAtTop)
                showNewest();
            else if (wasReset)
                contentY = originY + offsetBeforeChange;
            wasReset = false;
        }

        Connections {
            target: activityList.model
            ignoreUnknownSignals: true

            function onRowsAboutToBeInserted() {
                activityList.notePlace(false);
            }
            function onModelAboutToBeReset() {
                activityList.notePlace(true);
            }
        }

        onCountChanged: keepPlace()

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
