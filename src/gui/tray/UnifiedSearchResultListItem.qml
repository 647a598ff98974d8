import QtQuick 2.15
import QtQuick.Controls 2.15
import Style 1.0

MouseArea {
    id: unifiedSearchResultMouseArea
    objectName: "searchResultItem"

    property var searchModel
    property int textLeftMargin: 18
    property int textRightMargin: 16
    property int iconWidth: 24
    property int iconLeftMargin: 12
    property int titleFontSize: Style.topLinePixelSize
    property int sublineFontSize: Style.subLinePixelSize
    property color titleColor: "black"
    property color sublineColor: "grey"

    property bool isPooled: false

    readonly property string providerId: model.providerId
    readonly property string resultTitle: model.resultTitle
    readonly property string subline: model.subline
    readonly property bool isSearchInProgress: !!searchModel && searchModel.isSearchInProgress
    readonly property string currentFetchMoreInProgressProviderId: searchModel ? searchModel.currentFetchMoreInProgressProviderId : ""
    readonly property bool isFetchMoreTrigger: model.typeAsString === "FetchMoreTrigger"
    readonly property bool isFetchMoreInProgress: currentFetchMoreInProgressProviderId === providerId

    enabled: !isFetchMoreTrigger || !isSearchInProgress
    hoverEnabled: enabled

    ToolTip.visible: containsMouse
    ToolTip.delay: Qt.styleHints.mousePressAndHoldInterval
    ToolTip.text: isFetchMoreTrigger ? qsTr("Load more results") : resultTitle + "\n\n" + subline

    Rectangle {
        id: unifiedSearchResultHoverBackground
        anchors.fill: parent
        color: parent.containsMouse ? Style.lightHover : "transparent"
    }

    Loader {
        anchors.fill: parent
        active: !unifiedSearchResultMouseArea.isFetchMoreTrigger
        sourceComponent: UnifiedSearchResultItem {
            anchors.fill: parent
            title: unifiedSearchResultMouseArea.resultTitle
            subline: unifiedSearchResultMouseArea.subline
            icons: model.icons
            imagePlaceholder: model.imagePlaceholder
            isRounded: model.isRounded
            textLeftMargin: unifiedSearchResultMouseArea.textLeftMargin
            textRightMargin: unifiedSearchResultMouseArea.textRightMargin
            iconWidth: unifiedSearchResultMouseArea.iconWidth
            iconLeftMargin: unifiedSearchResultMouseArea.iconLeftMargin
            titleFontSize: unifiedSearchResultMouseArea.titleFontSize
            sublineFontSize: unifiedSearchResultMouseArea.sublineFontSize
            titleColor: unifiedSearchResultMouseArea.titleColor
            sublineColor: unifiedSearchResultMouseArea.sublineColor
        }
    }

    Loader {
        anchors.fill: parent
        active: unifiedSearchResultMouseArea.isFetchMoreTrigger
        sourceComponent: UnifiedSearchResultFetchMoreTrigger {
            anchors.fill: parent
            isFetchMoreInProgress: unifiedSearchResultMouseArea.isFetchMoreInProgress
            isWithinViewPort: !unifiedSearchResultMouseArea.isPooled
            fontSize: unifiedSearchResultMouseArea.titleFontSize
            textColor: unifiedSearchResultMouseArea.sublineColor
        }
    }

    onClicked: {
        if (isFetchMoreTrigger)
            searchModel.fetchMoreTriggerClicked(providerId);
        else
            searchModel.resultClicked(providerId, model.resourceUrlRole);
    }
}
