/*
 * Narrows the add-folder row to its button for both hit testing and geometry, while other rows
 * keep the plain tree behaviour.
 */
#include "settings/folderstatusview.h"

#include "settings/folderstatusdelegate.h"
#include "settings/folderstatusmodel.h"

namespace FHC {

FolderStatusView::FolderStatusView(QWidget *parent)
    : QTreeView(parent)
{
}

QModelIndex FolderStatusView::indexAt(const QPoint &point) const
{
    const QModelIndex index = QTreeView::indexAt(point);
    // A point below the last row gives an invalid index, which has no data and is returned as is.
    if (index.data(FolderStatusModel::AddFolderButtonRole).toBool() && !visualRect(index).contains(point))
        return QModelIndex();
    return index;
}

QRect FolderStatusView::visualRect(const QModelIndex &index) const
{
    const QRect rect = QTreeView::visualRect(index);
    if (index.data(FolderStatusModel::AddFolderButtonRole).toBool())
        return FolderStatusDelegate::addButtonRect(rect, layoutDirection());
    return rect;
}

} // namespace FHC
