#pragma once

#include "common/treelayexport.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>

class QIODevice;

namespace FHC {

class ComputeChecksum;

/**
 * Checks a file or device against a checksum header ("TYPE:value").
 *
 * Every start ends in exactly one of validated() or validationFailed(). For an
 * empty or malformed header the signal comes before start() returns; otherwise
 * it comes later, in this object's thread. Start again only after the previous
 * start has reported.
 */
class TREELAY_EXPORT ValidateChecksumHeader : public QObject
{
    Q_OBJECT
public:
    explicit ValidateChecksumHeader(QObject *parent = nullptr);

    /// The file is opened, read and closed on a worker thread.
    void start(const QString &filePath, const QByteArray &checksumHeader);

    /**
     * Takes sole ownership of a device that is not open and has no parent.
     * When there is nothing to compute the device is deleted at once.
     */
    void start(std::unique_ptr<QIODevice> device, const QByteArray &checksumHeader);

signals:
    /// The content matches; both empty when the header was empty.
    void validated(const QByteArray &checksumType, const QByteArray &checksum);
    void validationFailed(const QString &errMsg);

private slots:
    void slotChecksumCalculated(const QByteArray &checksumType, const QByteArray &checksum);

private:
    ComputeChecksum *prepareStart(const QByteArray &checksumHeader);

    QByteArray _expectedChecksumType;
    QByteArray _expectedChecksum;
};

} // namespace FHC
