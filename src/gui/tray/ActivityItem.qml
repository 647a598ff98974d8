import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import io.quaystone.tray 1.0
import Style 1.0

MouseArea {
    id: activityMouseArea
    objectName: "activityItem"

    readonly property int maxActionButtons: 2
    // The list's model: the row's actions go to the model that made the row.
    property var listModel
    property Flickable flickable

    readonly property int row: index
    readonly property string type: model.type
    readonly property string path: model.path
    readonly property string link: model.link
    readonly property string displayPath: model.displayPath
    readonly property string absolutePath: model.absolutePath
    readonly property string displayLocation: model.displayLocation
    readonly property string objectType: model.objectType
    readonly property var links: model.links
    // A folder-wide sync error names no file: its subject is what went wrong.
    readonly property string syncErrorText: type === "Sync" && displayPath === "" ? model.subject : ""
    readonly property bool isShareable: model.isShareable
    readonly property bool displayActions: model.displayActions
    readonly property int buttonCount: links.length > maxActionButtons ? 1 : links.length
    // With more actions than buttons the menu holds those without a button; otherwise all of them.
    readonly property var menuActionIndexes: {
        const result = [];
        for (let i = 0; i < links.length; ++i) {
            if (links.length <= maxActionButtons || i >= buttonCount)
                result.push(i);
        }
        return result;
    }

    // In the list's pool of rows to reuse: out of view, out of reach and of
    // the accessibility tree until it shows a row again.
    property bool isPooled: false

    signal fileActivityButtonClicked(string absolutePath)

    ListView.onPooled: {
        isPooled = true;
        if (moreActionsMenuLoader.item)
            moreActionsMenuLoader.item.close();
    }
    ListView.onReused: isPooled = false

    visible: !isPooled
    enabled: path !== "" || link !== ""
    hoverEnabled: true

    Accessible.role: Accessible.ListItem
    Accessible.name: path !== "" ? qsTr("Open %1 locally").arg(displayPath) : model.message
    Accessible.onPressAction: activityMouseArea.clicked(null)

    ToolTip.visible: containsMouse && (syncErrorText !== "" || displayLocation !== "")
    ToolTip.delay: Qt.styleHints.mousePressAndHoldInterval
    ToolTip.text: syncErrorText !== "" ? syncErrorText : qsTr("In %1").arg(displayLocation)

    function triggerAction(actionIndex) {
        if (listModel)
            listModel.triggerAction(row, actionIndex);
    }

    function actionIcon(actionIndex) {
        const verb = String(links[actionIndex].verb);
        if (verb === "WEB" && (objectType === "chat" || objectType === "call"))
            return "qrc:///client/theme/reply.svg";
        if (verb === "DELETE")
            return "qrc:///client/theme/close.svg";
        return "qrc:///client/theme/confirm.svg";
    }

    Rectangle {
        anchors.fill: parent
        anchors.margins: 2
        color: activityMouseArea.containsMouse ? Style.lightHover : "transparent"
    }

    RowLayout {
        id: activityItem
        anchors.fill: parent
        spacing: 0
        // A mouse area's own enabled flag does not reach its children.
        enabled: activityMouseArea.enabled

        Image {
            id: activityIcon
            objectName: "activityIcon"
            Layout.leftMargin: 20
            Layout.preferredWidth: shareButton.icon.width
            Layout.preferredHeight: shareButton.icon.height
            verticalAlignment: Qt.AlignCenter
            cache: true
            source: model.icon
            sourceSize.height: 64
            sourceSize.width: 64
        }

        Column {
            id: activityTextColumn
            Layout.leftMargin: 14
            Layout.topMargin: 4
            Layout.bottomMargin: 4
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
            spacing: 4

            Label {
                id: activityTextTitle
                objectName: "activityTitle"
                width: parent.width
                text: (type === "Activity" || type === "Notification") ? model.subject : model.message
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.pixelSize: Style.topLinePixelSize
                color: model.activityTextTitleColor
            }

            Label {
                id: activityTextInfo
                objectName: "activitySecondLine"
                width: parent.width
                text: syncErrorText !== "" ? syncErrorText : type === "Sync" ? displayPath : type === "File" ? model.subject : type === "Notification" ? model.message : ""
                height: text !== "" ? implicitHeight : 0
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.pixelSize: Style.subLinePixelSize
            }

            Label {
                id: activityTextDateTime
                objectName: "activityDateTime"
                width: parent.width
                text: model.dateTime
                height: text !== "" ? implicitHeight : 0
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.pixelSize: Style.subLinePixelSize
                color: "#808080"
            }
        }

        RowLayout {
            id: activityActionsLayout
            Layout.minimumWidth: 28
            Layout.fillWidth: true
            Layout.rightMargin: 4
            Layout.alignment: Qt.AlignRight
            spacing: 0

            Item {
                Layout.fillWidth: true
            }

            Repeater {
                model: activityMouseArea.buttonCount

                ActivityActionButton {
                    id: activityActionButton
                    objectName: "activityActionButton"

                    readonly property var action: activityMouseArea.links[index]
                    readonly property bool primary: index === 0 && String(action.verb) !== "DELETE"

                    Layout.fillHeight: true
                    Layout.minimumWidth: primary ? 80 : -1
                    Layout.preferredWidth: primary ? -1 : activityMouseArea.height

                    text: primary ? action.label : ""
                    tooltipText: action.label
                    imageSource: primary ? "" : activityMouseArea.actionIcon(index)

                    textColor: Style.twBlue
                    textColorHovered: Style.lightHover
                    textBorderColor: Style.twBlue
                    textBgColor: "transparent"
                    textBgColorHovered: Style.twBlue

                    onClicked: activityMouseArea.triggerAction(index)
                }
            }

            Button {
                id: shareButton
                objectName: "shareButton"

                Layout.preferredWidth: activityMouseArea.height
                Layout.fillHeight: true
                visible: activityMouseArea.isShareable
                flat: true
                hoverEnabled: true
                display: AbstractButton.IconOnly
                icon.source: "qrc:///client/theme/share.svg"
                icon.color: "transparent"
                icon.width: 28
                icon.height: 28

                ToolTip.visible: hovered
                ToolTip.delay: 1000
                ToolTip.text: qsTr("Open share dialog")

                Accessible.role: Accessible.Button
                Accessible.name: qsTr("Share %1").arg(activityMouseArea.displayPath)
                Accessible.onPressAction: shareButton.clicked()

                background: Rectangle {
                    color: shareButton.hovered ? Style.lightHover : "transparent"
                }

                onClicked: Systray.openShareDialog(activityMouseArea.displayPath, activityMouseArea.absolutePath)
            }

            Button {
                id: moreActionsButton
                objectName: "moreActionsButton"

                Layout.preferredWidth: activityMouseArea.height
                Layout.preferredHeight: activityMouseArea.height
                visible: activityMouseArea.displayActions
                         && (activityMouseArea.path !== "" || activityMouseArea.links.length > activityMouseArea.maxActionButtons)
                flat: true
                hoverEnabled: true
                display: AbstractButton.IconOnly
                icon.source: "qrc:///client/theme/more.svg"
                icon.color: "transparent"

                ToolTip.visible: hovered
                ToolTip.delay: 1000
                ToolTip.text: qsTr("Show more actions")

                Accessible.role: Accessible.Button
                Accessible.name: qsTr("Show more actions")
                Accessible.onPressAction: moreActionsButton.clicked()

                background: Rectangle {
                    color: moreActionsButton.hovered ? Style.lightHover : "transparent"
                }

                onClicked: {
                    moreActionsMenuLoader.active = true;
                    moreActionsMenuLoader.item.popup();
                }

                // Made when first opened: a menu in every row would double
                // what a new row costs.
                Loader {
                    id: moreActionsMenuLoader
                    active: false

                    sourceComponent: AutoSizingMenu {
                        id: moreActionsButtonContextMenu
                        objectName: "moreActionsMenu"
                        parent: moreActionsButton

                        Connections {
                            target: activityMouseArea.flickable
                            function onMovementStarted() {
                                moreActionsButtonContextMenu.close();
                            }
                        }

                        MenuItem {
                            id: viewActivityEntry
                            objectName: "viewActivityEntry"
                            text: qsTr("View activity")
                            font.pixelSize: Style.topLinePixelSize
                            onClicked: activityMouseArea.fileActivityButtonClicked(activityMouseArea.absolutePath)
                        }

                        Instantiator {
                            model: activityMouseArea.menuActionIndexes
                            delegate: MenuItem {
                                objectName: "moreActionsEntry"
                                readonly property int actionIndex: modelData
                                text: activityMouseArea.links[actionIndex].label
                                font.pixelSize: Style.topLinePixelSize
                                onClicked: activityMouseArea.triggerAction(actionIndex)
                            }
                            onObjectAdded: moreActionsButtonContextMenu.insertItem(index + 1, object)
                            onObjectRemoved: moreActionsButtonContextMenu.removeItem(object)
                        }
                    }
                }
            }
        }
    }
}
