import QtQuick 2.15
import QtQuick.Controls 2.15
import Style 1.0

TextField {
    id: trayWindowUnifiedSearchTextField

    property var searchModel
    property bool isConnected: false
    readonly property bool isSearchInProgress: !!searchModel && searchModel.isSearchInProgress
    readonly property color textFieldIconsColor: Style.menuBorder
    readonly property int textFieldIconsOffset: 10
    readonly property double textFieldIconsScaleFactor: 0.6
    readonly property int textFieldHorizontalPaddingOffset: 14

    signal clearText()

    text: searchModel ? searchModel.searchTerm : ""
    readOnly: !isConnected || (!!searchModel && searchModel.currentFetchMoreInProgressProviderId !== "")
    placeholderText: qsTr("Search files, messages, events …")
    selectByMouse: true

    leftPadding: trayWindowUnifiedSearchTextFieldSearchIcon.width + textFieldIconsOffset + textFieldHorizontalPaddingOffset
    rightPadding: trayWindowUnifiedSearchTextFieldClearTextButton.width + textFieldIconsOffset + textFieldHorizontalPaddingOffset

    onTextEdited: {
        if (searchModel)
            searchModel.searchTerm = text;
    }
    onClearText: {
        if (searchModel)
            searchModel.searchTerm = "";
    }

    background: Rectangle {
        radius: 5
        border.color: trayWindowUnifiedSearchTextField.activeFocus ? Style.twBlue : Style.menuBorder
        border.width: 1
    }

    Image {
        id: trayWindowUnifiedSearchTextFieldSearchIcon
        objectName: "searchFieldIcon"
        width: Style.trayWindowHeaderHeight * 0.65 * trayWindowUnifiedSearchTextField.textFieldIconsScaleFactor
        height: width
        anchors.left: parent.left
        anchors.leftMargin: parent.textFieldIconsOffset
        anchors.verticalCenter: parent.verticalCenter
        visible: !trayWindowUnifiedSearchTextField.isSearchInProgress
        smooth: true
        antialiasing: true
        mipmap: true
        fillMode: Image.PreserveAspectFit
        source: "image://svgimage-custom-color/search.svg/" + trayWindowUnifiedSearchTextField.textFieldIconsColor
        sourceSize: Qt.size(width, height)
    }

    BusyIndicator {
        id: trayWindowUnifiedSearchTextFieldIconInProgress
        objectName: "searchFieldBusyIndicator"
        running: visible
        visible: trayWindowUnifiedSearchTextField.isSearchInProgress
        anchors.left: parent.left
        anchors.leftMargin: parent.textFieldIconsOffset - 4
        anchors.top: parent.top
        anchors.topMargin: 4
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 4
        width: height
    }

    Image {
        id: trayWindowUnifiedSearchTextFieldClearTextButton
        objectName: "searchFieldClearButton"
        width: Style.trayWindowHeaderHeight * 0.65 * trayWindowUnifiedSearchTextField.textFieldIconsScaleFactor
        height: width
        anchors.right: parent.right
        anchors.rightMargin: parent.textFieldIconsOffset
        anchors.verticalCenter: parent.verticalCenter
        smooth: true
        antialiasing: true
        mipmap: true
        visible: trayWindowUnifiedSearchTextField.text !== ""
        fillMode: Image.PreserveAspectFit
        source: "image://svgimage-custom-color/clear.svg/" + trayWindowUnifiedSearchTextField.textFieldIconsColor
        sourceSize: Qt.size(width, height)

        MouseArea {
            id: trayWindowUnifiedSearchTextFieldClearTextButtonMouseArea
            anchors.fill: parent
            onClicked: trayWindowUnifiedSearchTextField.clearText()
        }
    }
}
