#pragma once

#include <QIcon>
#include <QPersistentModelIndex>
#include <QStyledItemDelegate>

namespace FHC {

/**
 * Paints the folder list: tall folder rows with status icon, header, detail
 * lines or progress bar, message boxes and an options button; the add-folder
 * row as a push button. Subfolder and notice rows are standard items.
 *
 * The geometry helpers are static so the account page can hit-test clicks
 * with the same rectangles the painting uses.
 */
class FolderStatusDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    FolderStatusDelegate();

    static QString addFolderText();

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option, const QModelIndex &index) override;

    /// Height of a folder row without message boxes.
    static int rootFolderHeightWithoutErrors(const QFontMetrics &rowMetrics, const QFontMetrics &headerMetrics);
    static QRect addButtonRect(QRect within, Qt::LayoutDirection direction);
    static QRect optionsButtonRect(QRect within, Qt::LayoutDirection direction);
    /// The message-box area of a folder row.
    static QRect errorsListRect(QRect within);

    /// The index under a held mouse button; invalid when no button is held.
    QPersistentModelIndex indexUnderPress() const { return _indexUnderPress; }

public slots:
    void slotStyleChanged();

private:
    void customizeStyle();

    QPersistentModelIndex _indexUnderPress;
    QIcon _optionsIcon;
};

} // namespace FHC
