#pragma once

#include <QTreeWidgetItem>

namespace FHC {

/// A folder of the selective-sync tree; the Size column sorts by bytes, not by its text.
class SelectiveSyncTreeViewItem : public QTreeWidgetItem
{
public:
    using QTreeWidgetItem::QTreeWidgetItem;

    bool operator<(const QTreeWidgetItem &other) const override;
};

} // namespace FHC
