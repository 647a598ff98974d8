#include "propagation/cleanuppollsjob.h"

#include "common/vfs/vfs.h"
#include "network/account.h"
#include "propagation/farhavenpropagator.h"

#include <QLoggingCategory>

#include <utility>

namespace FHC {

Q_LOGGING_CATEGORY(lcCleanupPolls, "tidewell.sync.propagator.cleanuppolls", QtInfoMsg)

CleanupPollsJob::CleanupPollsJob(const QVector<SyncJournalDb::PollInfo> &pollInfos, AccountPtr account, SyncJournalDb *journal,
    const QString &localPath, const QSharedPointer<Vfs> &vfs, QObject *parent)
    : QObject(parent)
    , _pollInfos(pollInfos)
    , _account(std::move(account))
    , _journal(journal)
    , _localPath(localPath)
    , _vfs(vfs)
{
}

CleanupPollsJob::~CleanupPollsJob() = default;

void CleanupPollsJob::start()
{
    if (_pollInfos.isEmpty()) {
        emit finished();
        deleteLater();
        return;
    }
    const SyncJournalDb::PollInfo info = _pollInfos.takeFirst();
    _item = SyncFileItemPtr::create();
    _item->_file = info._file;
    _item->_modtime = info._modtime;
    _item->_size = info._fileSize;
    // Only files are uploaded; the record does not say so, the item must.
    _item->_type = ItemTypeFile;

    auto *job = new PollJob(_account, info._url, _item, _journal, _localPath, this);
    job->setTiming(_pollTiming);
    connect(job, &PollJob::finishedSignal, this, &CleanupPollsJob::slotPollFinished);
    job->start();
}

void CleanupPollsJob::slotPollFinished()
{
    const SyncFileItemPtr item = std::exchange(_item, SyncFileItemPtr());
    if (item->_status == SyncFileItem::FatalError) {
        abortWith(item->_errorString);
        return;
    }
    if (item->_status == SyncFileItem::Success) {
        if (!recordFinishedUpload(*item))
            return;
    } else {
        // The poll record is gone on a final answer and kept otherwise, for the next sync attempt.
        qCWarning(lcCleanupPolls) << "There was an error with file " << item->_file << item->_errorString;
    }
    start();
}

bool CleanupPollsJob::recordFinishedUpload(SyncFileItem &item)
{
    const auto result = FarhavenPropagator::staticUpdateMetadata(item, _localPath, _vfs.data(), _journal);
    if (!result) {
        qCWarning(lcCleanupPolls) << "database error" << result.error();
        item._status = SyncFileItem::FatalError;
        item._errorString = tr("Error writing metadata to the database");
        abortWith(item._errorString);
        return false;
    }
    // Locked too: the upload is on the server, so its resume entry is of no further use.
    _journal->setUploadInfo(item._file, SyncJournalDb::UploadInfo());
    _journal->commit(QStringLiteral("upload file start"));
    return true;
}

void CleanupPollsJob::abortWith(const QString &error)
{
    emit aborted(error);
    deleteLater();
}

} // namespace FHC
