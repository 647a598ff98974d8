#include "propagation/uploaddevice.h"

#include "common/asserts.h"
#include "common/filesystembase.h"
#include "config/filesystem.h"

#include <cstring>

namespace FHC {

namespace {
    // Qt pulls an upload body 16 KiB at a time, one hand-over between threads
    // each; reading the file in larger blocks saves a system call per piece.
    constexpr qint64 readAheadSize = 256 * 1024;
}

UploadDevice::UploadDevice(const QString &fileName, qint64 start, qint64 size, BandwidthManager *bwm)
    : BandwidthLimitedUpload(bwm)
    , _file(fileName)
    , _start(start)
    , _size(size)
{
    FHC_ASSERT_X(bwm, "an upload device needs a bandwidth manager");
}

UploadDevice::~UploadDevice() = default;

bool UploadDevice::open(QIODevice::OpenMode mode)
{
    if (mode & (QIODevice::WriteOnly | QIODevice::Append | QIODevice::Truncate)) {
        setErrorString(tr("An upload device can only be read"));
        return false;
    }

    const qint64 fileDiskSize = FileSystem::getSize(_file.fileName());
    const bool wasOpen = _file.isOpen();
    QString openError;
    if (!FileSystem::openAndSeekFileSharedRead(&_file, &openError, _start)) {
        // A file that opened but could not be positioned must not stay open,
        // or every later attempt would fail on "already open".
        if (!wasOpen)
            _file.close();
        setErrorString(openError);
        return false;
    }

    _size = qMax<qint64>(0, qMin(_size, fileDiskSize - _start));
    _read = 0;
    dropReadAhead();
    return QIODevice::open(mode);
}

void UploadDevice::close()
{
    _file.close();
    _ahead = QByteArray();
    _aheadPos = 0;
    QIODevice::close();
}

qint64 UploadDevice::size() const
{
    return _size;
}

bool UploadDevice::seek(qint64 pos)
{
    // Checked before the base moves its position, so a refused seek leaves
    // the device where it was.
    if (pos < 0 || pos > _size)
        return false;
    if (!QIODevice::seek(pos))
        return false;
    if (!_file.seek(_start + pos)) {
        setErrorString(_file.errorString());
        QIODevice::seek(_read);
        return false;
    }
    _read = pos;
    dropReadAhead();
    return true;
}

qint64 UploadDevice::allowedReadLength(qint64 maxlen)
{
    return takeQuota(qMin(maxlen, _size - _read));
}

qint64 UploadDevice::readData(char *data, qint64 maxlen)
{
    if (_read >= _size) {
        unregisterFromManager();
        return -1;
    }

    const qint64 length = allowedReadLength(maxlen);
    if (length < 1)
        return 0;

    qint64 handed = 0;
    while (handed < length) {
        if (_aheadPos == _ahead.size()) {
            const qint64 got = readAhead(qMin(readAheadSize, _size - _read - handed));
            if (got <= 0 && handed > 0)
                break; // what came goes out; the next read fails
            if (got < 0)
                return -1;
            if (got == 0) {
                // The file shrank after it was opened. Waiting would stall the upload
                // for good, and ending early would send a short body: fail instead.
                setErrorString(tr("The file became shorter while it was being uploaded"));
                return -1;
            }
        }
        const qint64 n = qMin<qint64>(length - handed, _ahead.size() - _aheadPos);
        std::memcpy(data + handed, _ahead.constData() + _aheadPos, static_cast<size_t>(n));
        _aheadPos += static_cast<int>(n);
        handed += n;
    }
    _read += handed;
    return handed;
}

qint64 UploadDevice::readAhead(qint64 wanted)
{
    _ahead.resize(static_cast<int>(wanted)); // keeps its allocation from block to block
    _aheadPos = 0;
    const qint64 got = _file.read(_ahead.data(), wanted);
    if (got < 0) {
        setErrorString(_file.errorString());
        dropReadAhead();
        return -1;
    }
    _ahead.resize(static_cast<int>(got));
    return got;
}

void UploadDevice::dropReadAhead()
{
    _ahead.resize(0);
    _aheadPos = 0;
}

qint64 UploadDevice::writeData(const char *, qint64)
{
    FHC_ASSERT_X(false, "write to read only device");
    return 0;
}

} // namespace FHC
