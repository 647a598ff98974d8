import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import io.quaystone.tray 1.0 as TW

ColumnLayout {
    id: picker

    // Emoji are pictures: drawn larger than the text around them, still inside their cells.
    readonly property int emojiSize: Math.round(metrics.height * 1.2)

    signal chosen(string emoji)

    spacing: 0

    FontMetrics {
        id: metrics
    }

    TW.EmojiModel {
        id: emojiModel
        objectName: "emojiModel"
    }

    ListView {
        id: categories
        objectName: "emojiCategories"
        // As wide as all its cells: a view only makes the cells it has room for.
        Layout.preferredWidth: count * metrics.height * 2
        Layout.preferredHeight: metrics.height * 2
        orientation: ListView.Horizontal
        interactive: false
        model: emojiModel.emojiCategoriesModel

        delegate: ItemDelegate {
            id: category
            width: metrics.height * 2
            height: metrics.height * 2
            padding: 0

            contentItem: Text {
                text: emoji
                font.pixelSize: picker.emojiSize
                textFormat: Text.PlainText
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }

            Rectangle {
                anchors.bottom: parent.bottom
                width: parent.width
                height: 2
                visible: category.ListView.isCurrentItem
                color: "grey"
            }

            onClicked: {
                categories.currentIndex = index
                emojiModel.setCategory(label)
            }
        }
    }

    Rectangle {
        Layout.fillWidth: true
        Layout.preferredHeight: 1
        color: "grey"
    }

    GridView {
        id: emojiGrid
        objectName: "emojiGrid"
        Layout.fillWidth: true
        Layout.fillHeight: true
        Layout.preferredHeight: metrics.height * 8
        cellWidth: metrics.height * 2
        cellHeight: metrics.height * 2
        clip: true
        boundsBehavior: Flickable.DragOverBounds
        model: emojiModel.model

        ScrollBar.vertical: ScrollBar {}

        delegate: ItemDelegate {
            width: metrics.height * 2
            height: metrics.height * 2
            padding: 0

            contentItem: Text {
                text: modelData === undefined ? "" : modelData.unicode
                font.pixelSize: picker.emojiSize
                textFormat: Text.PlainText
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }

            onClicked: {
                picker.chosen(modelData.unicode)
                emojiModel.emojiUsed(modelData)
            }
        }
    }
}
