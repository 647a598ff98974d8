#include "engine/syncoptions.h"

#include "common/utility.h"
#include "common/vfs/vfsoff.h"

namespace FHC {

namespace {

    // An unset, empty or non-numeric variable leaves the value alone: reading
    // it as 0 would give chunked uploads a size or pace they cannot work with.
    bool readUnsigned(const char *name, quint32 *value)
    {
        bool ok = false;
        const quint32 number = qEnvironmentVariable(name).toUInt(&ok, 10);
        if (ok)
            *value = number;
        return ok;
    }

    QRegularExpression::PatternOptions patternOptions()
    {
        return Utility::fsCasePreserving() ? QRegularExpression::CaseInsensitiveOption : QRegularExpression::NoPatternOption;
    }

} // namespace

SyncOptions::SyncOptions()
    : _vfs(new VfsOff)
{
}

SyncOptions::~SyncOptions() = default;

void SyncOptions::fillFromEnvironmentVariables()
{
    quint32 number = 0;
    // A chunk of 0 bytes would never move an upload forward.
    if (readUnsigned("FARHAVEN_CHUNK_SIZE", &number) && number > 0)
        _initialChunkSize = number;
    if (readUnsigned("FARHAVEN_MIN_CHUNK_SIZE", &number))
        _minChunkSize = number;
    if (readUnsigned("FARHAVEN_MAX_CHUNK_SIZE", &number))
        _maxChunkSize = number;
    if (readUnsigned("FARHAVEN_TARGET_CHUNK_UPLOAD_DURATION", &number))
        _targetChunkUploadDuration = std::chrono::milliseconds(number);

    bool ok = false;
    const int maxParallel = qEnvironmentVariable("FARHAVEN_MAX_PARALLEL").toInt(&ok, 10);
    if (ok && maxParallel > 0)
        _parallelNetworkJobs = maxParallel;
}

void SyncOptions::verifyChunkSizes()
{
    _minChunkSize = qMin(_minChunkSize, _initialChunkSize);
    _maxChunkSize = qMax(_maxChunkSize, _initialChunkSize);
}

QRegularExpression SyncOptions::fileRegex() const
{
    return _fileRegex;
}

void SyncOptions::setFilePattern(const QString &pattern)
{
    // Begins at the start of the path or after a separator of either kind.
    setPathPattern(QStringLiteral("(^|/|\\\\)") + pattern + QLatin1Char('$'));
}

void SyncOptions::setPathPattern(const QString &pattern)
{
    _fileRegex.setPatternOptions(patternOptions());
    _fileRegex.setPattern(pattern);
}

} // namespace FHC
