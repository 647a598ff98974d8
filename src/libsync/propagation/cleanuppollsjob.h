#pragma once

#include "common/journal/syncjournaldb.h"
#include "quaystonesyncexport.h"

#include <QObject>
#include <QSharedPointer>
#include <QVector>

namespace FHC {

class Account;
using AccountPtr = QSharedPointer<Account>;
class Vfs;

/**
 * Replays, one at a time, the upload polls an earlier run left in the
 * journal, before a new run starts. Ends with `finished()` or, when a poll
 * cannot reach the server, `aborted(error)`; then deletes itself.
 *
 * Until uploads that the server completes later exist, a replay only checks
 * that each poll address answers and keeps every record for a later run.
 */
class QUAYSTONESYNC_EXPORT CleanupPollsJob : public QObject
{
    Q_OBJECT
public:
    CleanupPollsJob(const QVector<SyncJournalDb::PollInfo> &pollInfos, AccountPtr account, SyncJournalDb *journal,
        const QString &localPath, const QSharedPointer<Vfs> &vfs, QObject *parent = nullptr);
    ~CleanupPollsJob() override;

    void start();

signals:
    void finished();
    void aborted(const QString &error);

private:
    QVector<SyncJournalDb::PollInfo> _pollInfos;
    AccountPtr _account;
    SyncJournalDb *_journal;
    QString _localPath;
    QSharedPointer<Vfs> _vfs;
};

} // namespace FHC
