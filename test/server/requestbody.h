#pragma once

#include "server/digest.h"

#include <QByteArray>
#include <QString>

#include <memory>

class QIODevice;
class QFile;

namespace FHC {
namespace TestServer {

/**
 * The body of one request as it arrives. Small bodies stay in memory; past a
 * threshold the body moves to a spool file, so a multi-gigabyte upload never
 * sits in memory. The spool file can be handed over by rename.
 */
class RequestBody
{
public:
    RequestBody();
    ~RequestBody();
    RequestBody(const RequestBody &) = delete;
    RequestBody &operator=(const RequestBody &) = delete;

    void setSpoolDirectory(const QString &dir) { _spoolDir = dir; }
    void setMemoryThreshold(qint64 bytes) { _threshold = bytes; }
    void setHashing(bool on) { _hashing = on; }

    // False when the spool file could not be written.
    bool append(const char *data, qint64 size);
    bool finish();

    qint64 size() const { return _size; }
    bool isInMemory() const { return !_file; }
    const QByteArray &data() const { return _data; }
    QByteArray sha1Hex() const { return _sha1; }

    // Reads the whole body into memory; use only where the size is bounded.
    QByteArray readAll(qint64 maxSize) const;
    // A fresh device reading the body from its start.
    std::unique_ptr<QIODevice> openDevice() const;
    // Moves the body to a file at path (rename when spooled). The body is empty afterwards.
    bool moveTo(const QString &path);
    // Takes over a finished file as the body (for requests replayed later).
    void adoptFile(const QString &path);

private:
    bool spill();

    QString _spoolDir;
    qint64 _threshold = 1024 * 1024;
    bool _hashing = false;
    QByteArray _data;
    std::unique_ptr<QFile> _file;
    qint64 _size = 0;
    std::unique_ptr<Digest> _hash;
    QByteArray _sha1;
};

} // namespace TestServer
} // namespace FHC
