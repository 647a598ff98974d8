/*
 * Turns context-menu events into a signal and leaves other events to QObject, whose filter returns
 * false so that the watched object still receives them.
 */
#include "sharing/avatareventfilter.h"

#include <QContextMenuEvent>

namespace FHC {

AvatarEventFilter::AvatarEventFilter(QObject *parent)
    : QObject(parent)
{
}

bool AvatarEventFilter::eventFilter(QObject *obj, QEvent *event)
{
    if (event->type() == QEvent::ContextMenu) {
        emit contextMenu(static_cast<QContextMenuEvent *>(event)->globalPos());
        return true;
    }
    return QObject::eventFilter(obj, event);
}

} // namespace FHC
