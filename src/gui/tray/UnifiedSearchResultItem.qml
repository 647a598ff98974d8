import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import QtGraphicalEffects 1.15
import Style 1.0

RowLayout {
    id: unifiedSearchResultItemDetails

    property string title: ""
    property string subline: ""
    property string icons: ""
    property string imagePlaceholder: ""
    property bool isRounded: false

    property int textLeftMargin: 18
    property int textRightMargin: 16
    property int iconWidth: 24
    property int iconLeftMargin: 12
    property int titleFontSize: Style.topLinePixelSize
    property int sublineFontSize: Style.subLinePixelSize
    property color titleColor: "black"
    property color sublineColor: "grey"

    // Search hits name one line; line breaks in them become blanks.
    function oneLine(text) {
        return text.replace(/[\r\n]+/g, " ");
    }

    Accessible.role: Accessible.ListItem
    Accessible.name: title
    Accessible.onPressAction: unifiedSearchResultMouseArea.clicked(null)

    spacing: 0

    Item {
        id: unifiedSearchResultImageContainer
        Layout.preferredWidth: unifiedSearchResultItemDetails.iconWidth + 10
        Layout.preferredHeight: unifiedSearchResultItemDetails.height

        Image {
            id: unifiedSearchResultThumbnail
            objectName: "searchResultThumbnail"
            visible: !unifiedSearchResultItemDetails.isRounded
            x: unifiedSearchResultItemDetails.iconLeftMargin
            anchors.verticalCenter: parent.verticalCenter
            width: unifiedSearchResultItemDetails.iconWidth
            height: unifiedSearchResultItemDetails.iconWidth
            asynchronous: true
            cache: true
            source: unifiedSearchResultItemDetails.icons !== "" ? "image://unified-search-result-icon/" + unifiedSearchResultItemDetails.icons : ""
            sourceSize.width: width
            sourceSize.height: height
        }

        // The thumbnail clipped to a circle: shaders where there are any, else a plain rounded frame.
        Rectangle {
            id: roundedMask
            visible: false
            width: unifiedSearchResultThumbnail.width
            height: unifiedSearchResultThumbnail.height
            radius: width / 2
        }
        OpacityMask {
            visible: unifiedSearchResultItemDetails.isRounded && GraphicsInfo.api !== GraphicsInfo.Software
            anchors.fill: unifiedSearchResultThumbnail
            source: unifiedSearchResultThumbnail
            maskSource: roundedMask
        }
        Image {
            visible: unifiedSearchResultItemDetails.isRounded && GraphicsInfo.api === GraphicsInfo.Software
            anchors.fill: unifiedSearchResultThumbnail
            source: unifiedSearchResultThumbnail.source
            sourceSize.width: width
            sourceSize.height: height
            asynchronous: true
            cache: true
        }

        Image {
            id: unifiedSearchResultThumbnailPlaceholder
            objectName: "searchResultPlaceholder"
            visible: unifiedSearchResultItemDetails.icons !== "" && unifiedSearchResultItemDetails.imagePlaceholder !== ""
                     && unifiedSearchResultThumbnail.status !== Image.Ready
            x: unifiedSearchResultItemDetails.iconLeftMargin
            anchors.verticalCenter: parent.verticalCenter
            width: unifiedSearchResultItemDetails.iconWidth
            height: unifiedSearchResultItemDetails.iconWidth
            cache: true
            source: unifiedSearchResultItemDetails.imagePlaceholder
            sourceSize.width: width
            sourceSize.height: height
        }
    }

    ColumnLayout {
        id: unifiedSearchResultTextContainer
        Layout.fillWidth: true
        Layout.leftMargin: unifiedSearchResultItemDetails.textLeftMargin
        Layout.rightMargin: unifiedSearchResultItemDetails.textRightMargin
        spacing: 4

        Label {
            id: unifiedSearchResultTitleText
            objectName: "searchResultTitle"
            text: unifiedSearchResultItemDetails.oneLine(unifiedSearchResultItemDetails.title)
            textFormat: Text.PlainText
            Layout.fillWidth: true
            elide: Text.ElideRight
            font.pixelSize: unifiedSearchResultItemDetails.titleFontSize
            color: unifiedSearchResultItemDetails.titleColor
        }
        Label {
            id: unifiedSearchResultTextSubline
            objectName: "searchResultSubline"
            text: unifiedSearchResultItemDetails.oneLine(unifiedSearchResultItemDetails.subline)
            textFormat: Text.PlainText
            Layout.fillWidth: true
            elide: Text.ElideRight
            font.pixelSize: unifiedSearchResultItemDetails.sublineFontSize
            color: unifiedSearchResultItemDetails.sublineColor
        }
    }
}
