#pragma once

#include "common/treelayexport.h"

#include <QByteArray>
#include <QFutureWatcher>
#include <QObject>

#include <memory>

class QIODevice;

namespace FHC {

/**
 * Computes the content checksum of a file or device, either at once on the
 * calling thread (computeNow, computeNowOnFile) or on the global thread pool
 * (start; a small file is hashed on the calling thread), reporting the result
 * through done().
 *
 * Each start ends in one done() in this object's thread, unless a later start
 * supersedes it or the object is destroyed first; the task then finishes on
 * the pool and its result is dropped.
 */
class TREELAY_EXPORT ComputeChecksum : public QObject
{
    Q_OBJECT
public:
    explicit ComputeChecksum(QObject *parent = nullptr);
    ~ComputeChecksum() override;

    /// Any spelling of a known type name; results carry the canonical one.
    void setChecksumType(const QByteArray &type);
    QByteArray checksumType() const;

    /// Files up to this size are hashed on the calling thread.
    static constexpr qint64 inlineSizeLimit = 64 * 1024;

    /// Computes the checksum of the file on the thread pool, or here when it is small.
    void start(const QString &filePath);

    /**
     * Takes sole ownership of a device that is not open, opens it read-only and
     * computes its checksum on the thread pool. The device is deleted when the
     * task is done with it. A device that has a QObject parent is refused: its
     * parent owns it and the pool must not touch it, so done() reports failure.
     */
    void start(std::unique_ptr<QIODevice> device);

    /// The checksum value of an open device, computed on the calling thread; empty on failure.
    static QByteArray computeNow(QIODevice *device, const QByteArray &checksumType);

    /// Opens the file read-only and returns its checksum value; empty on failure.
    static QByteArray computeNowOnFile(const QString &filePath, const QByteArray &checksumType);

signals:
    /// On success the canonical type and the value; on any failure both are empty.
    void done(const QByteArray &checksumType, const QByteArray &checksum);

private slots:
    void slotCalculationDone();

private:
    void startTask(std::unique_ptr<QIODevice> device);
    void reportFailureLater();
    void reportLater(const QByteArray &checksum);
    void report(const QByteArray &checksum);

    QByteArray _checksumType;
    std::unique_ptr<QFutureWatcher<QByteArray>> _watcher; // of the task on the pool, if any
    quint64 _generation = 0; // counts the starts: a report of an earlier one is dropped
};

} // namespace FHC
