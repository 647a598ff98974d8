// Folder registration, status pushes and view updates to the connected extensions.

#include "socketapi/socketapi.h"

#include "engine/syncfilestatustracker.h"
#include "folders/folderman.h"
#include "socketapi/socketlistener.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcSocketApi)

namespace FHC {

namespace {
    QString withoutTrailingSlash(QString path)
    {
        if (path.endsWith(QLatin1Char('/')))
            path.chop(1);
        return path;
    }
}

QString SocketApi::buildRegisterPathMessage(const QString &path)
{
    return QStringLiteral("REGISTER_PATH:") + QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
}

QString SocketApi::composeMessage(const QString &verb, const QString &path, const QString &status)
{
    QString message = verb;
    if (!status.isEmpty())
        message += QLatin1Char(':') + status;
    if (!path.isEmpty())
        message += QLatin1Char(':') + QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
    return message;
}

void SocketApi::broadcastMessage(const QString &msg, bool flush)
{
    // Sending may cut a listener off; walk a copy.
    const auto listeners = _listeners.values();
    for (const auto &listener : listeners)
        listener->sendMessage(msg, flush);
}

void SocketApi::slotRegisterPath(const QString &alias)
{
    if (_registeredAliases.contains(alias))
        return;
    const auto folderMan = FolderMan::instance();
    if (Folder *f = folderMan ? folderMan->folder(alias) : nullptr) {
        const QString message = buildRegisterPathMessage(withoutTrailingSlash(f->path()));
        const auto listeners = _listeners.values();
        for (const auto &listener : listeners) {
            qCInfo(lcSocketApi) << "Trying to send SocketAPI Register Path Message -->" << message << "to" << listener->socket();
            listener->sendMessage(message);
        }
    }
    _registeredAliases.insert(alias);
}

void SocketApi::slotUnregisterPath(const QString &alias)
{
    if (!_registeredAliases.contains(alias))
        return;
    const auto folderMan = FolderMan::instance();
    if (Folder *f = folderMan ? folderMan->folder(alias) : nullptr)
        broadcastMessage(composeMessage(QStringLiteral("UNREGISTER_PATH"), withoutTrailingSlash(f->path())), true);
    _registeredAliases.remove(alias);
}

void SocketApi::broadcastStatusPushMessage(const QString &systemPath, SyncFileStatus fileStatus)
{
    const QString message = composeMessage(QStringLiteral("STATUS"), systemPath, fileStatus.toSocketAPIString());
    const int slash = systemPath.lastIndexOf(QLatin1Char('/'));
    const QString directory = slash == -1 ? systemPath : systemPath.left(slash);
    const uint directoryHash = qHash(directory);
    const auto listeners = _listeners.values();
    for (const auto &listener : listeners) {
        if (listener->hasWatchedDirectory(directoryHash))
            listener->sendMessage(message);
    }
}

void SocketApi::slotUpdateFolderView(Folder *f)
{
    if (_listeners.isEmpty() || !f)
        return;
    const auto status = f->syncResult().status();
    switch (status) {
    case SyncResult::SyncPrepare:
    case SyncResult::Success:
    case SyncResult::Paused:
    case SyncResult::Problem:
    case SyncResult::Error:
    case SyncResult::SetupError: {
        const QString rootPath = withoutTrailingSlash(f->path());
        broadcastStatusPushMessage(rootPath, f->engine().syncFileStatusTracker().fileStatus(QString()));
        broadcastMessage(composeMessage(QStringLiteral("UPDATE_VIEW"), rootPath));
        break;
    }
    default:
        qCDebug(lcSocketApi) << "Not sending UPDATE_VIEW for" << f->alias() << "because status() is" << status;
    }
}

} // namespace FHC
