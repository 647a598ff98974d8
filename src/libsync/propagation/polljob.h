#pragma once

#include "engine/syncfileitem.h"
#include "network/abstractnetworkjob.h"

#include <QString>

#include <chrono>

namespace FHC {

class SyncJournalDb;

/**
 * Follows an upload the server finishes later: fetches the job-status
 * document until it reports a final state, writes the outcome into the item
 * and drops the item's poll record when the outcome is final. Emits
 * `finishedSignal()` once and deletes itself.
 */
class QUAYSTONESYNC_EXPORT PollJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    struct Timing
    {
        std::chrono::milliseconds requestTimeout { 120000 };
        /// After "init" or "started".
        std::chrono::milliseconds pendingInterval { 5000 };
        /// After a network error worth another try.
        std::chrono::milliseconds retryInterval { 8000 };
    };

    /// `pollPath`: the location the server named (path and query), with or without a leading "/".
    PollJob(AccountPtr account, const QString &pollPath, const SyncFileItemPtr &item, SyncJournalDb *journal, const QString &localPath,
        QObject *parent = nullptr);

    void setTiming(const Timing &timing) { _timing = timing; }

    void start() override;

    /// The account's scheme and authority with `pollPath` as path and query.
    static QUrl pollUrl(const QUrl &accountUrl, const QString &pollPath);

signals:
    void finishedSignal();

protected:
    bool finished() override;

private:
    bool finishedWithNetworkError(QNetworkReply *reply);
    bool finishedWithDocument(QNetworkReply *reply);
    void pollAgainIn(std::chrono::milliseconds delay);
    void removePollInfo();

    SyncJournalDb *_journal;
    QString _localPath;
    SyncFileItemPtr _item;
    Timing _timing;
};

} // namespace FHC
