/*
 * Collects a request body piece by piece, in _data first and in a spool file once it outgrows the
 * threshold; _file being set tells which of the two holds it. Call append() for each piece and
 * then finish() once, which completes the digest and flushes the file; the reading methods open
 * the spool file by name and rely on that flush. The object owns its file and deletes it on
 * destruction unless moveTo() gave it away.
 */
#include "server/requestbody.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QUuid>

namespace FHC {
namespace TestServer {

RequestBody::RequestBody() = default;

RequestBody::~RequestBody()
{
    if (_file) {
        _file->close();
        _file->remove();
    }
}

bool RequestBody::append(const char *data, qint64 size)
{
    if (size <= 0)
        return true;
    if (_hashing) {
        if (!_hash)
            _hash = std::make_unique<Digest>(Digest::Algorithm::Sha1);
        _hash->addData(data, size);
    }
    _size += size;
    // Checked before the piece is stored. With the default of 1048576 bytes, a body of exactly
    // that size stays in memory and one byte more spills. The earlier bytes are written by spill()
    // first, so the order is kept.
    if (!_file && _data.size() + size > _threshold && !spill())
        return false;
    if (_file)
        return _file->write(data, size) == size;
    _data.append(data, static_cast<int>(size));
    return true;
}

bool RequestBody::spill()
{
    const QString dir = _spoolDir.isEmpty() ? QDir::tempPath() : _spoolDir;
    auto file = std::make_unique<QFile>(dir + QStringLiteral("/body-") + QUuid::createUuid().toString(QUuid::WithoutBraces));
    // NewOnly makes opening fail rather than overwrite an existing file.
    if (!file->open(QIODevice::ReadWrite | QIODevice::NewOnly))
        return false;
    if (file->write(_data) != _data.size()) {
        file->remove();
        return false;
    }
    _data.clear();
    _file = std::move(file);
    return true;
}

bool RequestBody::finish()
{
    // A body without a single byte still gets a digest, that of empty input.
    if (_hashing && !_hash)
        _hash = std::make_unique<Digest>(Digest::Algorithm::Sha1);
    if (_hash)
        _sha1 = _hash->resultHex();
    _hash.reset();
    return !_file || _file->flush();
}

QByteArray RequestBody::readAll(qint64 maxSize) const
{
    if (!_file)
        return _data.left(static_cast<int>(qMin<qint64>(maxSize, _data.size())));
    // A handle of its own, so that reading does not move the position of _file.
    QFile f(_file->fileName());
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.read(maxSize);
}

std::unique_ptr<QIODevice> RequestBody::openDevice() const
{
    if (_file) {
        auto f = std::make_unique<QFile>(_file->fileName());
        if (!f->open(QIODevice::ReadOnly))
            return nullptr;
        return f;
    }
    auto buffer = std::make_unique<QBuffer>();
    buffer->setData(_data);
    buffer->open(QIODevice::ReadOnly);
    return buffer;
}

// The file now belongs to the body and is deleted with it, unless moveTo() passes it on.
void RequestBody::adoptFile(const QString &path)
{
    _data.clear();
    _file = std::make_unique<QFile>(path);
    _file->open(QIODevice::ReadOnly);
    _size = _file->size();
}

bool RequestBody::moveTo(const QString &path)
{
    // Neither rename nor copy replaces an existing file.
    QFile::remove(path);
    if (_file) {
        _file->close();
        if (!_file->rename(path)) {
            // Across file systems: copy, then drop the spool file.
            if (!QFile::copy(_file->fileName(), path))
                return false;
            _file->remove();
        }
        // After a rename the QFile carries the new path, so keeping it would make the destructor
        // delete the file just delivered.
        _file.reset();
        return true;
    }
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(_data) != _data.size())
        return false;
    _data.clear();
    return true;
}

} // namespace TestServer
} // namespace FHC
