import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import io.quaystone.tray 1.0
import Style 1.0

MenuItem {
    id: userLine
    objectName: "userLine"

    signal showUserStatusSelectorDialog(int id)

    readonly property int row: model.id
    readonly property bool hasUserStatus: model.isConnected && model.serverHasUserStatus

    height: Style.trayWindowHeaderHeight
    activeFocusOnTab: false

    Accessible.role: Accessible.MenuItem
    Accessible.name: qsTr("Account entry")

    RowLayout {
        id: userLineLayout
        spacing: 0
        width: parent.width
        height: parent.height

        Button {
            id: accountButton
            objectName: "switchAccountButton"

            Layout.preferredWidth: userLine.width * 5 / 6
            Layout.preferredHeight: userLine.height
            display: AbstractButton.IconOnly
            hoverEnabled: true
            flat: true

            Accessible.role: Accessible.Button
            Accessible.name: qsTr("Switch to account") + " " + model.name
            Accessible.onPressAction: accountButton.clicked()

            onClicked: {
                if (!model.isCurrentUser)
                    UserModel.switchCurrentUser(userLine.row);
                else
                    accountMenu.close();
            }

            background: Rectangle {
                x: 1
                y: 1
                width: accountButton.width - 2
                height: accountButton.height - 2
                color: accountButton.hovered || accountButton.visualFocus ? Style.lightHover : "transparent"
            }

            RowLayout {
                id: accountControlRowLayout
                height: accountButton.height
                width: accountButton.width
                spacing: Style.userStatusSpacing

                Image {
                    id: accountAvatar
                    Layout.leftMargin: 7
                    verticalAlignment: Qt.AlignCenter
                    cache: false
                    source: model.avatar !== "" ? model.avatar : "image://avatars/fallbackBlack"
                    Layout.preferredHeight: Style.accountAvatarSize
                    Layout.preferredWidth: Style.accountAvatarSize
                    sourceSize.width: Style.accountAvatarSize
                    sourceSize.height: Style.accountAvatarSize

                    Rectangle {
                        id: accountStatusIndicatorBackground
                        visible: userLine.hasUserStatus
                        width: accountStatusIndicator.sourceSize.width + 2
                        height: width
                        anchors.bottom: accountAvatar.bottom
                        anchors.right: accountAvatar.right
                        color: accountButton.hovered || accountButton.visualFocus ? "#f6f6f6" : "white"
                        radius: width * 0.5
                    }

                    Image {
                        id: accountStatusIndicator
                        visible: userLine.hasUserStatus
                        source: model.statusIcon
                        cache: false
                        x: accountStatusIndicatorBackground.x + 1
                        y: accountStatusIndicatorBackground.y + 1
                        sourceSize.width: Style.accountAvatarStateIndicatorSize
                        sourceSize.height: Style.accountAvatarStateIndicatorSize

                        Accessible.role: Accessible.Indicator
                        Accessible.name: model.desktopNotificationsAllowed ? qsTr("Current user status is online")
                                                                           : qsTr("Current user status is do not disturb")
                    }
                }

                Column {
                    id: accountLabels
                    Layout.leftMargin: Style.accountLabelsSpacing
                    Layout.fillWidth: true
                    Layout.maximumWidth: parent.width - Style.accountLabelsSpacing

                    Label {
                        id: accountUser
                        objectName: "accountName"
                        width: parent.width
                        text: model.name
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        color: "black"
                        font.pixelSize: Style.topLinePixelSize
                        font.bold: true
                    }

                    Row {
                        id: userStatus
                        visible: userLine.hasUserStatus
                        width: parent.width

                        Label {
                            id: emoji
                            visible: model.statusEmoji !== ""
                            height: Style.topLinePixelSize
                            topPadding: -Style.accountLabelsSpacing
                            text: model.statusEmoji
                            textFormat: Text.PlainText
                        }
                        Label {
                            id: message
                            visible: model.statusMessage !== ""
                            height: Style.topLinePixelSize
                            width: parent.width - parent.spacing - emoji.width
                            leftPadding: Style.accountLabelsSpacing
                            text: model.statusMessage
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            color: "black"
                            font.pixelSize: Style.subLinePixelSize
                        }
                    }

                    Label {
                        id: accountServer
                        width: Style.currentAccountLabelWidth
                        height: Style.topLinePixelSize
                        text: model.server
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        color: "black"
                        font.pixelSize: Style.subLinePixelSize
                    }
                }
            }
        }

        Button {
            id: userMoreButton
            objectName: "accountActionsButton"

            Layout.preferredWidth: userLine.width / 6
            Layout.preferredHeight: userLine.height
            flat: true
            display: AbstractButton.IconOnly
            hoverEnabled: true
            icon.source: "qrc:///client/theme/more.svg"
            icon.color: "transparent"

            Accessible.role: Accessible.ButtonMenu
            Accessible.name: qsTr("Account actions")
            Accessible.onPressAction: userMoreButton.clicked()

            onClicked: {
                if (userMoreButtonMenu.visible)
                    userMoreButtonMenu.close();
                else
                    userMoreButtonMenu.popup();
            }

            background: Rectangle {
                y: 1
                width: userMoreButton.width
                height: userMoreButton.height - 2
                color: "grey"
                opacity: userMoreButton.hovered || userMoreButton.visualFocus ? 0.2 : 0
            }

            Menu {
                id: userMoreButtonMenu
                objectName: "accountActionsMenu"
                width: 120
                closePolicy: Menu.CloseOnPressOutsideParent | Menu.CloseOnEscape

                background: Rectangle {
                    border.color: Style.menuBorder
                    radius: 2
                }

                MenuItem {
                    id: setStatusEntry
                    objectName: "setStatusEntry"
                    visible: userLine.hasUserStatus
                    height: visible ? implicitHeight : 0
                    text: qsTr("Set status")
                    font.pixelSize: Style.topLinePixelSize
                    hoverEnabled: true
                    background: MenuHighlight { menuItem: setStatusEntry }

                    Accessible.role: Accessible.MenuItem
                    Accessible.name: text
                    Accessible.onPressAction: setStatusEntry.clicked()

                    onClicked: {
                        showUserStatusSelectorDialog(userLine.row);
                        accountMenu.close();
                    }
                }

                MenuItem {
                    id: logInOutEntry
                    objectName: "logInOutEntry"
                    text: model.isConnected ? qsTr("Log out") : qsTr("Log in")
                    font.pixelSize: Style.topLinePixelSize
                    hoverEnabled: true
                    background: MenuHighlight { menuItem: logInOutEntry }

                    Accessible.role: Accessible.MenuItem
                    Accessible.name: text
                    Accessible.onPressAction: logInOutEntry.clicked()

                    onClicked: {
                        if (model.isConnected)
                            UserModel.logout(userLine.row);
                        else
                            UserModel.login(userLine.row);
                        accountMenu.close();
                    }
                }

                MenuItem {
                    id: removeAccountEntry
                    objectName: "removeAccountEntry"
                    text: qsTr("Remove account")
                    font.pixelSize: Style.topLinePixelSize
                    hoverEnabled: true
                    background: MenuHighlight { menuItem: removeAccountEntry }

                    Accessible.role: Accessible.MenuItem
                    Accessible.name: text
                    Accessible.onPressAction: removeAccountEntry.clicked()

                    onClicked: {
                        UserModel.removeAccount(userLine.row);
                        accountMenu.close();
                    }
                }
            }
        }
    }
}
