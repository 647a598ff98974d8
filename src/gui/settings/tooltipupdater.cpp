/*
 * Rewrites a visible tooltip when the model reports new tooltip data. The event filter records
 * where the tip was requested, and dataChanged passes the cursor position to refresh, which
 * decides whether the tip is affected.
 */
#include "settings/tooltipupdater.h"

#include <QCursor>
#include <QHelpEvent>
#include <QToolTip>
#include <QTreeView>

namespace FHC {

ToolTipUpdater::ToolTipUpdater(QTreeView *treeView)
    : QObject(treeView)
    , _view(treeView)
{
    connect(_view->model(), &QAbstractItemModel::dataChanged, this, &ToolTipUpdater::dataChanged);
    _view->viewport()->installEventFilter(this);
}

// Returning false lets the view go on to handle the event and show the tip itself.
bool ToolTipUpdater::eventFilter(QObject *, QEvent *event)
{
    if (event->type() == QEvent::ToolTip)
        _lastToolTipPos = static_cast<QHelpEvent *>(event)->globalPos();
    return false;
}

void ToolTipUpdater::dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight, const QVector<int> &roles)
{
    refresh(topLeft, bottomRight, roles, QCursor::pos());
}

void ToolTipUpdater::refresh(const QModelIndex &topLeft, const QModelIndex &bottomRight, const QVector<int> &roles,
    const QPoint &globalPos)
{
    if (!QToolTip::isVisible() || !roles.contains(Qt::ToolTipRole) || _lastToolTipPos.isNull())
        return;

    // indexAt works in the viewport's coordinates; the view's own would be
    // off by its header and frame.
    const QModelIndex index = _view->indexAt(_view->viewport()->mapFromGlobal(globalPos));
    // A change to one cell counts only if the mouse is over it; a wider range refreshes without
    // checking that it contains the cell.
    if (topLeft == bottomRight && index != topLeft)
        return;

    // Reuses the recorded position, so the tip does not follow the mouse.
    QToolTip::showText(_lastToolTipPos, _view->model()->data(index, Qt::ToolTipRole).toString());
}

} // namespace FHC
