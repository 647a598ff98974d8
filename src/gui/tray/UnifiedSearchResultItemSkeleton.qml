import QtQuick 2.15
import QtQuick.Layouts 1.15
import Style 1.0

RowLayout {
    id: unifiedSearchResultSkeletonItemDetails

    property int textLeftMargin: 18
    property int textRightMargin: 16
    property int iconWidth: 24
    property int iconLeftMargin: 12
    property int titleFontSize: Style.topLinePixelSize
    property int sublineFontSize: Style.subLinePixelSize
    property color titleColor: "black"
    property color sublineColor: "grey"
    property color iconColor: "#afafaf"
    property int index: 0

    Accessible.role: Accessible.ListItem
    Accessible.name: qsTr("Search result skeleton.")

    Item {
        Layout.fillHeight: true
        Layout.preferredWidth: unifiedSearchResultSkeletonItemDetails.iconWidth + unifiedSearchResultSkeletonItemDetails.iconLeftMargin
        Rectangle {
            id: unifiedSearchResultSkeletonThumbnail
            color: unifiedSearchResultSkeletonItemDetails.iconColor
            x: unifiedSearchResultSkeletonItemDetails.iconLeftMargin
            anchors.verticalCenter: parent.verticalCenter
            width: unifiedSearchResultSkeletonItemDetails.iconWidth
            height: unifiedSearchResultSkeletonItemDetails.iconWidth
        }
    }

    Column {
        id: unifiedSearchResultSkeletonTextContainer
        Layout.fillWidth: true
        Layout.alignment: Qt.AlignVCenter
        Layout.leftMargin: unifiedSearchResultSkeletonItemDetails.textLeftMargin
        Layout.rightMargin: unifiedSearchResultSkeletonItemDetails.textRightMargin
        spacing: 4

        Rectangle {
            id: unifiedSearchResultSkeletonTitleText
            color: unifiedSearchResultSkeletonItemDetails.titleColor
            height: unifiedSearchResultSkeletonItemDetails.titleFontSize
            width: parent.width
        }

        Rectangle {
            id: unifiedSearchResultSkeletonSublineText
            color: unifiedSearchResultSkeletonItemDetails.sublineColor
            height: unifiedSearchResultSkeletonItemDetails.sublineFontSize
            width: parent.width
        }
    }
}
