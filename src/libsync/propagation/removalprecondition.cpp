/*
 * Finds the ETag to which the removal of a remote folder can be tied after this run moved
 * something out of it, which changes the folder's ETag on the server. start() works out from the
 * journal and the run's items what the server should still hold. The folder, and below it the
 * subfolders that lost something, are then listed one at a time and compared. If all of it
 * matches, ready() carries the newly listed ETag; the first difference or failure ends the check
 * with the ETag from discovery.
 */
#include "propagation/removalprecondition.h"

#include "common/journal/syncjournaldb.h"
#include "common/parentpath.h"
#include "common/vfs/vfs.h"
#include "engine/discoverysingledirectoryjob.h"
#include "propagation/farhavenpropagator.h"

#include <QLoggingCategory>

namespace FHC {

Q_LOGGING_CATEGORY(lcRemovalPrecondition, "tidewell.sync.propagator.removalprecondition", QtInfoMsg)

namespace {
    QString joined(const QString &folder, const QString &name)
    {
        // An empty folder stands for the removed folder itself: "" and "a" give "a", while "a" and
        // "b" give "a/b".
        return folder.isEmpty() ? name : folder + QLatin1Char('/') + name;
    }
}

RemovalPrecondition::RemovalPrecondition(FarhavenPropagator *propagator, const SyncFileItemPtr &folder, const QString &remotePath,
    QObject *parent)
    : QObject(parent)
    , _propagator(propagator)
    , _folder(folder)
    , _remotePath(remotePath)
{
}

void RemovalPrecondition::start()
{
    // The slash keeps siblings apart: "docs/" is no prefix of "docs2/x".
    const QString prefix = _folder->_originalFile + QLatin1Char('/');
    // Only renames that succeeded on the server count; the source of a failed one is still
    // expected in the listing.
    for (const auto &rename : _propagator->renames()) {
        if (rename->_direction == SyncFileItem::Up && rename->_status == SyncFileItem::Success && rename->_originalFile.startsWith(prefix))
            _moved.insert(serverPath(rename->_originalFile.mid(prefix.size()), rename->_type));
    }
    // With nothing moved no request is needed, and ready() is emitted from within start(), so
    // receivers must be connected before the call.
    if (_moved.isEmpty()) {
        emit ready(_folder->_etag);
        return;
    }

    // Discovery looks no further than the journal where a folder's ETag was
    // unchanged: below it the journal's rows are what the server held. The
    // rows of what was moved are gone by now.
    const auto see = [this](const QString &below, const QString &path, ItemType type, const QByteArray &etag) {
        if (path.startsWith(below))
            _seen.insert(serverPath(path.mid(below.size()), type), etag);
    };
    const QString rowsPath = journalPath();
    const QString rowsBelow = rowsPath + QLatin1Char('/');
    const bool read = _propagator->_journal->getFilesBelowPath(rowsPath.toUtf8(), [&see, &rowsBelow](const SyncJournalFileRecord &record) {
        see(rowsBelow, QString::fromUtf8(record._path), record._type, record._etag);
    });
    if (!read) {
        giveDiscovered(QStringLiteral("the journal could not be read"));
        return;
    }
    // Runs after the journal pass, so that an item's ETag replaces the journal's for the same
    // path.
    for (const auto &item : _propagator->items())
        see(prefix, item->_originalFile, item->_type, item->_etag);
    // The items can bring back the old path of something moved, which would then be reported as
    // gone.
    for (const QString &moved : qAsConst(_moved))
        _seen.remove(moved);

    // The empty path is the folder itself, relative to which all paths in _moved, _seen and
    // _toList are kept.
    _toList.append(QString());
    listNext();
}

QString RemovalPrecondition::journalPath() const
{
    // A parent this run moved takes the folder's rows to its new name once
    // its own job is done, which can be before the folder's removal.
    SyncJournalFileRecord record;
    // Say "A/x" is now "B/x" on the server: while the journal still has a row for "A/x" the rows
    // are read there, afterwards below "B/x".
    if (_remotePath == _folder->_originalFile
        || (_propagator->_journal->getFileRecord(_folder->_originalFile, &record) && record.isValid()))
        return _folder->_originalFile;
    return _remotePath;
}

QString RemovalPrecondition::serverPath(const QString &path, ItemType type) const
{
    // The server never sees the suffix of a placeholder.
    const Vfs *vfs = _propagator->syncOptions()._vfs.data();
    // The type matters as well as the name: with a suffix ".ph" the placeholder "b.txt.ph" becomes
    // "b.txt", but a real file of that name keeps it.
    if (!vfs || vfs->mode() != Vfs::WithSuffix || (type != ItemTypeVirtualFile && type != ItemTypeVirtualFileDownload)
        || !path.endsWith(vfs->fileSuffix()))
        return path;
    return path.left(path.size() - vfs->fileSuffix().size());
}

void RemovalPrecondition::listNext()
{
    // Reached only when every listing so far matched, since a difference or failure returns
    // without calling listNext() again.
    if (_toList.isEmpty()) {
        if (_listedEtag.isEmpty()) {
            giveDiscovered(QStringLiteral("the listing had no ETag of the folder"));
            return;
        }
        qCInfo(lcRemovalPrecondition) << _folder->_file << "holds what discovery saw, less this run's moves: its ETag is now" << _listedEtag;
        emit ready(_listedEtag);
        return;
    }
    const QString folder = _toList.takeFirst();
    auto *job = new DiscoverySingleDirectoryJob(_propagator->account(), _propagator->fullRemotePath(joined(_remotePath, folder)), this);
    // Only the top folder's ETag is wanted; those of subfolders are compared as entries of their
    // parent's listing.
    if (folder.isEmpty())
        connect(job, &DiscoverySingleDirectoryJob::etag, this, [this](const QByteArray &etag) { _listedEtag = etag; });
    connect(job, &DiscoverySingleDirectoryJob::finished, this,
        [this, folder, job](const HttpResult<QVector<RemoteInfo>> &result) { listed(folder, job->isFolder(), result); });
    job->start();
}

void RemovalPrecondition::listed(const QString &folder, bool isFolder, const HttpResult<QVector<RemoteInfo>> &result)
{
    if (!result) {
        giveDiscovered(QStringLiteral("listing %1 failed: %2").arg(joined(_remotePath, folder), result.error().message));
        return;
    }
    // A file put in the folder's place lists as a folder without entries,
    // under the file's own ETag: a DELETE on that ETag would take the file.
    if (!isFolder) {
        giveDiscovered(joined(_remotePath, folder) + QStringLiteral(" is no longer a folder"));
        return;
    }
    const QString difference = differenceIn(folder, result.get());
    if (!difference.isEmpty()) {
        giveDiscovered(difference);
        return;
    }
    listNext();
}

// Returns an empty string when the listing matches, and as a side effect queues the subfolders
// that need a listing of their own.
QString RemovalPrecondition::differenceIn(const QString &folder, const QVector<RemoteInfo> &entries)
{
    QSet<QString> listed;
    for (const RemoteInfo &entry : entries) {
        const QString path = joined(folder, entry.name);
        // A moved path that shows up again is new too: something else has taken the old name
        // since.
        if (!entry.errorString.isEmpty() || _moved.contains(path) || !_seen.contains(path))
            return path + QStringLiteral(" is new");
        listed.insert(path);
        // Its ETag changed with what was moved out of it: its content tells.
        if (leadsToMoved(path))
            _toList.append(path);
        else if (entry.etag != _seen.value(path))
            return path + QStringLiteral(" changed");
    }
    // Looks for direct children only: with "a" and "a/b" in _seen, the top listing has to show
    // "a", while "a/b" is checked when "a" is listed or is covered by the unchanged ETag of "a".
    for (auto it = _seen.cbegin(); it != _seen.cend(); ++it) {
        if (parentPath(it.key()) == folder && !listed.contains(it.key()))
            return it.key() + QStringLiteral(" is gone");
    }
    return QString();
}

bool RemovalPrecondition::leadsToMoved(const QString &path) const
{
    // For a moved "a/b/c.txt" this holds for "a" and "a/b" but not for "a/bc", so the top folder,
    // "a" and "a/b" get listed.
    const QString prefix = path + QLatin1Char('/');
    for (const QString &moved : _moved) {
        if (moved.startsWith(prefix))
            return true;
    }
    return false;
}

// Ends the check; callers return right after it, which keeps ready() to one emission.
void RemovalPrecondition::giveDiscovered(const QString &reason)
{
    qCInfo(lcRemovalPrecondition) << _folder->_file << "changed on the server beyond this run's moves out of it:" << reason;
    emit ready(_folder->_etag);
}

} // namespace FHC
