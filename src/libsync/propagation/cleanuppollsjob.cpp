#include "propagation/cleanuppollsjob.h"

#include "common/vfs/vfs.h"
#include "network/account.h"
#include "network/jobs/simplenetworkjob.h"

#include <QLoggingCategory>
#include <QNetworkReply>

namespace FHC {

Q_LOGGING_CATEGORY(lcCleanupPolls, "tidewell.sync.propagator.cleanuppolls", QtInfoMsg)

namespace {

    /// The poll address is relative to the server's root, whatever path the account URL has.
    QUrl pollUrl(const QUrl &accountUrl, const QString &pollPath)
    {
        QString text = accountUrl.scheme() + QStringLiteral("://") + accountUrl.authority();
        if (!pollPath.startsWith(QLatin1Char('/')))
            text += QLatin1Char('/');
        return QUrl::fromUserInput(text + pollPath);
    }

    bool isFatalNetworkError(QNetworkReply::NetworkError error)
    {
        return error != QNetworkReply::RemoteHostClosedError && error > QNetworkReply::NoError && error < 200;
    }

} // namespace

CleanupPollsJob::CleanupPollsJob(const QVector<SyncJournalDb::PollInfo> &pollInfos, AccountPtr account, SyncJournalDb *journal,
    const QString &localPath, const QSharedPointer<Vfs> &vfs, QObject *parent)
    : QObject(parent)
    , _pollInfos(pollInfos)
    , _account(std::move(account))
    , _journal(journal)
    , _localPath(localPath)
    , _vfs(vfs)
{
}

CleanupPollsJob::~CleanupPollsJob() = default;

void CleanupPollsJob::start()
{
    if (_pollInfos.isEmpty()) {
        emit finished();
        deleteLater();
        return;
    }
    const SyncJournalDb::PollInfo info = _pollInfos.takeFirst();
    auto *job = new SimpleNetworkJob(_account, this);
    job->setTimeout(120 * 1000);
    connect(job, &SimpleNetworkJob::finishedSignal, this, [this, job, file = info._file](QNetworkReply *reply) {
        if (isFatalNetworkError(reply->error())) {
            emit aborted(job->errorString());
            deleteLater();
            return;
        }
        qCWarning(lcCleanupPolls) << "Keeping the poll of" << file << "for a later run:" << job->replyStatusString();
        start();
    });
    job->startRequest("GET", pollUrl(_account->url(), info._url));
}

} // namespace FHC
