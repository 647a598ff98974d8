// Resolving local paths to their folders, and the commands that only answer
// questions: statuses, version and menu texts.

#include "socketapi/socketapi.h"

#include "common/version.h"
#include "config/theme.h"
#include "engine/syncfilestatustracker.h"
#include "folders/folderman.h"
#include "socketapi/socketlistener.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcSocketApi)

namespace FHC {

namespace {
    const QString statusVirtualFileSuffix = QStringLiteral(".quaystone");
    const char protocolVersion[] = "1.1";

    QString withoutVirtualFileSuffix(QString path)
    {
        if (path.endsWith(statusVirtualFileSuffix))
            path.chop(statusVirtualFileSuffix.size());
        return path;
    }
}

SocketApi::FileData SocketApi::FileData::get(const QString &localFile)
{
    FileData data;
    data.localPath = QDir::cleanPath(localFile);
    if (data.localPath.endsWith(QLatin1Char('/')))
        data.localPath.chop(1);

    const auto folderMan = FolderMan::instance();
    data.folder = folderMan ? folderMan->folderForPath(data.localPath) : nullptr;
    if (!data.folder)
        return data;

    data.folderRelativePath = data.localPath.mid(data.folder->cleanPath().length() + 1);
    data.serverRelativePath = QDir(data.folder->remotePath()).filePath(data.folderRelativePath);
    data.serverRelativePath = withoutVirtualFileSuffix(data.serverRelativePath);
    return data;
}

SyncJournalFileRecord SocketApi::FileData::journalRecord() const
{
    SyncJournalFileRecord record;
    if (folder)
        folder->journal()->getFileRecord(folderRelativePath, &record);
    return record;
}

SyncFileStatus SocketApi::FileData::syncFileStatus() const
{
    if (!folder)
        return SyncFileStatus::StatusNone;
    return folder->engine().syncFileStatusTracker().fileStatus(folderRelativePath);
}

SocketApi::FileData SocketApi::FileData::parentFolder() const
{
    return FileData::get(QFileInfo(localPath).dir().path());
}

QString SocketApi::FileData::folderRelativePathNoVfsSuffix() const
{
    return withoutVirtualFileSuffix(folderRelativePath);
}

bool SocketApi::FileData::keepsInFolder(const QString &path) const
{
    if (!folder)
        return false;
    const QString root = folder->cleanPath();
    const QString clean = QDir::cleanPath(path);
    if (!clean.startsWith(root + QLatin1Char('/')))
        return false;
    // The item itself may be a link; the directories above it must not lead out.
    QString directory = QFileInfo(clean).path();
    while (directory.length() > root.length() && !QFileInfo::exists(directory))
        directory = QFileInfo(directory).path();
    const QString canonical = QFileInfo(directory).canonicalFilePath();
    return canonical == root || canonical.startsWith(root + QLatin1Char('/'));
}

void SocketApi::command_RETRIEVE_FOLDER_STATUS(const QString &argument, SocketListener *listener)
{
    command_RETRIEVE_FILE_STATUS(argument, listener);
}

void SocketApi::command_RETRIEVE_FILE_STATUS(const QString &argument, SocketListener *listener)
{
    const FileData data = FileData::get(argument);
    QString statusString;
    if (!data.folder) {
        statusString = QStringLiteral("NOP");
    } else {
        const QString directory = data.localPath.left(data.localPath.lastIndexOf(QLatin1Char('/')));
        listener->addWatchedDirectory(qHash(directory));
        statusString = data.syncFileStatus().toSocketAPIString();
    }
    listener->sendMessage(QStringLiteral("STATUS:") + statusString + QLatin1Char(':') + QDir::toNativeSeparators(argument));
}

void SocketApi::command_VERSION(const QString &, SocketListener *listener)
{
    listener->sendMessage(QStringLiteral("VERSION:" QUAYSTONE_VERSION_STRING ":") + QLatin1String(protocolVersion));
}

void SocketApi::command_SHARE_MENU_TITLE(const QString &, SocketListener *listener)
{
    listener->sendMessage(QStringLiteral("SHARE_MENU_TITLE:") + Theme::instance()->appNameGUI());
}

void SocketApi::command_GET_STRINGS(const QString &argument, SocketListener *listener)
{
    // Translated once, in the language of the first request.
    static const QVector<QPair<QString, QString>> strings {
        { QStringLiteral("SHARE_MENU_TITLE"), tr("Share options") },
        { QStringLiteral("FILE_ACTIVITY_MENU_TITLE"), tr("Activity") },
        { QStringLiteral("CONTEXT_MENU_TITLE"), Theme::instance()->appNameGUI() },
        { QStringLiteral("COPY_PRIVATE_LINK_MENU_TITLE"), tr("Copy private link to clipboard") },
        { QStringLiteral("EMAIL_PRIVATE_LINK_MENU_TITLE"), tr("Send private link by email …") },
        { QStringLiteral("CONTEXT_MENU_ICON"), QStringLiteral("Quaystone") },
    };
    listener->sendMessage(QStringLiteral("GET_STRINGS:BEGIN"));
    for (const auto &entry : strings) {
        if (argument.isEmpty() || argument == entry.first)
            listener->sendMessage(QStringLiteral("STRING:%1:%2").arg(entry.first, entry.second));
    }
    listener->sendMessage(QStringLiteral("GET_STRINGS:END"));
}

} // namespace FHC
