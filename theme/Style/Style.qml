pragma Singleton

import QtQuick 2.15
import io.quaystone.tray 1.0

QtObject {
    readonly property color twBlue: Theme.wizardHeaderBackgroundColor
    readonly property color twTextColor: Theme.wizardHeaderTitleColor
    readonly property color lightHover: "#f7f7f7"
    readonly property color menuBorder: "#bdbdbd"

    readonly property color errorBoxTextColor: Theme.errorBoxTextColor
    readonly property color errorBoxBackgroundColor: Theme.errorBoxBackgroundColor
    readonly property color errorBoxBorderColor: Theme.errorBoxBorderColor

    readonly property url stateOnlineImageSource: Theme.stateOnlineImageSource
    readonly property url stateOfflineImageSource: Theme.stateOfflineImageSource

    // Font sizes are in pixels.
    readonly property int topLinePixelSize: 12
    readonly property int subLinePixelSize: 10

    readonly property int trayWindowWidth: 400
    readonly property int trayWindowHeight: 510
    readonly property int trayWindowRadius: 10
    readonly property int trayWindowBorderWidth: 1
    readonly property int trayWindowHeaderHeight: 60

    readonly property int currentAccountButtonWidth: 220
    readonly property int currentAccountButtonRadius: 2
    readonly property int currentAccountLabelWidth: 128

    readonly property int userStatusSpacing: 6
    readonly property int userStatusEmojiSize: 12
    readonly property int accountLabelsSpacing: 4

    readonly property int accountAvatarSize: trayWindowHeaderHeight - 16
    readonly property int accountAvatarStateIndicatorSize: 16
    readonly property int folderStateIndicatorSize: 16

    readonly property int accountDropDownCaretSize: 20
    readonly property int accountDropDownCaretMargin: 8

    readonly property int addAccountButtonHeight: 50
    readonly property int headerButtonIconSize: 32

    readonly property bool hoverEffectsEnabled: true

    readonly property int unifiedSearchItemHeight: trayWindowHeaderHeight
    readonly property int unifiedSearchResultTextLeftMargin: 18
    readonly property int unifiedSearchResultTextRightMargin: 16
    readonly property int unifiedSearchResulIconWidth: 24
    readonly property int unifiedSearchResulIconLeftMargin: 12
    readonly property int unifiedSearchResulTitleFontSize: topLinePixelSize
    readonly property int unifiedSearchResulSublineFontSize: subLinePixelSize
    readonly property color unifiedSearchResulTitleColor: "black"
    readonly property color unifiedSearchResulSublineColor: "grey"
}
