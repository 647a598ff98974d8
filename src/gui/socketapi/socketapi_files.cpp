// File commands: availability, conflicts, deleting and moving items, and
// opening a file in the server's editor.

#include "socketapi/socketapi.h"

#include "app/farhavengui.h"
#include "common/utility.h"
#include "common/vfs/vfs.h"
#include "desktop/guiutility.h"
#include "folders/folderman.h"
#include "network/directeditor.h"
#include "network/jobs/jsonapijob.h"
#include "prompt/prompter.h"
#include "socketapi/socketlistener.h"
#include "tray/conflictdialog.h"
#include "tray/conflictsolver.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QMimeDatabase>
#include <QTimer>
#include <QUrlQuery>

Q_DECLARE_LOGGING_CATEGORY(lcSocketApi)

namespace FHC {

namespace {
    QString joined(const Folder *folder, const QString &relativePath)
    {
        return QDir::cleanPath(QDir(folder->path()).filePath(relativePath));
    }
}

QStringList SocketApi::splitPaths(const QString &argument)
{
    // Several paths are separated by the record separator; nothing is escaped.
    return argument.split(QChar(0x1E));
}

void SocketApi::setPinStates(const QString &argument, PinState state)
{
    QList<Folder *> touched;
    for (const QString &file : splitPaths(argument)) {
        const FileData data = FileData::get(file);
        if (!data.folder)
            continue;
        if (!data.folder->vfs()->setPinState(data.folderRelativePath, state)) {
            qCWarning(lcSocketApi) << "Could not set pin state of" << data.folderRelativePath
                                   << (state == PinState::AlwaysLocal ? "to always local" : "to online only");
        }
        data.folder->schedulePathForLocalDiscovery(data.folderRelativePath);
        if (!touched.contains(data.folder))
            touched.append(data.folder);
    }
    for (Folder *folder : qAsConst(touched))
        folder->scheduleThisFolderSoon();
}

void SocketApi::command_MAKE_AVAILABLE_LOCALLY(const QString &filesArg, SocketListener *)
{
    setPinStates(filesArg, PinState::AlwaysLocal);
}

void SocketApi::command_MAKE_ONLINE_ONLY(const QString &filesArg, SocketListener *)
{
    setPinStates(filesArg, PinState::OnlineOnly);
}

void SocketApi::command_RESOLVE_CONFLICT(const QString &localFile, SocketListener *)
{
    const FileData data = FileData::get(localFile);
    if (!data.folder || !Utility::isConflictFile(data.folderRelativePath))
        return;
    // The dialog waits for the user: not inside the socket's read.
    QTimer::singleShot(0, this, [this, data] { resolveConflict(data); });
}

void SocketApi::resolveConflict(const FileData &data)
{
    const FileData current = FileData::get(data.localPath);
    if (current.folder != data.folder || !current.folder)
        return;
    const QString baseName = QString::fromUtf8(current.folder->journal()->conflictFileBaseName(current.folderRelativePath.toUtf8()));
    const QString conflicted = joined(current.folder, current.folderRelativePath);
    const QString base = joined(current.folder, baseName);
    if (baseName.isEmpty() || !current.keepsInFolder(conflicted) || !current.keepsInFolder(base)) {
        qCWarning(lcSocketApi) << "Refusing to resolve" << conflicted << "against" << base << ": it leaves the folder";
        return;
    }
    if (!QFileInfo::exists(conflicted)) {
        qCWarning(lcSocketApi) << "No conflict copy" << conflicted << ": no dialog";
        return;
    }
    // One dialog per conflict, however often it is asked for. A closed one
    // may wait for its deletion: it is done with.
    if (ConflictDialog *open = _conflictDialogs.value(conflicted); open && open->isVisible()) {
        farHavenGui::raiseDialog(open);
        return;
    }

    QPointer<Folder> folder = current.folder;
    // Modal for the user, without a nested loop here.
    auto dialog = new ConflictDialog;
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    _conflictDialogs.insert(conflicted, dialog);
    connect(dialog, &QObject::destroyed, this, [this, conflicted](QObject *gone) {
        // Its own entry only: a newer dialog may stand for the conflict by now.
        // Compared as plain objects: the dying dialog is no ConflictDialog any more.
        const auto entry = _conflictDialogs.constFind(conflicted);
        if (entry != _conflictDialogs.constEnd() && entry.value() == gone)
            _conflictDialogs.remove(conflicted);
    });
    dialog->setBaseFilename(QFileInfo(base).fileName());
    dialog->setLocalVersionFilename(conflicted);
    dialog->setRemoteVersionFilename(base);
    connect(dialog, &QDialog::accepted, this, [folder] {
        if (folder)
            folder->scheduleThisFolderSoon();
    });
    dialog->open();
}

void SocketApi::command_DELETE_ITEM(const QString &localFile, SocketListener *)
{
    const FileData data = FileData::get(localFile);
    if (!data.folder) {
        qCWarning(lcSocketApi) << "Unknown path" << localFile;
        return;
    }
    if (!data.keepsInFolder(data.localPath)) {
        qCWarning(lcSocketApi) << "Refusing to delete" << data.localPath << ": not an item inside the folder";
        return;
    }
    // The confirmation waits for the user: not inside the socket's read.
    const QString localPath = data.localPath;
    QTimer::singleShot(0, this, [this, localPath] { deleteItem(localPath); });
}

void SocketApi::deleteItem(const QString &localPath)
{
    ConflictSolver solver;
    solver.setLocalVersionFilename(localPath);
    solver.exec(ConflictSolver::KeepRemoteVersion);
}

void SocketApi::command_MOVE_ITEM(const QString &localFile, SocketListener *)
{
    const FileData data = FileData::get(localFile);
    if (!data.folder)
        return;
    if (!data.keepsInFolder(data.localPath)) {
        qCWarning(lcSocketApi) << "Refusing to move" << data.localPath << ": not an item inside the folder";
        return;
    }

    QString proposal = data.folderRelativePath;
    if (Utility::isConflictFile(proposal))
        proposal = QString::fromUtf8(data.folder->journal()->conflictFileBaseName(proposal.toUtf8()));
    const QFileInfo info(data.localPath);
    const SyncJournalFileRecord parentRecord = data.parentFolder().journalRecord();
    const auto parentAllows = [&parentRecord](RemotePermissions::Permission permission) {
        return parentRecord.isValid() && parentRecord._remotePerm.hasPermission(permission);
    };
    if ((info.isFile() && !parentAllows(RemotePermissions::MayAddFile))
        || (info.isDir() && !parentAllows(RemotePermissions::MayAddSubDirectories))) {
        proposal = QFileInfo(proposal).fileName();
    }
    proposal = joined(data.folder, proposal);
    if (!data.keepsInFolder(proposal)) {
        qCWarning(lcSocketApi) << "Refusing to propose" << proposal << "for" << data.localPath << ": it leaves the folder";
        return;
    }

    Prompter::SaveFileRequest request;
    request.caption = tr("Select new location …");
    request.proposal = proposal;
    Prompter::instance()->askSaveFile(request, this, [this, data](const QString &target) {
        if (!target.isEmpty())
            moveItem(data, target);
    });
}

void SocketApi::moveItem(const FileData &data, const QString &chosen)
{
    const FileData source = FileData::get(data.localPath);
    const FileData target = FileData::get(chosen);
    if (!source.folder || !source.keepsInFolder(source.localPath)) {
        qCWarning(lcSocketApi) << "Not moving" << data.localPath << ": it is no longer inside a folder";
        return;
    }
    if (!target.folder || !target.keepsInFolder(target.localPath)) {
        qCWarning(lcSocketApi) << "Refusing to move" << source.localPath << "to" << chosen << ": the target lies in no sync folder";
        return;
    }
    if (target.localPath == source.localPath)
        return;

    // The save dialog asked before an existing file was chosen: that is the consent to replace it.
    ConflictSolver solver;
    solver.setLocalVersionFilename(source.localPath);
    solver.setRemoteVersionFilename(target.localPath);
    if (!solver.exec(ConflictSolver::KeepLocalVersion))
        return;
    source.folder->schedulePathForLocalDiscovery(source.folderRelativePath);
    target.folder->schedulePathForLocalDiscovery(target.folderRelativePath);
    source.folder->scheduleThisFolderSoon();
    if (target.folder != source.folder)
        target.folder->scheduleThisFolderSoon();
}

void SocketApi::command_EDIT(const QString &localFile, SocketListener *)
{
    const FileData data = FileData::get(localFile);
    if (!data.folder) {
        qCWarning(lcSocketApi) << "Unknown path" << localFile;
        return;
    }
    if (!data.journalRecord().isValid())
        return;
    DirectEditor *editor = getDirectEditorForLocalFile(data.localPath);
    if (!editor)
        return;

    auto job = new JsonApiJob(data.folder->accountState()->account(), QStringLiteral("ocs/v2.php/apps/files/api/v1/directEditing/open"), this);
    QUrlQuery params;
    params.addQueryItem(QStringLiteral("path"), data.serverRelativePath);
    params.addQueryItem(QStringLiteral("editorId"), editor->id());
    job->addQueryParams(params);
    job->setVerb(JsonApiJob::Verb::Post);
    connect(job, &JsonApiJob::jsonReceived, this, [](const QJsonDocument &json) {
        const QString url = json.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toObject().value(QStringLiteral("url")).toString();
        if (url.isEmpty())
            return;
        const QUrl parsed(url, QUrl::TolerantMode);
        if (parsed.scheme() == QLatin1String("http") || parsed.scheme() == QLatin1String("https"))
            Utility::openBrowser(parsed, nullptr);
        else
            qCWarning(lcSocketApi) << "Not opening an editing link that is not a web address:" << url;
    });
    job->start();
}

DirectEditor *SocketApi::getDirectEditorForLocalFile(const QString &localFile)
{
    const FileData data = FileData::get(localFile);
    if (!data.folder || !data.folder->accountState()->isConnected())
        return nullptr;
    const Capabilities &capabilities = data.folder->accountState()->account()->capabilities();

    const SyncJournalFileRecord record = data.journalRecord();
    const bool placeholder = record.isValid() && (record._type == ItemTypeVirtualFile || record._type == ItemTypeVirtualFileDownload);
    const QMimeType type = QMimeDatabase().mimeTypeForFile(localFile, placeholder ? QMimeDatabase::MatchExtension : QMimeDatabase::MatchDefault);
    if (DirectEditor *editor = capabilities.getDirectEditorForMimetype(type))
        return editor;
    return capabilities.getDirectEditorForOptionalMimetype(type);
}

} // namespace FHC
