#include "common/checksums/computechecksum.h"

#include "common/asserts.h"
#include "common/checksums/checksums.h"

#include <QFile>
#include <QLoggingCategory>
#include <QtConcurrent>

Q_LOGGING_CATEGORY(lcComputeChecksum, "tidewell.sync.checksums", QtInfoMsg)
Q_LOGGING_CATEGORY(lcComputeChecksumTrace, "trace.tidewell.sync.checksums", QtInfoMsg)

namespace FHC {

namespace {
    QByteArray openAndCompute(QIODevice *device, const QByteArray &checksumType)
    {
        if (!device->open(QIODevice::ReadOnly)) {
            if (auto file = qobject_cast<QFile *>(device)) {
                qCWarning(lcComputeChecksum) << "Could not open file" << file->fileName()
                                             << "for reading to compute a checksum" << file->errorString();
            } else {
                qCWarning(lcComputeChecksum) << "Could not open device" << device
                                             << "for reading to compute a checksum" << device->errorString();
            }
            return {};
        }
        const QByteArray result = ComputeChecksum::computeNow(device, checksumType);
        device->close();
        return result;
    }
}

ComputeChecksum::ComputeChecksum(QObject *parent)
    : QObject(parent)
{
}

// Destroying the watcher detaches it from a running task; the task keeps its
// own share of the device and finishes on the pool unobserved.
ComputeChecksum::~ComputeChecksum() = default;

void ComputeChecksum::setChecksumType(const QByteArray &type)
{
    _checksumType = type;
}

QByteArray ComputeChecksum::checksumType() const
{
    return _checksumType;
}

void ComputeChecksum::start(const QString &filePath)
{
    qCDebug(lcComputeChecksumTrace) << "Computing" << _checksumType << "checksum of" << filePath << "in a thread";
    startTask(std::make_unique<QFile>(filePath));
}

void ComputeChecksum::start(std::unique_ptr<QIODevice> device)
{
    FHC_ENFORCE(device);
    qCDebug(lcComputeChecksumTrace) << "Computing" << _checksumType << "checksum of device" << device.get() << "in a thread";
    if (device->parent()) {
        // Its parent owns it: using it on the pool and deleting it there would
        // race with the parent and delete it twice.
        FHC_ASSERT_X(!device->parent(), "a device handed to a checksum computation must have no parent");
        device.release();
        reportFailureLater();
        return;
    }
    startTask(std::move(device));
}

void ComputeChecksum::startTask(std::unique_ptr<QIODevice> device)
{
    // A later start supersedes whatever an earlier one has not reported yet.
    ++_generation;
    _watcher.reset();
    // A small file is hashed here in less time than a hand-over to the pool and
    // back would take; the result still arrives from the event loop.
    if (auto *file = qobject_cast<QFile *>(device.get()); file && file->open(QIODevice::ReadOnly)) {
        if (file->size() <= inlineSizeLimit) {
            const QByteArray result = computeNow(file, _checksumType);
            file->close();
            reportLater(result);
            return;
        }
        file->close();
    }

    // The last owner, normally the task on the pool, deletes the device.
    std::shared_ptr<QIODevice> sharedDevice(device.release());
    const QByteArray type = _checksumType;
    // A watcher of its own for each task: made only when needed, as making one asks the system for its processor count.
    _watcher = std::make_unique<QFutureWatcher<QByteArray>>();
    connect(_watcher.get(), &QFutureWatcherBase::finished, this, &ComputeChecksum::slotCalculationDone);
    _watcher->setFuture(QtConcurrent::run([sharedDevice, type]() {
        return openAndCompute(sharedDevice.get(), type);
    }));
}

void ComputeChecksum::reportFailureLater()
{
    ++_generation;
    _watcher.reset();
    reportLater(QByteArray());
}

void ComputeChecksum::reportLater(const QByteArray &checksum)
{
    // From the event loop, so done() comes after start() returns as it does
    // for a task on the pool; dropped when a later start came in between.
    QMetaObject::invokeMethod(
        this,
        [this, generation = _generation, checksum] {
            if (generation == _generation)
                report(checksum);
        },
        Qt::QueuedConnection);
}

void ComputeChecksum::slotCalculationDone()
{
    const QFuture<QByteArray> future = _watcher->future();
    report(future.resultCount() > 0 ? future.result() : QByteArray());
}

void ComputeChecksum::report(const QByteArray &checksum)
{
    if (checksum.isEmpty()) {
        emit done(QByteArray(), QByteArray());
        return;
    }
    emit done(canonicalChecksumType(_checksumType), checksum);
}

QByteArray ComputeChecksum::computeNow(QIODevice *device, const QByteArray &checksumType)
{
    if (checksumComputationsDisabled()) {
        qCWarning(lcComputeChecksum) << "Checksum computation disabled by environment variable";
        return {};
    }

    const QByteArray type = canonicalChecksumType(checksumType);
    if (type == checksumTypeMd5)
        return calcMd5(device);
    if (type == checksumTypeSha1)
        return calcSha1(device);
    if (type == checksumTypeSha256)
        return calcSha256(device);
    if (type == checksumTypeSha3_256)
        return calcSha3_256(device);
    if (type == checksumTypeAdler32)
        return calcAdler32(device);

    if (!checksumType.isEmpty())
        qCWarning(lcComputeChecksum) << "Unknown checksum type:" << checksumType;
    return {};
}

QByteArray ComputeChecksum::computeNowOnFile(const QString &filePath, const QByteArray &checksumType)
{
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcComputeChecksum) << "Could not open file" << filePath << "for reading and computing checksum"
                                     << file.errorString();
        return {};
    }
    return computeNow(&file, checksumType);
}

} // namespace FHC
