#pragma once

#include "engine/journalreadahead.h"
#include "engine/localinfo.h"
#include "engine/syncfileitem.h"
#include "quaystonesyncexport.h"

#include <QObject>
#include <QRunnable>
#include <QSharedPointer>
#include <QString>
#include <QVector>

#include <memory>

namespace FHC {

class Account;
using AccountPtr = QSharedPointer<Account>;
class Vfs;

/**
 * Lists one local directory for discovery on a thread of the global pool,
 * so that slow disks do not block the main thread. run() emits exactly one
 * of finished(), finishedFatalError() or finishedNonFatalError(); receivers
 * on the main thread get it queued. The pool deletes the job after run().
 */
class QUAYSTONESYNC_EXPORT DiscoverySingleLocalDirectoryJob : public QObject, public QRunnable
{
    Q_OBJECT
public:
    /**
     * `localPath` is the directory's absolute path; `relativePath` the same
     * directory relative to the sync folder (empty for the root), which
     * names the items this job reports.
     */
    explicit DiscoverySingleLocalDirectoryJob(const AccountPtr &account, const QString &localPath,
        const QString &relativePath, const QSharedPointer<Vfs> &vfs, QObject *parent = nullptr);
    ~DiscoverySingleLocalDirectoryJob() override;

    /// After a successful listing, also read the journal rows of the directory `directory` (its journal path).
    void readJournalRows(const std::shared_ptr<JournalReadAhead> &readAhead, const QByteArray &directory);

    void run() override;

signals:
    /// The entries in the order the directory gave them.
    void finished(const QVector<FHC::LocalInfo> &result);
    /// The journal rows asked for with readJournalRows(), sent just before finished().
    void journalRowsRead(const FHC::JournalRows &rows);
    /// The directory could not be read; the run cannot go on.
    void finishedFatalError(const QString &errorString);
    /// The directory could not be read this time; it is left alone for this run.
    void finishedNonFatalError(const QString &errorString);

    /// An entry that cannot be listed (its name is not valid UTF-8), as an ignored item.
    void itemDiscovered(const FHC::SyncFileItemPtr &item);
    /// Sent with true before each itemDiscovered().
    void childIgnored(bool b);

private:
    void reportOpenFailure(const QString &localPath, int error);
    SyncFileItemPtr invalidNameItem(const QByteArray &name) const;

    QString _localPath;
    QString _relativePath;
    AccountPtr _account;
    // Shared: the folder may drop its Vfs while the listing still runs.
    QSharedPointer<Vfs> _vfs;
    std::shared_ptr<JournalReadAhead> _journalReadAhead;
    QByteArray _journalDirectory;
};

} // namespace FHC
