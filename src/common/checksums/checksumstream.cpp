/*
 * Hashes pieces of content as they arrive and posts the checksums to the owner through its event
 * loop. On the pool path, add() queues pieces in the shared state and a task started on demand
 * feeds them to the calculators; after finish(), the task that finds the queue empty reports. In
 * InAdd mode queue and pool are unused and finish() reports directly. The mutex guards the shared
 * state, but the running task uses the calculators without it while hashing.
 */
#include "common/checksums/checksumstream.h"

#include "common/checksums/checksums.h"

#include <QMetaObject>
#include <QMutex>
#include <QMutexLocker>
#include <QThreadPool>

#include <deque>
#include <vector>

namespace FHC {

/**
 * What the owner and the pool share. At most one pool task hashes at a time,
 * in the order the pieces came; it ends when it runs out of pieces, so no
 * pool thread waits idle for a slow transfer.
 */
struct ChecksumStream::Shared
{
    QMutex mutex;
    std::deque<QByteArray> pieces;
    // Includes the piece being hashed, since it is lowered only once that piece is done.
    qint64 backlog = 0;
    bool hashing = false;
    bool finished = false;
    bool drainWanted = false;
    bool reported = false;
    /// Cleared by the owner's destructor: nothing is posted to it after that.
    ChecksumStream *owner = nullptr;
    std::vector<std::unique_ptr<ChecksumCalculator>> calculators;
};

ChecksumStream::ChecksumStream(const QList<QByteArray> &checksumTypes, QObject *parent, Hashing hashing)
    : QObject(parent)
    , _shared(std::make_shared<Shared>())
    , _hashing(hashing)
{
    _shared->owner = this;
    // For queued connections to done().
    static const int registered = qRegisterMetaType<QMap<QByteArray, QByteArray>>();
    Q_UNUSED(registered)
    if (checksumComputationsDisabled())
        return;
    QList<QByteArray> seen;
    for (const QByteArray &type : checksumTypes) {
        auto calculator = std::make_unique<ChecksumCalculator>(type);
        if (!calculator->isValid() || seen.contains(calculator->type()))
            continue;
        seen.append(calculator->type());
        _shared->calculators.push_back(std::move(calculator));
    }
}

ChecksumStream::~ChecksumStream()
{
    QMutexLocker lock(&_shared->mutex);
    // Changed under the lock, so the owner cannot go away between a task's check of this pointer
    // and its post.
    _shared->owner = nullptr;
    _shared->pieces.clear();
}

void ChecksumStream::add(const QByteArray &piece)
{
    if (piece.isEmpty())
        return;
    _size += piece.size();
    if (_hashing == Hashing::InAdd) {
        for (const auto &calculator : _shared->calculators)
            calculator->addData(piece.constData(), piece.size());
        return;
    }
    QMutexLocker lock(&_shared->mutex);
    _shared->pieces.push_back(piece);
    _shared->backlog += piece.size();
    hashInBackground(lock);
}

void ChecksumStream::finish()
{
    QMutexLocker lock(&_shared->mutex);
    _shared->finished = true;
    if (_hashing == Hashing::InAdd) {
        report(*_shared);
        return;
    }
    // Even with nothing queued a task is started if none runs, as it is the task that reports.
    hashInBackground(lock);
}

void ChecksumStream::hashInBackground(QMutexLocker &lock)
{
    if (_shared->hashing)
        return;
    // Set before the lock is released, so a second add() cannot start another task that would use
    // the same calculators.
    _shared->hashing = true;
    lock.unlock();
    const std::shared_ptr<Shared> shared = _shared;
    QThreadPool::globalInstance()->start([shared] { hashPieces(shared); });
}

bool ChecksumStream::isBacklogged()
{
    QMutexLocker lock(&_shared->mutex);
    const bool full = _shared->backlog >= maxBacklog;
    // Noted under the same lock as the test, so the task cannot empty the queue in between and
    // leave the producer without its drained().
    _shared->drainWanted = _shared->drainWanted || full;
    return full;
}

void ChecksumStream::hashPieces(const std::shared_ptr<Shared> &shared)
{
    QMutexLocker lock(&shared->mutex);
    while (!shared->pieces.empty()) {
        const QByteArray piece = shared->pieces.front();
        shared->pieces.pop_front();
        lock.unlock();
        for (const auto &calculator : shared->calculators)
            calculator->addData(piece.constData(), piece.size());
        lock.relock();
        // With three pieces of 512 KiB the backlog is 1.5 MiB; after the first it is 1 MiB, still
        // full, and after the second 512 KiB, so drained() is posted then.
        shared->backlog -= piece.size();
        if (shared->drainWanted && shared->backlog < maxBacklog && shared->owner) {
            shared->drainWanted = false;
            ChecksumStream *owner = shared->owner;
            QMetaObject::invokeMethod(owner, [owner] { emit owner->drained(); }, Qt::QueuedConnection);
        }
    }
    // The queue was seen empty under this same hold of the lock, so a piece added later finds no
    // task running and starts one.
    shared->hashing = false;
    if (shared->finished)
        report(*shared);
}

void ChecksumStream::report(Shared &shared)
{
    if (shared.reported || !shared.owner)
        return;
    shared.reported = true;
    QMap<QByteArray, QByteArray> checksums;
    for (const auto &calculator : shared.calculators) {
        const QByteArray value = calculator->result();
        // A type whose computation failed is left out rather than reported with an empty value.
        if (!value.isEmpty())
            checksums.insert(calculator->type(), value);
    }
    ChecksumStream *owner = shared.owner;
    QMetaObject::invokeMethod(owner, [owner, checksums] { emit owner->done(checksums); }, Qt::QueuedConnection);
}

} // namespace FHC
