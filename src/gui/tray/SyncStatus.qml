import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import io.quaystone.tray 1.0
import Style 1.0

RowLayout {
    id: layout

    property alias model: syncStatusSummary

    spacing: 0

    SyncStatusSummary {
        id: syncStatusSummary
    }

    Image {
        id: syncIcon
        objectName: "syncIcon"
        Layout.preferredWidth: 32
        Layout.preferredHeight: 32
        Layout.alignment: Qt.AlignVCenter
        Layout.topMargin: 16
        Layout.bottomMargin: 16
        Layout.leftMargin: 16
        source: syncStatusSummary.syncIcon
        sourceSize.width: 32
        sourceSize.height: 32
    }

    RotationAnimator {
        target: syncIcon
        running: syncStatusSummary.syncing
        from: 0
        to: 360
        loops: Animation.Infinite
        duration: 3000
        onStopped: syncIcon.rotation = 0
    }

    ColumnLayout {
        id: syncProgressLayout

        Layout.alignment: Qt.AlignVCenter
        Layout.topMargin: 8
        Layout.rightMargin: 16
        Layout.leftMargin: 10
        Layout.bottomMargin: 8
        Layout.fillWidth: true
        Layout.fillHeight: true

        Text {
            id: syncProgressText
            objectName: "syncStatusText"
            Layout.fillWidth: true
            text: syncStatusSummary.syncStatusString
            textFormat: Text.PlainText
            elide: Text.ElideRight
            verticalAlignment: Text.AlignVCenter
            font.pixelSize: Style.topLinePixelSize
            font.bold: true
        }

        Loader {
            id: syncProgressBarLoader
            objectName: "syncProgressBarLoader"
            Layout.fillWidth: true
            active: syncStatusSummary.syncing
            visible: active
            sourceComponent: ProgressBar {
                id: syncProgressBar
                objectName: "syncProgressBar"
                value: syncStatusSummary.syncProgress
            }
        }

        Text {
            id: syncProgressDetailText
            objectName: "syncStatusDetailText"
            Layout.fillWidth: true
            text: syncStatusSummary.syncStatusDetailString
            textFormat: Text.PlainText
            elide: Text.ElideRight
            visible: text !== ""
            color: "#808080"
            font.pixelSize: Style.subLinePixelSize
        }
    }
}
