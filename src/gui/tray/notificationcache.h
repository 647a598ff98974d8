#pragma once

#include <QPair>
#include <QSet>
#include <QString>

namespace FHC {

/// The desktop notifications already shown, each known by its title and message.
class NotificationCache
{
public:
    struct Notification
    {
        QString title;
        QString message;
    };

    bool contains(const Notification &notification) const { return _notifications.contains(keyOf(notification)); }
    void insert(const Notification &notification) { _notifications.insert(keyOf(notification)); }
    void clear() { _notifications.clear(); }

private:
    // The pair itself: neither a hash nor a joined text can make two notifications one.
    using Key = QPair<QString, QString>;
    static Key keyOf(const Notification &notification) { return { notification.title, notification.message }; }

    QSet<Key> _notifications;
};

} // namespace FHC
