#pragma once

#include "common/remotepermissions.h"

#include <QByteArray>
#include <QMetaType>
#include <QString>

namespace FHC {

/**
 * One child entry of a remote directory listing, as discovery reads it.
 *
 * An entry with an error string must not be synced: its name may be unsafe
 * as a path (empty, ".", "..", a "/" or NUL inside), shared with another entry
 * of the directory, or its data unusable. The caller reports it as an error
 * item, takes no local action for it, and keeps the directory (it holds
 * ignored content).
 */
struct RemoteInfo
{
    QString name; // last path segment only; plain (decrypted) for encrypted entries
    QByteArray etag;
    QByteArray fileId;
    QByteArray checksumHeader;
    RemotePermissions remotePerm;
    qint64 modtime = 0; // seconds since the epoch
    qint64 size = 0;
    qint64 sizeOfFolder = 0;
    bool isDirectory = false;
    bool isE2eEncrypted = false;
    QString e2eMangledName; // server path with the encrypted name
    QString directDownloadUrl;
    QString directDownloadCookies;
    QString errorString; // empty for an entry that may be synced

    bool isValid() const { return !name.isNull(); }
};

} // namespace FHC

Q_DECLARE_METATYPE(FHC::RemoteInfo)
