#include "propagation/farhavenpropagator.h"

#include "network/account.h"

#include <QLoggingCategory>
#include <QMetaType>
#include <QTimer>

#include <algorithm>

namespace FHC {

Q_LOGGING_CATEGORY(lcPropagator, "tidewell.sync.propagator", QtInfoMsg)

namespace {

    qint64 limitFromEnvironment(const char *name, qint64 defaultValue)
    {
        bool ok = false;
        const qint64 value = qEnvironmentVariable(name).toLongLong(&ok, 10);
        return ok ? value : defaultValue;
    }

    QString withTrailingSlash(const QString &path)
    {
        return path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
    }

} // namespace

qint64 freeSpaceLimit()
{
    static const qint64 limit = limitFromEnvironment("FARHAVEN_FREE_SPACE_BYTES", 250 * 1000 * 1000);
    return limit;
}

qint64 criticalFreeSpaceLimit()
{
    static const qint64 limit = limitFromEnvironment("FARHAVEN_CRITICAL_FREE_SPACE_BYTES", 50 * 1000 * 1000);
    return std::clamp<qint64>(limit, 0, std::max<qint64>(0, freeSpaceLimit()));
}

FarhavenPropagator::FarhavenPropagator(AccountPtr account, const QString &localDir, const QString &remoteFolder, SyncJournalDb *journal,
    QSet<QString> &bulkUploadBlackList)
    : _journal(journal)
    , _account(std::move(account))
    , _localPath(withTrailingSlash(localDir))
    , _remotePath(withTrailingSlash(remoteFolder))
    , _bulkUploadBlackList(bulkUploadBlackList)
{
}

FarhavenPropagator::~FarhavenPropagator() = default;

void FarhavenPropagator::setSyncOptions(const SyncOptions &options)
{
    _syncOptions = options;
    _chunkSize = options._initialChunkSize;
}

void FarhavenPropagator::start(SyncFileItemVector &&items)
{
    _started = true;
    const bool nothingToDo = std::all_of(items.cbegin(), items.cend(), [](const SyncFileItemPtr &item) {
        return item->_instruction == TREELAY_INSTRUCTION_NONE || item->_instruction == TREELAY_INSTRUCTION_IGNORE;
    });
    if (!nothingToDo)
        qCWarning(lcPropagator) << "Propagation of" << items.size() << "items is not available in this build";
    QTimer::singleShot(0, this, [this, nothingToDo] { emitFinished(nothingToDo); });
}

void FarhavenPropagator::abort()
{
    if (_abortStarted)
        return;
    _abortStarted = true;
    if (!_started) {
        emitFinished(false);
        return;
    }
    QTimer::singleShot(0, this, [this] { emitFinished(false); });
}

void FarhavenPropagator::emitFinished(bool success)
{
    if (_finishedEmitted)
        return;
    _finishedEmitted = true;
    emit finished(success);
}

} // namespace FHC
