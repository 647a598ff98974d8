#pragma once

#include "common/treelayexport.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>

#include <memory>

class QMutexLocker;

namespace FHC {

/**
 * Checksums of content handed in piece by piece, computed while the content
 * is still arriving, so that a download needs no second pass over its file.
 * A large body is hashed on the global thread pool, its pieces shared, not
 * copied; a small one at once in add(), which costs less than a hand-over.
 *
 * The producer stops handing in pieces while isBacklogged() is true and
 * goes on at drained(), so the pieces waiting for the hash stay bounded.
 * After finish() one done() follows in this object's thread, unless the
 * object is destroyed first; the pool then finishes the work unobserved.
 */
class TREELAY_EXPORT ChecksumStream : public QObject
{
    Q_OBJECT
public:
    /// At most this many bytes wait for the hash before the producer pauses:
    /// a few pieces, hashed while they are still in the processor's cache.
    static constexpr qint64 maxBacklog = 1024 * 1024;

    enum class Hashing { OnPool, InAdd };

    /// Types that cannot be computed here are missing from done()'s result;
    /// a type named twice is computed once.
    explicit ChecksumStream(const QList<QByteArray> &checksumTypes, QObject *parent = nullptr, Hashing hashing = Hashing::OnPool);
    ~ChecksumStream() override;

    void add(const QByteArray &piece);
    /// No more pieces.
    void finish();

    /// Bytes handed in so far.
    qint64 size() const { return _size; }
    /// Whether the producer should wait for drained() before the next piece.
    bool isBacklogged();

signals:
    void drained();
    /// The value of each type, by canonical type name.
    void done(const QMap<QByteArray, QByteArray> &checksums);

private:
    struct Shared;
    /// Starts a pool task unless one is running; releases the lock.
    void hashInBackground(QMutexLocker &lock);
    static void hashPieces(const std::shared_ptr<Shared> &shared);
    /// Posts done() with the values, once; the caller holds the lock and has hashed every piece.
    static void report(Shared &shared);

    std::shared_ptr<Shared> _shared;
    qint64 _size = 0;
    Hashing _hashing;
};

} // namespace FHC
