/*
 * Compares tree items by the byte count stored beside the Size text, and by the standard
 * comparison for other columns.
 */
#include "settings/selectivesynctreeviewitem.h"

#include <QTreeWidget>

namespace FHC {

bool SelectiveSyncTreeViewItem::operator<(const QTreeWidgetItem &other) const
{
    const int column = treeWidget() ? treeWidget()->sortColumn() : 0;
    if (column == 1)
        return data(1, Qt::UserRole).toLongLong() < other.data(1, Qt::UserRole).toLongLong();
    return QTreeWidgetItem::operator<(other);
}

} // namespace FHC
