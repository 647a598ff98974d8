#pragma once

#include "common/journal/syncjournaldb.h"
#include "engine/syncfileitem.h"
#include "propagation/polljob.h"
#include "quaystonesyncexport.h"

#include <QObject>
#include <QSharedPointer>
#include <QVector>

namespace FHC {

class Account;
using AccountPtr = QSharedPointer<Account>;
class Vfs;

/**
 * Follows, one at a time, the uploads an earlier run left for the server to
 * finish, before a new run starts, and records those that finished. Ends with
 * `finished()` or, when a poll cannot reach the server, `aborted(error)`;
 * then deletes itself.
 *
 * Each record is polled once per job. A record the poll leaves in the journal
 * (a busy server, an unreadable answer) waits for a later job; the engine
 * runs one job per sync attempt, so nothing is polled again in a loop.
 */
class QUAYSTONESYNC_EXPORT CleanupPollsJob : public QObject
{
    Q_OBJECT
public:
    CleanupPollsJob(const QVector<SyncJournalDb::PollInfo> &pollInfos, AccountPtr account, SyncJournalDb *journal,
        const QString &localPath, const QSharedPointer<Vfs> &vfs, QObject *parent = nullptr);
    ~CleanupPollsJob() override;

    void setPollTiming(const PollJob::Timing &timing) { _pollTiming = timing; }

    void start();

signals:
    void finished();
    void aborted(const QString &error);

private slots:
    void slotPollFinished();

private:
    /// False when the record could not be written and the job ended.
    bool recordFinishedUpload(SyncFileItem &item);
    void abortWith(const QString &error);

    QVector<SyncJournalDb::PollInfo> _pollInfos;
    AccountPtr _account;
    SyncJournalDb *_journal;
    QString _localPath;
    QSharedPointer<Vfs> _vfs;
    PollJob::Timing _pollTiming;
    SyncFileItemPtr _item; // of the record being polled
};

} // namespace FHC
