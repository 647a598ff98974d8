import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import io.quaystone.tray 1.0 as TW

ColumnLayout {
    id: root

    property var userStatusSelectorModel

    // Server text goes into rich-text labels only escaped.
    function escaped(text) {
        return String(text).replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;")
                           .replace(/"/g, "&quot;").replace(/'/g, "&#39;")
    }

    spacing: 0

    FontMetrics {
        id: metrics
    }

    Label {
        Layout.topMargin: 16
        Layout.leftMargin: 8
        Layout.rightMargin: 8
        Layout.bottomMargin: 8
        Layout.alignment: Qt.AlignHCenter
        font.bold: true
        text: qsTr("Online status")
    }

    GridLayout {
        Layout.margins: 8
        Layout.fillWidth: true
        columns: 2
        rows: 2
        columnSpacing: 8
        rowSpacing: 8

        Repeater {
            model: [
                { name: "onlineButton", text: qsTr("Online"), state: TW.UserStatus.Online, icon: root.userStatusSelectorModel.onlineIcon },
                { name: "awayButton", text: qsTr("Away"), state: TW.UserStatus.Away, icon: root.userStatusSelectorModel.awayIcon },
                { name: "dndButton", text: qsTr("Do not disturb"), state: TW.UserStatus.DoNotDisturb, icon: root.userStatusSelectorModel.dndIcon },
                { name: "invisibleButton", text: qsTr("Invisible"), state: TW.UserStatus.Invisible, icon: root.userStatusSelectorModel.invisibleIcon }
            ]

            Button {
                readonly property bool shown: root.userStatusSelectorModel.onlineStatus === modelData.state

                objectName: modelData.name
                Layout.fillWidth: true
                implicitWidth: 100
                checkable: true
                checked: shown
                text: modelData.text
                icon.source: modelData.icon
                icon.color: "transparent"
                onClicked: {
                    root.userStatusSelectorModel.setOnlineStatus(modelData.state)
                    // A click toggles; the model alone says which state is checked.
                    checked = Qt.binding(function() { return shown })
                }
            }
        }
    }

    Label {
        Layout.topMargin: 16
        Layout.leftMargin: 8
        Layout.rightMargin: 8
        Layout.bottomMargin: 8
        Layout.alignment: Qt.AlignHCenter
        font.bold: true
        text: qsTr("Status message")
    }

    RowLayout {
        Layout.topMargin: 8
        Layout.leftMargin: 8
        Layout.rightMargin: 8
        Layout.bottomMargin: 16
        Layout.fillWidth: true

        Button {
            id: emojiButton
            objectName: "emojiButton"
            Layout.preferredWidth: messageField.height
            Layout.preferredHeight: messageField.height
            text: root.userStatusSelectorModel.userStatusEmoji
            contentItem: Text {
                objectName: "emojiButtonText"
                text: emojiButton.text
                textFormat: Text.PlainText
                font.pixelSize: Math.round(metrics.height * 1.2)
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
            onClicked: emojiPopup.open()
        }

        Popup {
            id: emojiPopup
            objectName: "emojiPopup"
            padding: 0
            margins: 0
            parent: Overlay.overlay
            anchors.centerIn: Overlay.overlay

            EmojiPicker {
                id: emojiPicker
                objectName: "emojiPicker"
                onChosen: {
                    root.userStatusSelectorModel.userStatusEmoji = emoji
                    emojiPopup.close()
                }
            }
        }

        TextField {
            id: messageField
            objectName: "messageField"
            Layout.fillWidth: true
            placeholderText: qsTr("What is your status?")
            text: root.userStatusSelectorModel.userStatusMessage
            selectByMouse: true
            onEditingFinished: root.userStatusSelectorModel.setUserStatusMessage(text)
        }
    }

    Repeater {
        objectName: "predefinedStatuses"
        model: root.userStatusSelectorModel.predefinedStatusesCount

        Button {
            id: predefinedButton

            readonly property var status: root.userStatusSelectorModel.predefinedStatus(index)

            objectName: "predefinedStatusButton" + index
            Layout.fillWidth: true
            flat: !hovered
            hoverEnabled: true
            text: root.escaped(status.icon) + " <b>" + root.escaped(status.message) + "</b> - "
                  + root.escaped(root.userStatusSelectorModel.predefinedStatusClearAt(index))
            contentItem: Text {
                text: predefinedButton.text
                textFormat: Text.RichText
                font: predefinedButton.font
                color: predefinedButton.palette.buttonText
                verticalAlignment: Text.AlignVCenter
            }
            onClicked: root.userStatusSelectorModel.setPredefinedStatus(index)
        }
    }

    RowLayout {
        Layout.topMargin: 16
        Layout.leftMargin: 8
        Layout.rightMargin: 8
        Layout.bottomMargin: 8
        Layout.fillWidth: true

        Label {
            text: qsTr("Clear status message after")
        }

        ComboBox {
            id: clearAtCombo
            objectName: "clearAtCombo"
            Layout.fillWidth: true
            model: root.userStatusSelectorModel.clearAtValues
            displayText: root.userStatusSelectorModel.clearAt
            onActivated: root.userStatusSelectorModel.setClearAt(index)
        }
    }

    RowLayout {
        Layout.margins: 8
        Layout.fillWidth: true

        Button {
            objectName: "clearStatusButton"
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            text: qsTr("Clear status message")
            onClicked: root.userStatusSelectorModel.clearUserStatus()
        }

        Button {
            objectName: "setStatusButton"
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            highlighted: true
            text: qsTr("Set status message")
            onClicked: {
                // A message typed but not yet confirmed is what the user means to send.
                if (messageField.text !== root.userStatusSelectorModel.userStatusMessage)
                    root.userStatusSelectorModel.setUserStatusMessage(messageField.text)
                root.userStatusSelectorModel.setUserStatus()
            }
        }
    }

    ErrorBox {
        objectName: "errorBox"
        Layout.margins: 8
        Layout.fillWidth: true
        visible: root.userStatusSelectorModel.errorMessage !== ""
        textFormat: Text.StyledText
        text: "<b>Error:</b> " + root.escaped(root.userStatusSelectorModel.errorMessage)
    }
}
