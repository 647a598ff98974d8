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

    /**
     * Checks a value computed elsewhere, such as while the content was being
     * written, instead of reading the content again. Reports before it returns.
     */
    void validateComputed(const QByteArray &checksumHeader, const QByteArray &checksumType, const QByteArray &checksum);

signals:
    /// The content matches; both empty when the header was empty.
    void validated(const QByteArray &checksumType, const QByteArray &checksum);
    void validationFailed(const QString &errMsg);

private slots:
    void slotChecksumCalculated(const QByteArray &checksumType, const QByteArray &checksum);

private:
    /// Takes the expected type and value; false when the outcome is already reported.
    bool expect(const QByteArray &checksumHeader);
    ComputeChecksum *prepareStart(const QByteArray &checksumHeader);

    QByteArray _expectedChecksumType;
    QByteArray _expectedChecksum;
};

} // namespace FHC
