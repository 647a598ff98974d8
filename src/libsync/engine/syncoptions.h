#pragma once

#include "quaystonesyncexport.h"

#include <QRegularExpression>
#include <QSharedPointer>
#include <QString>

#include <chrono>

namespace FHC {

class Vfs;

/**
 * The settings of one sync run that are not part of the folder's identity.
 * A plain value: the folder fills one before each run, then calls
 * fillFromEnvironmentVariables() and verifyChunkSizes() in that order.
 */
class QUAYSTONESYNC_EXPORT SyncOptions
{
public:
    SyncOptions();
    ~SyncOptions();

    /// Bytes above which a folder new on the server waits for confirmation; negative: no limit.
    qint64 _newBigFolderSizeLimit = -1;

    /// A new external-storage folder on the server waits for confirmation.
    bool _confirmExternalStorage = false;

    /// Local files deleted by the sync go to the trash.
    bool _moveToTrash = false;

    /// The folder's virtual-files implementation; files are all local by default.
    QSharedPointer<Vfs> _vfs;

    /// Chunk sizes of chunked uploads, in bytes.
    qint64 _initialChunkSize = 10 * 1000 * 1000;
    qint64 _minChunkSize = 1000 * 1000;
    qint64 _maxChunkSize = 1000 * 1000 * 1000;

    /// How long one chunk upload should take; the chunk size adapts towards it.
    std::chrono::milliseconds _targetChunkUploadDuration = std::chrono::minutes(1);

    /// How many network jobs a run keeps in flight.
    int _parallelNetworkJobs = 6;

    /// Lets the FARHAVEN_* tuning variables override the values set so far.
    void fillFromEnvironmentVariables();

    /// Keeps the initial chunk size between the minimum and the maximum by moving the bounds.
    void verifyChunkSizes();

    /**
     * Limits the run to the paths the expression matches. By default the
     * expression is invalid, which means no limit: test isValid() first.
     */
    QRegularExpression fileRegex() const;

    /// Matches paths that end in `pattern`, starting at a path component.
    void setFilePattern(const QString &pattern);

    /// Matches paths against `pattern` as it is.
    void setPathPattern(const QString &pattern);

private:
    // An unbalanced parenthesis: invalid on purpose, meaning "no filter".
    QRegularExpression _fileRegex = QRegularExpression(QStringLiteral("("));
};

} // namespace FHC
