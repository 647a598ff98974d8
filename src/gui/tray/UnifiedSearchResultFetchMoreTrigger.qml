import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import Style 1.0

ColumnLayout {
    id: unifiedSearchResultItemFetchMore

    property bool isFetchMoreInProgress: false
    property bool isWithinViewPort: false
    property int fontSize: Style.topLinePixelSize
    property color textColor: "grey"

    Accessible.role: Accessible.ListItem
    Accessible.name: qsTr("Load more results")
    Accessible.onPressAction: unifiedSearchResultMouseArea.clicked(null)

    Label {
        id: unifiedSearchResultItemFetchMoreText
        objectName: "fetchMoreText"
        text: qsTr("Load more results")
        visible: !unifiedSearchResultItemFetchMore.isFetchMoreInProgress
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        Layout.fillWidth: true
        Layout.fillHeight: true
        font.pixelSize: unifiedSearchResultItemFetchMore.fontSize
        color: unifiedSearchResultItemFetchMore.textColor
    }

    BusyIndicator {
        id: unifiedSearchResultItemFetchMoreIconInProgress
        objectName: "fetchMoreBusyIndicator"
        running: visible
        visible: unifiedSearchResultItemFetchMore.isFetchMoreInProgress && unifiedSearchResultItemFetchMore.isWithinViewPort
        Layout.alignment: Qt.AlignHCenter | Qt.AlignVCenter
        Layout.preferredWidth: parent.height * 0.7
        Layout.preferredHeight: parent.height * 0.7
    }
}
