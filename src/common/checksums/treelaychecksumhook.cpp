/*
 * Builds a checksum header for a local file, of the type that a reference header names. The file
 * is read on the calling thread, so hook() blocks its caller until the whole content is hashed.
 */
#include "common/checksums/treelaychecksumhook.h"

#include "common/checksums/checksums.h"
#include "common/checksums/computechecksum.h"

#include <QLoggingCategory>
#include <QString>

Q_LOGGING_CATEGORY(lcChecksumHook, "tidewell.sync.checksums", QtInfoMsg)

namespace FHC {

TreeLayChecksumHook::TreeLayChecksumHook() = default;

QByteArray TreeLayChecksumHook::hook(const QByteArray &path, const QByteArray &referenceHeader, void *context)
{
    Q_UNUSED(context)

    const QByteArray type = parseChecksumHeaderType(referenceHeader);
    if (type.isEmpty())
        return {};

    qCInfo(lcChecksumHook) << "Computing" << type << "checksum of" << path << "in the treelay hook";
    const QByteArray checksum = ComputeChecksum::computeNowOnFile(QString::fromUtf8(path), type);
    // An unreadable file and an unknown type both arrive as an empty value, so the warning covers
    // either case.
    if (checksum.isEmpty()) {
        qCWarning(lcChecksumHook) << "Failed to compute checksum" << type << "for" << path;
        return {};
    }
    // A value means the type is known; hand it back in its canonical spelling.
    return makeChecksumHeader(canonicalChecksumType(type), checksum);
}

} // namespace FHC
