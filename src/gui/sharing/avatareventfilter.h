#pragma once

#include <QObject>
#include <QPoint>

namespace FHC {

/// Reports a context-menu request on the watched widget, with its global position, and consumes it.
class AvatarEventFilter : public QObject
{
    Q_OBJECT
public:
    explicit AvatarEventFilter(QObject *parent = nullptr);

    bool eventFilter(QObject *obj, QEvent *event) override;

signals:
    void clicked();
    void contextMenu(const QPoint &globalPosition);
};

} // namespace FHC
