/*
 * Runs one upload for a request: the constructor checks the arguments and builds a journal and an
 * engine, start() creates the server folder, and startSyncWhenFree() begins the run once nothing
 * else syncs. Outcomes go through answerSuccess() or answerFailure(), and the request's finished()
 * signal then leads to the job deleting itself. A pointer to the running upload and a count of
 * holds are shared by the jobs of the process, so uploads take turns and folders stay paused until
 * the last holding job is gone.
 */
#include "socketapi/socketuploadjob.h"

#include "accounts/accountmanager.h"
#include "common/journal/syncjournaldb.h"
#include "config/logger.h"
#include "engine/syncengine.h"
#include "folders/folderman.h"
#include "network/jobs/mkcoljob.h"
#include "socketapi/socketapijobv2.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QPointer>
#include <QTemporaryFile>

Q_DECLARE_LOGGING_CATEGORY(lcSocketApi)

namespace FHC {

namespace {
    // Sync engines refuse to run beside each other: one upload at a time, and no folder meanwhile.
    QPointer<SocketUploadJob> &runningUpload()
    {
        static QPointer<SocketUploadJob> job;
        return job;
    }

    int &folderHolds()
    {
        static int holds = 0;
        return holds;
    }
}

SocketUploadJob::SocketUploadJob(const QSharedPointer<SocketApiJobV2> &job)
    : _apiJob(job)
{
    // Connected before the checks below, because a refusal answers at once and slotAnswered() has
    // to hear it to delete the job.
    connect(job.data(), &SocketApiJobV2::finished, this, &SocketUploadJob::slotAnswered);

    const QJsonObject arguments = job->arguments();
    _localPath = arguments.value(QStringLiteral("localPath")).toString();
    _remotePath = arguments.value(QStringLiteral("remotePath")).toString();
    if (!_remotePath.startsWith(QLatin1Char('/')))
        _remotePath.prepend(QLatin1Char('/'));
    _pattern = arguments.value(QStringLiteral("pattern")).toString();
    _accountName = arguments.value(QStringLiteral("account")).toObject().value(QStringLiteral("name")).toString();

    const QString refused = refusal();
    if (!refused.isEmpty()) {
        answerFailure(refused);
        return;
    }

    // A private directory: the journal names the user's files.
    const QString directory = Logger::privateDirPath();
    // Opening the file creates it and settles its name, which the journal is given below.
    _tmp = std::make_unique<QTemporaryFile>(directory + QStringLiteral("/upload-XXXXXX.db"));
    if (directory.isEmpty() || !_tmp->open()) {
        answerFailure(QStringLiteral("Failed to create temporary database"));
        return;
    }

    _db = new SyncJournalDb(_tmp->fileName(), this);
    QString localPath = _localPath;
    if (!localPath.endsWith(QLatin1Char('/')))
        localPath += QLatin1Char('/');
    _engine = new SyncEngine(AccountManager::instance()->account(_accountName)->account(), localPath, _remotePath, _db);
    // Child of the journal, so deleting _db in removeJournal() takes the engine along.
    _engine->setParent(_db);

    connect(_engine, &SyncEngine::itemCompleted, this, [this](const SyncFileItemPtr &item) { _syncedFiles.append(item->_file); });
    connect(_engine, &SyncEngine::finished, this, [this](bool success) {
        if (success)
            answerSuccess();
        else
            answerFailure(tr("The upload did not finish"));
    });
    // Answers at once with the error's own text; the general failure of a later finished(false) is
    // then dropped, because the request is already answered.
    connect(_engine, &SyncEngine::syncError, this, [this](const QString &message) { answerFailure(message); });
}

SocketUploadJob::~SocketUploadJob()
{
    // The journal and its engine go before the folders are released, so no folder resumes while
    // this engine exists.
    removeJournal();
    releaseFolders();
}

void SocketUploadJob::startSyncWhenFree()
{
    if (_apiJob->isAnswered())
        return;
    // Held before any waiting, so that the folders are paused while this upload is queued.
    holdFolders();
    SocketUploadJob *other = runningUpload();
    if (other && other != this) {
        // The other job's end calls this method again, and by then the shared pointer to it is
        // null. UniqueConnection keeps repeated passes from stacking calls.
        connect(other, &QObject::destroyed, this, &SocketUploadJob::startSyncWhenFree, Qt::UniqueConnection);
        return;
    }
    const auto folderMan = FolderMan::instance();
    if (folderMan && folderMan->isAnySyncRunning()) {
        qCInfo(lcSocketApi) << "Upload to" << _remotePath << "waits for the folders' sync";
        for (Folder *folder : folderMan->map())
            connect(folder, &Folder::syncFinished, this, &SocketUploadJob::startSyncWhenFree, Qt::UniqueConnection);
        return;
    }
    // From here on a folder's signal must not start the run a second time.
    if (folderMan) {
        for (Folder *folder : folderMan->map())
            disconnect(folder, &Folder::syncFinished, this, &SocketUploadJob::startSyncWhenFree);
    }
    runningUpload() = this;
    _engine->startSync();
}

void SocketUploadJob::holdFolders()
{
    if (_holdsFolders)
        return;
    _holdsFolders = true;
    // Only the first hold pauses the folders and only the last release resumes them: with two
    // uploads the count goes 1, 2, 1, 0, and sync is enabled again at 0.
    if (folderHolds()++ == 0 && FolderMan::instance())
        FolderMan::instance()->setSyncEnabled(false, FolderMan::SyncDisabledReason::SocketUpload);
}

void SocketUploadJob::releaseFolders()
{
    if (!_holdsFolders)
        return;
    _holdsFolders = false;
    if (--folderHolds() == 0 && FolderMan::instance())
        FolderMan::instance()->setSyncEnabled(true, FolderMan::SyncDisabledReason::SocketUpload);
}

QString SocketUploadJob::refusal() const
{
    if (QFileInfo(_localPath).isRelative())
        return QStringLiteral("Local path must be a an absolute path");
    // The first segment is the empty text before the leading "/".
    const QStringList segments = _remotePath.split(QLatin1Char('/')).mid(1);
    // The empty segment also covers a bare "/" and a trailing slash: "/a/" leaves "a" and "", so
    // it is refused.
    for (const QString &segment : segments) {
        if (segment.isEmpty() || segment == QLatin1String(".") || segment == QLatin1String(".."))
            return QStringLiteral("Remote path must be a path of named folders: %1").arg(_remotePath);
    }
    if (!AccountManager::instance()->account(_accountName))
        return QStringLiteral("No account is named \"%1\"").arg(_accountName);
    return QString();
}

void SocketUploadJob::start()
{
    if (!_engine)
        return;
    SyncOptions options = _engine->syncOptions();
    options.setFilePattern(_pattern);
    // Checked before the request is sent, so a bad pattern leaves no folder on the server.
    if (!options.fileRegex().isValid())
        return answerFailure(options.fileRegex().errorString());
    _engine->setSyncOptions(options);

    auto mkcol = new MkColJob(_engine->account(), _remotePath);
    connect(mkcol, &MkColJob::finishedWithoutError, this, &SocketUploadJob::startSyncWhenFree);
    connect(mkcol, &MkColJob::finishedWithError, this, [this](QNetworkReply *reply) {
        // MKCOL on an existing path is refused with status 405, which Qt reports as this error.
        if (reply->error() == QNetworkReply::ContentOperationNotPermittedError)
            answerFailure(QStringLiteral("Destination %1 already exists").arg(_remotePath));
        else
            answerFailure(reply->errorString());
    });
    mkcol->start();
}

void SocketUploadJob::answerFailure(const QString &message)
{
    if (!_apiJob->isAnswered())
        _apiJob->failure(message);
}

void SocketUploadJob::answerSuccess()
{
    if (!_apiJob->isAnswered())
        _apiJob->success(QJsonObject {
        { QStringLiteral("localPath"), _localPath },
        { QStringLiteral("syncedFiles"), QJsonArray::fromStringList(_syncedFiles) },
    });
}

void SocketUploadJob::slotAnswered()
{
    // A run that failed may still be winding down: the engine goes once it has.
    if (_engine && _engine->isSyncRunning()) {
        connect(_engine, &SyncEngine::finished, this, &QObject::deleteLater, Qt::QueuedConnection);
        return;
    }
    deleteLater();
}

void SocketUploadJob::removeJournal()
{
    if (!_db)
        return;
    // Read before the delete, since the path is needed afterwards to remove the side files SQLite
    // may leave.
    const QString path = _db->databaseFilePath();
    delete _db; // and the engine with it
    _db = nullptr;
    _engine = nullptr;
    for (const char *suffix : { "-wal", "-shm", "-journal" })
        QFile::remove(path + QLatin1String(suffix));
}

} // namespace FHC
