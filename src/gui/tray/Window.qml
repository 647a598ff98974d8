import QtQml 2.15
import QtQuick 2.15
import QtQuick.Window 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import QtGraphicalEffects 1.15
import io.quaystone.tray 1.0
import org.kde.kirigami 2.15 as Kirigami
import Style 1.0

import "../"

Window {
    id: trayWindow
    objectName: "trayWindow"

    title: Systray.windowTitle
    // A square window when it is an ordinary one.
    width: Systray.useNormalWindow ? Style.trayWindowHeight : Style.trayWindowWidth
    height: Style.trayWindowHeight
    color: "transparent"
    flags: Systray.useNormalWindow ? Qt.Window : Qt.Tool | Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint

    readonly property int maxMenuHeight: Style.trayWindowHeight - Style.trayWindowHeaderHeight - 2 * Style.trayWindowBorderWidth
    readonly property int windowRadius: Systray.useNormalWindow ? 0 : Style.trayWindowRadius
    readonly property bool searchActive: unifiedSearchResultsListViewSkeleton.visible || unifiedSearchResultNothingFound.visible
                                         || unifiedSearchResultsErrorLabel.visible || unifiedSearchResultsView.visible
    readonly property var unifiedSearchModel: UserModel.currentUser ? UserModel.currentUser.unifiedSearchResultsListModel : null

    Component.onCompleted: Systray.forceWindowInit(trayWindow)

    // A panel goes away as soon as the user works elsewhere; an ordinary window stays.
    onActiveChanged: {
        if (!Systray.useNormalWindow && !active) {
            hide();
            Systray.setClosed();
        }
    }

    onClosing: Systray.setClosed()

    onVisibleChanged: {
        rebuildUserLines();
        syncStatus.model.load();
        // The rows' ages stood still while hidden.
        if (visible)
            refreshActivityTimes();
    }

    function refreshActivityTimes() {
        if (typeof activityModel !== "undefined" && activityModel)
            activityModel.refreshTimes();
    }

    function rebuildUserLines() {
        userLineInstantiator.active = false;
        userLineInstantiator.active = true;
    }

    function openFileActivityDialog(displayPath, absolutePath) {
        fileActivityDialogLoader.displayPath = displayPath;
        fileActivityDialogLoader.absolutePath = absolutePath;
        fileActivityDialogLoader.refresh();
    }

    Connections {
        target: UserModel
        function onNewUserSelected() {
            accountMenu.close();
            syncStatus.model.load();
        }
    }

    Connections {
        target: Systray
        function onShowWindow() {
            accountMenu.close();
            appsMenu.close();
            Systray.positionWindow(trayWindow);
            activityList.showNewest();
            trayWindow.show();
            trayWindow.raise();
            trayWindow.requestActivate();
            Systray.setOpened();
            UserModel.fetchCurrentActivityModel();
        }
        function onHideWindow() {
            trayWindow.hide();
            Systray.setClosed();
        }
        function onShowFileActivityDialog(displayPath, absolutePath) {
            trayWindow.openFileActivityDialog(displayPath, absolutePath);
        }
    }

    // A row's age ("now", "5 minutes ago") is worked out when the row is drawn;
    // the rows read theirs again when the window shows, then once a minute.
    Timer {
        objectName: "activityTimesTimer"
        interval: 60000
        repeat: true
        running: trayWindow.visible
        onTriggered: trayWindow.refreshActivityTimes()
    }

    Loader {
        id: userStatusDialogLoader
        objectName: "userStatusDialogLoader"
    }

    Loader {
        id: fileActivityDialogLoader
        objectName: "fileActivityDialogLoader"

        property string displayPath: ""
        property string absolutePath: ""

        // Activating the loader loads the dialog, whose onLoaded comes back here.
        function refresh() {
            if (!active) {
                active = true;
                return;
            }
            item.model.load(activityModel.accountState, absolutePath);
            item.show();
        }

        active: false
        sourceComponent: FileActivityDialog {
            title: qsTr("%1 - File activity").arg(fileActivityDialogLoader.displayPath)
            onClosing: fileActivityDialogLoader.active = false
        }
        onLoaded: refresh()
    }

    Rectangle {
        id: trayWindowBackground
        objectName: "trayWindowBackground"

        anchors.fill: parent
        radius: trayWindow.windowRadius
        border.width: Style.trayWindowBorderWidth
        border.color: Style.menuBorder
        clip: true

        Accessible.role: Accessible.Grouping
        Accessible.name: qsTr("Tidewell desktop main dialog")

        // The rounded clip needs shaders; the software renderer keeps the drawn corners only.
        layer.enabled: GraphicsInfo.api !== GraphicsInfo.Software && trayWindow.windowRadius > 0
        layer.effect: OpacityMask {
            maskSource: Rectangle {
                width: trayWindowBackground.width
                height: trayWindowBackground.height
                radius: trayWindowBackground.radius
            }
        }

        Rectangle {
            id: trayWindowHeaderBackground
            objectName: "trayWindowHeader"

            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            height: Style.trayWindowHeaderHeight
            color: Style.twBlue
            radius: trayWindow.windowRadius

            // Square lower corners under the rounded upper ones.
            Rectangle {
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                height: parent.radius
                color: parent.color
            }

            RowLayout {
                id: trayWindowHeaderLayout

                spacing: 0
                anchors.fill: parent

                Button {
                    id: currentAccountButton
                    objectName: "currentAccountButton"

                    Layout.preferredWidth: Style.currentAccountButtonWidth
                    Layout.preferredHeight: Style.trayWindowHeaderHeight
                    display: AbstractButton.IconOnly
                    flat: true

                    Accessible.role: Accessible.ButtonMenu
                    Accessible.name: qsTr("Current account")
                    Accessible.onPressAction: currentAccountButton.clicked()

                    onClicked: {
                        syncPauseButton.text = Systray.syncIsPaused() ? qsTr("Resume sync for all") : qsTr("Pause sync for all");
                        if (accountMenu.visible)
                            accountMenu.close();
                        else
                            accountMenu.open();
                    }

                    background: Rectangle {
                        color: "white"
                        opacity: currentAccountButton.hovered || currentAccountButton.visualFocus ? 0.2 : 0
                    }

                    Menu {
                        id: accountMenu
                        objectName: "accountMenu"

                        x: currentAccountButton.x + 2
                        y: currentAccountButton.y + Style.trayWindowHeaderHeight + 2
                        width: Style.currentAccountButtonWidth - 2
                        height: Math.min(implicitHeight, trayWindow.maxMenuHeight)
                        closePolicy: Menu.CloseOnPressOutsideParent | Menu.CloseOnEscape

                        background: Rectangle {
                            border.color: Style.menuBorder
                            radius: Style.currentAccountButtonRadius
                        }

                        // Scrolls once the accounts no longer fit under the header.
                        contentItem: ListView {
                            objectName: "accountMenuList"
                            implicitHeight: contentHeight
                            model: accountMenu.contentModel
                            interactive: contentHeight > height
                            clip: true
                            currentIndex: accountMenu.currentIndex
                            ScrollIndicator.vertical: ScrollIndicator {}
                        }

                        onClosed: trayWindow.rebuildUserLines()

                        Instantiator {
                            id: userLineInstantiator
                            model: UserModel
                            delegate: UserLine {
                                onShowUserStatusSelectorDialog: {
                                    userStatusDialogLoader.source = "qrc:/qml/src/gui/UserStatusSelectorDialog.qml";
                                    userStatusDialogLoader.item.title = qsTr("Set user status");
                                    userStatusDialogLoader.item.model.load(id);
                                    userStatusDialogLoader.item.show();
                                }
                            }
                            onObjectAdded: accountMenu.insertItem(index, object)
                            onObjectRemoved: accountMenu.removeItem(object)
                        }

                        MenuItem {
                            id: addAccountButton
                            objectName: "addAccountEntry"
                            height: Style.addAccountButtonHeight
                            hoverEnabled: true

                            Accessible.role: Accessible.MenuItem
                            Accessible.name: qsTr("Add new account")
                            Accessible.onPressAction: addAccountButton.clicked()

                            contentItem: RowLayout {
                                spacing: 0
                                Image {
                                    Layout.leftMargin: 12
                                    verticalAlignment: Qt.AlignCenter
                                    source: "qrc:///client/theme/black/add.svg"
                                    sourceSize.width: Style.headerButtonIconSize
                                    sourceSize.height: Style.headerButtonIconSize
                                }
                                Label {
                                    Layout.leftMargin: 14
                                    Layout.fillWidth: true
                                    text: qsTr("Add account")
                                    color: "black"
                                    font.pixelSize: Style.topLinePixelSize
                                }
                            }
                            background: MenuHighlight { menuItem: addAccountButton }
                            onClicked: UserModel.addAccount()
                        }

                        MenuSeparator {
                            contentItem: Rectangle {
                                implicitHeight: 1
                                color: Style.menuBorder
                            }
                        }

                        MenuItem {
                            id: syncPauseButton
                            objectName: "pauseSyncEntry"
                            font.pixelSize: Style.topLinePixelSize
                            hoverEnabled: true
                            background: MenuHighlight { menuItem: syncPauseButton }

                            Accessible.role: Accessible.MenuItem
                            Accessible.name: Systray.syncIsPaused() ? qsTr("Resume sync for all") : qsTr("Pause sync for all")
                            Accessible.onPressAction: syncPauseButton.clicked()
                            onClicked: Systray.pauseResumeSync()
                        }

                        MenuItem {
                            id: settingsButton
                            objectName: "settingsEntry"
                            text: qsTr("Settings")
                            font.pixelSize: Style.topLinePixelSize
                            hoverEnabled: true
                            background: MenuHighlight { menuItem: settingsButton }

                            Accessible.role: Accessible.MenuItem
                            Accessible.name: text
                            Accessible.onPressAction: settingsButton.clicked()
                            onClicked: Systray.openSettings()
                        }

                        MenuItem {
                            id: exitButton
                            objectName: "exitEntry"
                            text: qsTr("Exit")
                            font.pixelSize: Style.topLinePixelSize
                            hoverEnabled: true
                            background: MenuHighlight { menuItem: exitButton }

                            Accessible.role: Accessible.MenuItem
                            Accessible.name: text
                            Accessible.onPressAction: exitButton.clicked()
                            onClicked: Systray.shutdown()
                        }
                    }

                    RowLayout {
                        id: accountControlRowLayout

                        height: Style.trayWindowHeaderHeight
                        width: Style.currentAccountButtonWidth
                        spacing: 0

                        Image {
                            id: currentAccountAvatar
                            objectName: "currentAccountAvatar"

                            Layout.leftMargin: 8
                            verticalAlignment: Qt.AlignCenter
                            cache: false
                            source: UserModel.currentUser && UserModel.currentUser.avatar !== "" ? UserModel.currentUser.avatar
                                                                                                 : "image://avatars/fallbackWhite"
                            Layout.preferredHeight: Style.accountAvatarSize
                            Layout.preferredWidth: Style.accountAvatarSize
                            sourceSize.width: Style.accountAvatarSize
                            sourceSize.height: Style.accountAvatarSize

                            Accessible.role: Accessible.Graphic
                            Accessible.name: qsTr("Current user avatar")

                            Rectangle {
                                id: currentAccountStatusIndicatorBackground
                                objectName: "currentAccountStatusIndicator"
                                visible: !!UserModel.currentUser && UserModel.currentUser.isConnected
                                         && UserModel.currentUser.serverHasUserStatus
                                width: Style.accountAvatarStateIndicatorSize + 2
                                height: width
                                anchors.bottom: currentAccountAvatar.bottom
                                anchors.right: currentAccountAvatar.right
                                color: Style.twBlue
                                radius: width * 0.5

                                Rectangle {
                                    anchors.fill: parent
                                    color: "white"
                                    opacity: currentAccountButton.hovered ? 0.2 : 0
                                    radius: width * 0.5
                                }

                                Image {
                                    cache: false
                                    x: 1
                                    y: 1
                                    source: UserModel.currentUser ? UserModel.currentUser.statusIcon : ""
                                    sourceSize.width: Style.accountAvatarStateIndicatorSize
                                    sourceSize.height: Style.accountAvatarStateIndicatorSize

                                    Accessible.role: Accessible.Indicator
                                    Accessible.name: UserModel.currentUser && UserModel.currentUser.desktopNotificationsAllowed
                                                     ? qsTr("Current user status is online")
                                                     : qsTr("Current user status is do not disturb")
                                }
                            }
                        }

                        Column {
                            id: accountLabels
                            spacing: 0
                            Layout.alignment: Qt.AlignLeft | Qt.AlignVCenter
                            Layout.leftMargin: Style.userStatusSpacing
                            Layout.fillWidth: true

                            Label {
                                id: currentAccountUser
                                objectName: "currentAccountName"
                                width: Style.currentAccountLabelWidth
                                text: UserModel.currentUser ? UserModel.currentUser.name : ""
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                color: Style.twTextColor
                                font.pixelSize: Style.topLinePixelSize
                                font.bold: true
                            }

                            Row {
                                id: currentUserStatus
                                objectName: "currentUserStatus"
                                visible: !!UserModel.currentUser && UserModel.currentUser.isConnected
                                         && UserModel.currentUser.serverHasUserStatus
                                spacing: Style.accountLabelsSpacing
                                width: parent.width

                                Label {
                                    id: emoji
                                    visible: text !== ""
                                    width: Style.userStatusEmojiSize
                                    text: UserModel.currentUser ? UserModel.currentUser.statusEmoji : ""
                                    textFormat: Text.PlainText
                                    font.pixelSize: Style.subLinePixelSize
                                }
                                Label {
                                    id: message
                                    objectName: "currentUserStatusMessage"
                                    width: Style.currentAccountLabelWidth
                                    visible: text !== ""
                                    text: UserModel.currentUser ? UserModel.currentUser.statusMessage : ""
                                    textFormat: Text.PlainText
                                    elide: Text.ElideRight
                                    color: Style.twTextColor
                                    font.pixelSize: Style.subLinePixelSize
                                }
                            }
                        }

                        Image {
                            Layout.alignment: Qt.AlignRight
                            Layout.margins: Style.accountDropDownCaretMargin
                            verticalAlignment: Qt.AlignCenter
                            source: "image://svgimage-custom-color/caret-down.svg/" + Style.twTextColor
                            sourceSize.width: Style.accountDropDownCaretSize
                            sourceSize.height: Style.accountDropDownCaretSize

                            Accessible.role: Accessible.PopupMenu
                            Accessible.name: qsTr("Account switcher and settings menu")
                        }
                    }
                }

                Item {
                    Layout.fillWidth: true
                }

                Item {
                    id: openLocalFolderArea
                    Layout.preferredWidth: Style.trayWindowHeaderHeight
                    Layout.preferredHeight: Style.trayWindowHeaderHeight
                    visible: !!UserModel.currentUser && UserModel.currentUser.hasLocalFolder
                    Accessible.name: qsTr("Open local folder of current account")

                    HeaderButton {
                        id: openLocalFolderButton
                        objectName: "openLocalFolderButton"
                        anchors.fill: parent
                        icon.source: "qrc:///client/theme/white/folder.svg"
                        onClicked: UserModel.openCurrentAccountLocalFolder()

                        Rectangle {
                            id: folderStateIndicatorBackground
                            width: Style.folderStateIndicatorSize
                            height: width
                            x: openLocalFolderButton.width / 2
                            y: openLocalFolderButton.height / 2
                            radius: width * 0.5
                            color: Style.twBlue
                        }

                        Image {
                            id: folderStateIndicator
                            objectName: "folderStateIndicator"
                            x: folderStateIndicatorBackground.x
                            y: folderStateIndicatorBackground.y
                            cache: false
                            source: UserModel.currentUser && UserModel.currentUser.isConnected ? Style.stateOnlineImageSource
                                                                                               : Style.stateOfflineImageSource
                            sourceSize.width: Style.folderStateIndicatorSize
                            sourceSize.height: Style.folderStateIndicatorSize

                            Accessible.role: Accessible.Indicator
                            Accessible.name: UserModel.currentUser && UserModel.currentUser.isConnected ? qsTr("Connected")
                                                                                                        : qsTr("Disconnected")
                        }
                    }
                }

                HeaderButton {
                    id: trayWindowParlanceButton
                    objectName: "parlanceButton"
                    visible: !!UserModel.currentUser && UserModel.currentUser.serverHasParlance
                    icon.source: "qrc:///client/theme/white/parlance-app.svg"
                    onClicked: UserModel.openCurrentAccountParlance()

                    Accessible.role: Accessible.Button
                    Accessible.name: qsTr("Open Tidewell Parlance in browser")
                    Accessible.onPressAction: trayWindowParlanceButton.clicked()
                }

                HeaderButton {
                    id: trayWindowAppsButton
                    objectName: "appsButton"
                    icon.source: "qrc:///client/theme/white/more-apps.svg"

                    Accessible.role: Accessible.ButtonMenu
                    Accessible.name: qsTr("More apps")
                    Accessible.onPressAction: trayWindowAppsButton.clicked()

                    onClicked: {
                        if (appsMenu.count <= 0)
                            UserModel.openCurrentAccountServer();
                        else if (appsMenu.visible)
                            appsMenu.close();
                        else
                            appsMenu.open();
                    }

                    AutoSizingMenu {
                        id: appsMenu
                        objectName: "appsMenu"
                        y: trayWindowAppsButton.height + 2
                        closePolicy: Menu.CloseOnPressOutsideParent | Menu.CloseOnEscape

                        background: Rectangle {
                            border.color: Style.menuBorder
                            radius: 2
                        }

                        Instantiator {
                            id: appsMenuInstantiator
                            model: UserAppsModel
                            delegate: MenuItem {
                                id: appEntry
                                text: model.appName
                                font.pixelSize: Style.topLinePixelSize
                                icon.source: model.appIconUrl
                                hoverEnabled: true
                                background: MenuHighlight { menuItem: appEntry }

                                Accessible.role: Accessible.MenuItem
                                Accessible.name: qsTr("Open %1 in browser").arg(model.appName)
                                Accessible.onPressAction: appEntry.triggered()

                                onTriggered: UserAppsModel.openAppUrl(appUrl)
                            }
                            onObjectAdded: appsMenu.insertItem(index, object)
                            onObjectRemoved: appsMenu.removeItem(object)
                        }
                    }
                }
            }
        }

        UnifiedSearchInputContainer {
            id: trayWindowUnifiedSearchInputContainer
            objectName: "searchField"

            anchors.top: trayWindowHeaderBackground.bottom
            anchors.left: trayWindowBackground.left
            anchors.right: trayWindowBackground.right
            anchors.margins: 10
            height: Style.trayWindowHeaderHeight * 0.65

            searchModel: trayWindow.unifiedSearchModel
            isConnected: !!UserModel.currentUser && UserModel.currentUser.isConnected
        }

        ErrorBox {
            id: unifiedSearchResultsErrorLabel
            objectName: "searchErrorBox"
            visible: !!trayWindow.unifiedSearchModel && trayWindow.unifiedSearchModel.errorString !== ""
                     && !unifiedSearchResultsView.visible && !trayWindow.unifiedSearchModel.isSearchInProgress
                     && trayWindow.unifiedSearchModel.currentFetchMoreInProgressProviderId === ""
            text: trayWindow.unifiedSearchModel ? trayWindow.unifiedSearchModel.errorString : ""
            color: Style.errorBoxBackgroundColor
            backgroundColor: Style.errorBoxTextColor
            borderColor: "transparent"
            anchors.top: trayWindowUnifiedSearchInputContainer.bottom
            anchors.left: trayWindowBackground.left
            anchors.right: trayWindowBackground.right
            anchors.margins: 10
        }

        UnifiedSearchResultNothingFound {
            id: unifiedSearchResultNothingFound
            objectName: "searchNothingFound"
            visible: false
            anchors.top: trayWindowUnifiedSearchInputContainer.bottom
            anchors.left: trayWindowBackground.left
            anchors.right: trayWindowBackground.right
            anchors.topMargin: 10

            text: trayWindow.unifiedSearchModel ? trayWindow.unifiedSearchModel.searchTerm : ""

            property bool isSearchRunning: !!trayWindow.unifiedSearchModel && trayWindow.unifiedSearchModel.isSearchInProgress
            property bool isSearchResultsEmpty: unifiedSearchResultsListView.count === 0
            property bool nothingFound: text !== "" && isSearchResultsEmpty && !unifiedSearchResultsErrorLabel.visible
                                        && (!trayWindow.unifiedSearchModel || trayWindow.unifiedSearchModel.errorString === "")

            onIsSearchRunningChanged: {
                if (isSearchRunning)
                    visible = false;
                else if (nothingFound)
                    visible = true;
            }
            onTextChanged: visible = false
            onIsSearchResultsEmptyChanged: {
                if (!isSearchResultsEmpty)
                    visible = false;
            }
        }

        UnifiedSearchResultItemSkeletonContainer {
            id: unifiedSearchResultsListViewSkeleton
            objectName: "searchSkeleton"
            visible: !unifiedSearchResultNothingFound.visible && !unifiedSearchResultsView.visible
                     && !unifiedSearchResultsErrorLabel.visible
                     && !!trayWindow.unifiedSearchModel && trayWindow.unifiedSearchModel.errorString === ""
                     && trayWindow.unifiedSearchModel.searchTerm !== ""
            anchors.top: trayWindowUnifiedSearchInputContainer.bottom
            anchors.left: trayWindowBackground.left
            anchors.right: trayWindowBackground.right
            anchors.bottom: trayWindowBackground.bottom
            textLeftMargin: Style.unifiedSearchResultTextLeftMargin
            textRightMargin: Style.unifiedSearchResultTextRightMargin
            iconWidth: Style.unifiedSearchResulIconWidth
            iconLeftMargin: Style.unifiedSearchResulIconLeftMargin
            itemHeight: Style.unifiedSearchItemHeight
            titleFontSize: Style.unifiedSearchResulTitleFontSize
            sublineFontSize: Style.unifiedSearchResulSublineFontSize
            titleColor: Style.unifiedSearchResulTitleColor
            sublineColor: Style.unifiedSearchResulSublineColor
        }

        ScrollView {
            id: unifiedSearchResultsView
            objectName: "searchResults"
            padding: 1
            ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
            contentWidth: availableWidth
            visible: unifiedSearchResultsListView.count > 0

            anchors.top: trayWindowUnifiedSearchInputContainer.bottom
            anchors.left: trayWindowBackground.left
            anchors.right: trayWindowBackground.right
            anchors.bottom: trayWindowBackground.bottom
            anchors.topMargin: 4

            ListView {
                id: unifiedSearchResultsListView
                objectName: "searchResultsList"
                spacing: 4
                clip: true
                keyNavigationEnabled: true
                reuseItems: true

                Accessible.role: Accessible.List
                Accessible.name: qsTr("Unified search results list")

                model: trayWindow.unifiedSearchModel

                Kirigami.WheelHandler {
                    target: unifiedSearchResultsListView
                }

                delegate: UnifiedSearchResultListItem {
                    width: unifiedSearchResultsListView.width
                    height: Style.unifiedSearchItemHeight
                    searchModel: trayWindow.unifiedSearchModel
                    textLeftMargin: Style.unifiedSearchResultTextLeftMargin
                    textRightMargin: Style.unifiedSearchResultTextRightMargin
                    iconWidth: Style.unifiedSearchResulIconWidth
                    iconLeftMargin: Style.unifiedSearchResulIconLeftMargin
                    titleFontSize: Style.unifiedSearchResulTitleFontSize
                    sublineFontSize: Style.unifiedSearchResulSublineFontSize
                    titleColor: Style.unifiedSearchResulTitleColor
                    sublineColor: Style.unifiedSearchResulSublineColor
                    ListView.onPooled: isPooled = true
                    ListView.onReused: isPooled = false
                }

                section.property: "providerName"
                section.criteria: ViewSection.FullString
                section.delegate: UnifiedSearchResultSectionItem {
                    width: unifiedSearchResultsListView.width
                }
            }
        }

        SyncStatus {
            id: syncStatus
            objectName: "syncStatus"

            visible: !trayWindow.searchActive

            anchors.top: trayWindowUnifiedSearchInputContainer.bottom
            anchors.left: trayWindowBackground.left
            anchors.right: trayWindowBackground.right
        }

        ActivityList {
            id: activityList
            objectName: "activityList"

            visible: !trayWindow.searchActive
            anchors.top: syncStatus.bottom
            anchors.left: trayWindowBackground.left
            anchors.right: trayWindowBackground.right
            anchors.bottom: trayWindowBackground.bottom
            activeFocusOnTab: true
            model: typeof activityModel !== "undefined" ? activityModel : null
            onShowFileActivity: trayWindow.openFileActivityDialog(displayPath, absolutePath)
            onActivityItemClicked: model.triggerDefaultAction(index)
        }
    }
}
