/*
 * Runs single keychain operations (write, read, delete) through QtKeychain, each either
 * asynchronously with start or blocking with exec. Apart from an empty write, start creates a
 * QKeychain job whose finished signal lands in the class's slot. The slot records the outcome in
 * the fields shared through the base, emits the wrapper's own finished and leaves the question of
 * deletion to finishJob. exec drives the same steps inside startAndWait and takes its result from
 * _error.
 */
#include "creds/keychainchunk.h"

#include "creds/abstractcredentials.h"
#include "network/account.h"
#include "config/theme.h"

#include <QEventLoop>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcKeychainChunk, "tidewell.sync.credentials.keychainchunk", QtInfoMsg)

namespace FHC {
namespace KeychainChunk {

Job::Job(QObject *parent)
    : QObject(parent)
    , _serviceName(Theme::instance()->appName())
{
}

Job::~Job()
{
    _chunkBuffer.clear();
}

QString Job::textData() const
{
    // The text ends before the first zero byte: the bytes "ab", zero, "cd" give "ab". Without a
    // zero byte indexOf returns -1 and the whole buffer is decoded.
    const int zero = _chunkBuffer.indexOf('\0');
    return QString::fromUtf8(zero < 0 ? _chunkBuffer : _chunkBuffer.left(zero));
}

// Entry 0 has the plain key and later ones a suffix, so "k" stays "k" for index 0 and becomes
// "k.2" for index 2. With an account, its URL and id go into the final key; a legacy job passes an
// empty id instead.
QString Job::entryKey(int index) const
{
    const QString key = index > 0 ? _key + QLatin1Char('.') + QString::number(index) : _key;
    if (!_account)
        return key;
    return AbstractCredentials::keychainKey(_account->url().toString(), key, _legacyKey ? QString() : _account->id());
}

template <typename JobType>
void Job::startAndWait(JobType *job, void (JobType::*startStep)())
{
    // The job must outlive the wait: deletion is left to the caller of this.
    QEventLoop loop;
    // A finished signal from within the start step calls quit before the loop runs, which does not
    // stop a later exec. The flag keeps that case from waiting forever.
    bool done = false;
    const auto connection = connect(job, &JobType::finished, &loop, [&done, &loop] {
        done = true;
        loop.quit();
    });
    // While this is set, finishJob does not delete the wrapper. The nested loop could otherwise
    // carry out the deletion, and exec would read _error from a dead object.
    _waiting = true;
    (job->*startStep)();
    // An empty write finishes inside the start step; there is nothing to wait for.
    if (!done)
        loop.exec();
    disconnect(connection);
    _waiting = false;
}

// Called after finished was emitted, so receivers can still read the result. deleteLater puts the
// deletion off until control is back in the event loop.
void Job::finishJob()
{
    if (_autoDelete && !_waiting)
        deleteLater();
}

// Write

WriteJob::WriteJob(Account *account, const QString &key, const QByteArray &data, QObject *parent)
    : Job(parent)
{
    _account = account;
    _key = key;
    _chunkBuffer = data;
}

WriteJob::WriteJob(const QString &key, const QByteArray &data, QObject *parent)
    : WriteJob(nullptr, key, data, parent)
{
}

// Enters the slot without a job, which skips the error handling and goes straight to the buffer.
// Empty data touches no keychain entry and emits finished before start returns.
void WriteJob::start()
{
    _error = QKeychain::NoError;
    slotWriteJobDone(nullptr);
}

bool WriteJob::exec()
{
    startAndWait(this, &WriteJob::start);
    const bool ok = _error == QKeychain::NoError;
    if (!ok)
        qCWarning(lcKeychainChunk) << "WritePasswordJob failed with" << _errorString;
    // Makes up for the deletion that finishJob skipped during the wait. It is deferred, so the
    // caller can still ask for errorString right after exec.
    if (_autoDelete)
        deleteLater();
    return ok;
}

void WriteJob::slotWriteJobDone(QKeychain::Job *incomingJob)
{
    auto writeJob = qobject_cast<QKeychain::WritePasswordJob *>(incomingJob);

    if (writeJob) {
        _error = writeJob->error();
        _errorString = writeJob->errorString();
        if (_error != QKeychain::NoError) {
            qCWarning(lcKeychainChunk) << "Error while writing" << writeJob->key() << "chunk" << _errorString;
            // With the buffer empty, the test below takes the finishing branch, and _error reaches
            // the receiver of finished.
            _chunkBuffer.clear();
        }
    }

    if (!_chunkBuffer.isEmpty()) {
        // Values always fit into one entry here, so the whole rest is the next chunk.
        const QByteArray chunk = _chunkBuffer;
        // Emptied before the write starts, so the slot's next call finds nothing left and
        // finishes.
        _chunkBuffer.clear();
        const int index = _chunkCount++;

        // Indexes count from 0, so 0 to 9 are accepted with MaxChunks at 10.
        if (index < MaxChunks) {
            auto job = new QKeychain::WritePasswordJob(_serviceName, this);
            // The slot reads error and key from the job and then releases it itself with
            // deleteLater.
            job->setAutoDelete(false);
            job->setInsecureFallback(_insecureFallback);
            job->setKey(entryKey(index));
            job->setBinaryData(chunk);
            connect(job, &QKeychain::Job::finished, this, &WriteJob::slotWriteJobDone);
            job->start();
        } else {
            qCWarning(lcKeychainChunk) << "Maximum chunk count exceeded while writing"
                                       << (writeJob ? writeJob->key() : entryKey(index)) << "chunk" << index
                                       << "cutting off after" << MaxChunks << "chunks";
            if (writeJob)
                writeJob->deleteLater();
            _chunkBuffer.clear();
            emit finished(this);
            finishJob();
            return;
        }
    } else {
        emit finished(this);
        finishJob();
    }

    if (writeJob)
        writeJob->deleteLater();
}

// Read

ReadJob::ReadJob(Account *account, const QString &key, bool legacyKey, QObject *parent)
    : Job(parent)
{
    _account = account;
    _key = key;
    _legacyKey = legacyKey;
}

ReadJob::ReadJob(const QString &key, QObject *parent)
    : ReadJob(nullptr, key, false, parent)
{
}

// Resets count, buffer and error, so a wrapper with auto-deletion turned off can be started again.
void ReadJob::start()
{
    _chunkCount = 0;
    _chunkBuffer.clear();
    _error = QKeychain::NoError;

    auto job = new QKeychain::ReadPasswordJob(_serviceName, this);
    job->setAutoDelete(false);
    job->setInsecureFallback(_insecureFallback);
    job->setKey(entryKey(0));
    connect(job, &QKeychain::Job::finished, this, &ReadJob::slotReadJobDone);
    job->start();
}

bool ReadJob::exec()
{
    startAndWait(this, &ReadJob::start);
    const bool ok = _error == QKeychain::NoError;
    if (!ok) {
        _chunkCount = 0;
        _chunkBuffer.clear();
        // A missing entry gets no further warning here, but exec still returns false; error()
        // tells it apart from real failures.
        if (_error != QKeychain::EntryNotFound)
            qCWarning(lcKeychainChunk) << "ReadPasswordJob failed with" << _errorString;
    }
    if (_autoDelete)
        deleteLater();
    return ok;
}

void ReadJob::slotReadJobDone(QKeychain::Job *incomingJob)
{
    auto readJob = qobject_cast<QKeychain::ReadPasswordJob *>(incomingJob);
    if (!readJob)
        return;

    // One entry is read per start, so _chunkCount is 0 here and EntryNotFound is recorded as an
    // error. An entry that exists but is empty also takes the second branch: _error stays NoError
    // and exec returns true without data.
    if (readJob->error() == QKeychain::NoError && !readJob->binaryData().isEmpty()) {
        _chunkBuffer.append(readJob->binaryData());
        _chunkCount++;
    } else if (!(readJob->error() == QKeychain::EntryNotFound && _chunkCount > 0)) {
        _error = readJob->error();
        _errorString = readJob->errorString();
        qCWarning(lcKeychainChunk) << "Unable to read" << readJob->key() << "chunk" << _chunkCount << _errorString;
    }

    readJob->deleteLater();
    emit finished(this);
    finishJob();
}

// Delete

DeleteJob::DeleteJob(Account *account, const QString &key, bool legacyKey, QObject *parent)
    : Job(parent)
{
    _account = account;
    _key = key;
    _legacyKey = legacyKey;
}

DeleteJob::DeleteJob(const QString &key, QObject *parent)
    : DeleteJob(nullptr, key, false, parent)
{
}

// Removes entry 0, which is where WriteJob puts the whole value.
void DeleteJob::start()
{
    _chunkCount = 0;
    _error = QKeychain::NoError;

    auto job = new QKeychain::DeletePasswordJob(_serviceName, this);
    job->setAutoDelete(false);
    job->setInsecureFallback(_insecureFallback);
    job->setKey(entryKey(0));
    connect(job, &QKeychain::Job::finished, this, &DeleteJob::slotDeleteJobDone);
    job->start();
}

bool DeleteJob::exec()
{
    startAndWait(this, &DeleteJob::start);
    const bool ok = _error == QKeychain::NoError;
    if (!ok) {
        _chunkCount = 0;
        if (_error != QKeychain::EntryNotFound)
            qCWarning(lcKeychainChunk) << "DeletePasswordJob failed with" << _errorString;
    }
    if (_autoDelete)
        deleteLater();
    return ok;
}

void DeleteJob::slotDeleteJobDone(QKeychain::Job *incomingJob)
{
    auto deleteJob = qobject_cast<QKeychain::DeletePasswordJob *>(incomingJob);
    if (!deleteJob)
        return;

    // _chunkCount is still 0 here, so EntryNotFound counts as an error: deleting an absent value
    // makes exec return false.
    if (deleteJob->error() == QKeychain::NoError) {
        _chunkCount++;
    } else if (!(deleteJob->error() == QKeychain::EntryNotFound && _chunkCount > 0)) {
        _error = deleteJob->error();
        _errorString = deleteJob->errorString();
        qCWarning(lcKeychainChunk) << "Unable to delete" << deleteJob->key() << "chunk" << _chunkCount << _errorString;
    }

    deleteJob->deleteLater();
    emit finished(this);
    finishJob();
}

} // namespace KeychainChunk
} // namespace FHC
