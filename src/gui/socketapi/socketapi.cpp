#include "socketapi/socketapi.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcSocketApi, "tidewell.gui.socketapi", QtInfoMsg)

namespace FHC {

SocketApi::SocketApi(QObject *parent)
    : QObject(parent)
{
    qRegisterMetaType<FHC::ShareDialogStartPage>("FHC::ShareDialogStartPage");
    qRegisterMetaType<FHC::SyncFileStatus>("FHC::SyncFileStatus");
}

SocketApi::~SocketApi() = default;

bool SocketApi::isRegistered(const QString &alias) const
{
    return _registeredAliases.contains(alias);
}

void SocketApi::slotUpdateFolderView(Folder *)
{
    // No extension can connect yet, so there is no view to update.
}

void SocketApi::slotUnregisterPath(const QString &alias)
{
    _registeredAliases.remove(alias);
}

void SocketApi::slotRegisterPath(const QString &alias)
{
    _registeredAliases.insert(alias);
}

void SocketApi::broadcastStatusPushMessage(const QString &, SyncFileStatus)
{
    // Nobody listens yet.
}

} // namespace FHC
