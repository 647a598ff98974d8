/*
 * Polls a job-status address until the server names an outcome, and stores that outcome in the
 * sync item. `start` sends one GET, and `finished` hands the reply to the network-error or the
 * document branch. Either branch schedules another `start` and returns false, since the timer
 * still needs this object, or emits `finishedSignal` and returns true. The journal's poll record
 * outlives failures that say nothing final about the upload.
 */
#include "propagation/polljob.h"

#include "common/journal/syncjournaldb.h"
#include "network/account.h"
#include "network/jobs/lscolxmlparser.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkRequest>
#include <QTimer>

namespace FHC {

Q_LOGGING_CATEGORY(lcPollJob, "tidewell.sync.networkjob.poll", QtInfoMsg)

PollJob::PollJob(AccountPtr account, const QString &pollPath, const SyncFileItemPtr &item, SyncJournalDb *journal, const QString &localPath,
    QObject *parent)
    : AbstractNetworkJob(account, pollPath, parent)
    , _journal(journal)
    , _localPath(localPath)
    , _item(item)
{
}

QUrl PollJob::pollUrl(const QUrl &accountUrl, const QString &pollPath)
{
    // Piece by piece: whatever the location holds, it cannot reach the
    // scheme, the host or the port, and the credentials stay home.
    QUrl url;
    url.setScheme(accountUrl.scheme());
    url.setHost(accountUrl.host());
    // An account URL without an explicit port yields -1, which leaves the port unset here as well.
    url.setPort(accountUrl.port());
    // Only the first "?" splits: "jobs/7?a=b" becomes path "/jobs/7" and query "a=b".
    const int queryStart = pollPath.indexOf(QLatin1Char('?'));
    QString path = queryStart < 0 ? pollPath : pollPath.left(queryStart);
    if (!path.startsWith(QLatin1Char('/')))
        path.prepend(QLatin1Char('/'));
    // Tolerant mode keeps existing percent-encoding; the default decoded mode would turn "%20"
    // into "%2520".
    url.setPath(path, QUrl::TolerantMode);
    if (queryStart >= 0)
        url.setQuery(pollPath.mid(queryStart + 1), QUrl::TolerantMode);
    return url;
}

void PollJob::start()
{
    // Download progress resets this timeout, so it limits the silence between bytes rather than
    // the whole transfer.
    setTimeout(_timing.requestTimeout.count());
    QNetworkReply *r = sendRequest("GET", pollUrl(account()->url(), path()));
    if (r)
        connect(r, &QNetworkReply::downloadProgress, this, &AbstractNetworkJob::resetTimeout, Qt::UniqueConnection);
    AbstractNetworkJob::start();
}

bool PollJob::finished()
{
    QNetworkReply *r = reply();
    if (r->error() != QNetworkReply::NoError)
        return finishedWithNetworkError(r);
    return finishedWithDocument(r);
}

bool PollJob::finishedWithNetworkError(QNetworkReply *r)
{
    const QNetworkReply::NetworkError error = r->error();
    // Without an HTTP response the attribute is invalid and the code becomes 0, which counts as
    // below 400 further down.
    const int httpCode = r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    _item->_httpErrorCode = static_cast<quint16>(httpCode);
    _item->_requestId = requestId();
    // Must come before the range check, because this error also lies between 0 and 200 and would
    // otherwise be fatal and end the polling.
    if (error == QNetworkReply::RemoteHostClosedError)
        _item->_status = SyncFileItem::NormalError;
    else if (error > QNetworkReply::NoError && error < 200)
        _item->_status = SyncFileItem::FatalError;
    else if (httpCode == 412)
        _item->_status = SyncFileItem::SoftError;
    else if (httpCode == 423)
        _item->_status = SyncFileItem::FileLocked;
    else
        _item->_status = SyncFileItem::NormalError;
    _item->_errorString = errorString();

    const bool fatal = _item->_status == SyncFileItem::FatalError;
    // A connection the server closed before answering has code 0 and is polled again, after 8
    // seconds by default. A 404 falls through, drops the record and ends the job.
    if (!fatal && httpCode < 400) {
        pollAgainIn(_timing.retryInterval);
        return false;
    }
    // A fatal error or a busy server may pass: the record stays for a later run.
    if (!fatal && httpCode != 503)
        removePollInfo();
    emit finishedSignal();
    return true;
}

bool PollJob::finishedWithDocument(QNetworkReply *r)
{
    const QByteArray body = r->readAll().trimmed();
    QJsonParseError parseError;
    const QJsonObject status = QJsonDocument::fromJson(body, &parseError).object();
    qCInfo(lcPollJob) << ">" << body << "<" << r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() << status
                      << parseError.errorString();
    // An unreadable document tells nothing about the upload, so the job ends but the poll record
    // stays.
    if (parseError.error != QJsonParseError::NoError) {
        _item->_errorString = tr("Invalid JSON reply from the poll URL");
        _item->_status = SyncFileItem::NormalError;
        emit finishedSignal();
        return true;
    }

    const QString state = status.value(QStringLiteral("status")).toString();
    if (state == QLatin1String("init") || state == QLatin1String("started")) {
        pollAgainIn(_timing.pendingInterval);
        return false;
    }

    _item->_responseTimeStamp = responseTimestamp();
    // The code comes from the document, not from the poll request, which itself succeeded. It is 0
    // when absent.
    _item->_httpErrorCode = static_cast<quint16>(status.value(QStringLiteral("errorCode")).toInt());
    // Any other state, a missing one included, ends the job as a failure with the document's error
    // code and message.
    if (state == QLatin1String("finished")) {
        _item->_status = SyncFileItem::Success;
        _item->_fileId = status.value(QStringLiteral("fileId")).toString().toUtf8();
        _item->_etag = parseEtag(status.value(QStringLiteral("ETag")).toString().toUtf8().constData());
    } else {
        if (_item->_httpErrorCode == 412)
            _item->_status = SyncFileItem::SoftError;
        else if (_item->_httpErrorCode == 423)
            _item->_status = SyncFileItem::FileLocked;
        else
            _item->_status = SyncFileItem::NormalError;
        _item->_errorString = status.value(QStringLiteral("errorMessage")).toString();
    }
    // The record is dropped before the signal, so receivers find the journal already up to date.
    removePollInfo();
    emit finishedSignal();
    return true;
}

void PollJob::pollAgainIn(std::chrono::milliseconds delay)
{
    // With the job as context object, the pending call is dropped if the job is destroyed first.
    QTimer::singleShot(delay, this, &PollJob::start);
}

void PollJob::removePollInfo()
{
    // Only the file name is filled in; an entry with no poll location stands for removal.
    SyncJournalDb::PollInfo info;
    info._file = _item->_file;
    _journal->setPollInfo(info);
    _journal->commit(QStringLiteral("remove poll info"));
}

} // namespace FHC
