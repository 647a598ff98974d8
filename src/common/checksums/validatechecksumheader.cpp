/*
 * Compares a checksum header with the checksum of some content and reports the verdict by signal.
 * expect() settles an empty or malformed header on the spot; otherwise both start() overloads hand
 * the content to a ComputeChecksum, whose done() leads to slotChecksumCalculated(), while
 * validateComputed() calls that slot directly. The slot compares against one pair of expected
 * fields, so a second start made before the first has reported would change what the first result
 * is measured against.
 */
#include "common/checksums/validatechecksumheader.h"

#include "common/asserts.h"
#include "common/checksums/checksums.h"
#include "common/checksums/computechecksum.h"

#include <QIODevice>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcValidateChecksum, "tidewell.sync.checksums", QtInfoMsg)

namespace FHC {

ValidateChecksumHeader::ValidateChecksumHeader(QObject *parent)
    : QObject(parent)
{
}

bool ValidateChecksumHeader::expect(const QByteArray &checksumHeader)
{
    if (checksumHeader.isEmpty()) {
        emit validated(QByteArray(), QByteArray());
        return false;
    }
    if (!parseChecksumHeader(checksumHeader, &_expectedChecksumType, &_expectedChecksum)) {
        qCWarning(lcValidateChecksum) << "Checksum header malformed:" << checksumHeader;
        emit validationFailed(tr("The checksum header is malformed."));
        return false;
    }
    return true;
}

ComputeChecksum *ValidateChecksumHeader::prepareStart(const QByteArray &checksumHeader)
{
    // A null return tells start() that expect() has already emitted the outcome, so the caller
    // must not report again.
    if (!expect(checksumHeader))
        return nullptr;
    // The computer is a child of this object and goes away with it, so no done() outlives the
    // validator.
    auto computer = new ComputeChecksum(this);
    computer->setChecksumType(_expectedChecksumType);
    connect(computer, &ComputeChecksum::done, this, &ValidateChecksumHeader::slotChecksumCalculated);
    return computer;
}

void ValidateChecksumHeader::start(const QString &filePath, const QByteArray &checksumHeader)
{
    if (auto computer = prepareStart(checksumHeader))
        computer->start(filePath);
}

void ValidateChecksumHeader::start(std::unique_ptr<QIODevice> device, const QByteArray &checksumHeader)
{
    if (auto computer = prepareStart(checksumHeader)) {
        computer->start(std::move(device));
        return;
    }
    // Nothing to compute: the device goes now, unless a parent owns it.
    if (device && device->parent()) {
        FHC_ASSERT_X(!device->parent(), "a device handed to a checksum validation must have no parent");
        // Gives up the pointer without deleting: the parent still owns the device and deletes it
        // with its other children.
        device.release();
    }
}

void ValidateChecksumHeader::validateComputed(const QByteArray &checksumHeader, const QByteArray &checksumType, const QByteArray &checksum)
{
    if (expect(checksumHeader))
        slotChecksumCalculated(checksumType, checksum);
}

void ValidateChecksumHeader::slotChecksumCalculated(const QByteArray &checksumType, const QByteArray &checksum)
{
    // Servers spell type names and hex digits in either case; the computer
    // reports an empty type whenever it could not compute.
    if (checksumType.isEmpty() || checksumType.compare(_expectedChecksumType, Qt::CaseInsensitive) != 0) {
        emit validationFailed(tr("The checksum header contained an unknown checksum type \"%1\"")
                                  .arg(QString::fromLatin1(_expectedChecksumType)));
        return;
    }
    if (checksum.compare(_expectedChecksum, Qt::CaseInsensitive) != 0) {
        emit validationFailed(tr("The downloaded file does not match the checksum, it will be resumed. \"%1\" != \"%2\"")
                                  .arg(QString::fromUtf8(_expectedChecksum), QString::fromUtf8(checksum)));
        return;
    }
    // The signal carries the spelling of the computed result, not the header's: a header value
    // ABCD matched by abcd is reported as abcd.
    emit validated(checksumType, checksum);
}

} // namespace FHC
