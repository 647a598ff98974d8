#pragma once

#include "config/filesystem.h"
#include "folders/folder.h"
#include "folders/folderdefinition.h"
#include "screenshots/shooter.h"
#include "server/testserver.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

// A sync folder for the shots, its local folder made; the caller adds it to the manager.
inline FHC::FolderDefinition shotFolder(const QString &alias, const QString &localPath, const QString &remotePath)
{
    FHC::FolderDefinition definition;
    definition.alias = alias;
    definition.localPath = FHC::FolderDefinition::prepareLocalPath(localPath);
    definition.targetPath = FHC::FolderDefinition::prepareTargetPath(remotePath);
    QDir().mkpath(definition.localPath);
    return definition;
}

/// One run of the folder, prepared and started as its manager starts it, to
/// its end; no other folder may be running.
inline bool runShotFolder(FHC::Folder *folder)
{
    bool finished = false;
    const auto connection = QObject::connect(folder, &FHC::Folder::syncFinished, [&finished] { finished = true; });
    folder->prepareToSync();
    folder->startSync();
    const bool ended = waitFor([&finished] { return finished; }, 20000);
    QObject::disconnect(connection);
    return ended;
}

/// The folder's error blacklist waits over, as if their time had passed.
inline void endShotBlacklistWaits(FHC::Folder *folder)
{
    for (FHC::SyncJournalErrorBlacklistRecord row : folder->journal()->errorBlacklistEntries()) {
        row._lastTryTime -= row._ignoreDuration;
        folder->journal()->setErrorBlacklistEntry(row);
    }
}

/// Its wait over, the refused folder is tried again, and refused once more.
inline void refuseShotFolderAgain(FHC::Folder *folder)
{
    endShotBlacklistWaits(folder);
    runShotFolder(folder);
}

/// A new folder "Drafts" with two files in `folder`, whose creation the server
/// refuses for want of space, tried and refused twice: it exists only here and
/// the error blacklist holds it back. Returns the id of the server's fault.
/// refuseShotFolderAgain() makes a third refusal.
inline int refuseShotFolder(FHC::Folder *folder, FHC::TestServer::Server &server, const QString &user)
{
    for (const char *name : { "Drafts/plan for the spring.odt", "Drafts/budget.ods" }) {
        QFile file(folder->path() + QString::fromUtf8(name));
        QDir().mkpath(QFileInfo(file).path());
        if (file.open(QIODevice::WriteOnly))
            file.write("draft");
        file.close();
        // Saved a while ago: a file too young to go up would make a scene of its own.
        FHC::FileSystem::setModTime(file.fileName(), QDateTime::currentSecsSinceEpoch() - 600);
    }
    auto full = FHC::TestServer::Fault::davError("MKCOL", QStringLiteral("^/remote\\.php/dav/files/%1%2Drafts$").arg(user, folder->remotePathTrailingSlash()), 507,
        QStringLiteral("Sabre\\DAV\\Exception\\InsufficientStorage"), QStringLiteral("Insufficient space"));
    full.times = -1;
    const int fault = server.addFault(full);
    runShotFolder(folder);
    refuseShotFolderAgain(folder);
    return fault;
}

/// Room again on the server: the refused folder goes up in the next run.
inline void recoverShotFolder(FHC::Folder *folder, FHC::TestServer::Server &server, int fault)
{
    server.removeFault(fault);
    endShotBlacklistWaits(folder);
    runShotFolder(folder);
    // The server's push about those uploads queues the folder once more; that
    // run finds nothing to do, and the folder settles as it would.
    if (waitFor([folder] { return folder->syncResult().status() == FHC::SyncResult::NotYetStarted; }, 2000))
        runShotFolder(folder);
}
