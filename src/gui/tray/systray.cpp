#include "tray/systray.h"

#include "config/theme.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QLoggingCategory>
#include <QVariantMap>

namespace FHC {

Q_LOGGING_CATEGORY(lcSystray, "tidewell.gui.systray", QtInfoMsg)

namespace {
    QString &notificationService()
    {
        static QString service = QStringLiteral("org.freedesktop.Notifications");
        return service;
    }
}

Systray *Systray::instance()
{
    // Whoever deleted the tray gets a new one on the next request, never a dangling pointer.
    static QPointer<Systray> tray;
    if (!tray)
        tray = new Systray;
    return tray;
}

void Systray::setNotificationService(const QString &service)
{
    notificationService() = service;
}

void Systray::showMessage(const QString &title, const QString &message, MessageIcon icon)
{
    auto bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        QDBusMessage call = QDBusMessage::createMethodCall(notificationService(), QStringLiteral("/org/freedesktop/Notifications"),
            QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
        call << Theme::instance()->appNameGUI() << quint32(0) << QStringLiteral("quaystone") << title << message << QStringList()
             << QVariantMap() << qint32(-1);
        const QDBusMessage reply = bus.call(call, QDBus::Block, 5000);
        if (reply.type() == QDBusMessage::ReplyMessage)
            return;
        qCInfo(lcSystray) << "No notification service:" << reply.errorMessage();
    }
    QSystemTrayIcon::showMessage(title, message, icon);
}

} // namespace FHC
