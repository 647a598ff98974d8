/*
 * Sends a MKCOL request without a body and reduces the reply to one of two signals, success or
 * error. The constructors differ in how the target is given: as a path that start() turns into a
 * WebDAV URL, or as a full URL that is used unchanged.
 */
#include "network/jobs/mkcoljob.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcMkColJob, "tidewell.sync.networkjob.mkcol", QtInfoMsg)

namespace FHC {

MkColJob::MkColJob(AccountPtr account, const QString &path, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
{
}

MkColJob::MkColJob(AccountPtr account, const QString &path, const QMap<QByteArray, QByteArray> &extraHeaders, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
    , _additionalHeaders(extraHeaders)
{
}

MkColJob::MkColJob(AccountPtr account, const QUrl &url, const QMap<QByteArray, QByteArray> &extraHeaders, QObject *parent)
    : AbstractNetworkJob(account, QString(), parent)
    , _fullUrl(url)
    , _additionalHeaders(extraHeaders)
{
}

void MkColJob::start()
{
    QNetworkRequest req;
    req.setRawHeader("Content-Length", "0");
    // Applied after Content-Length, so an extra header of the same name would replace it.
    for (auto it = _additionalHeaders.cbegin(); it != _additionalHeaders.cend(); ++it)
        req.setRawHeader(it.key(), it.value());

    sendRequest("MKCOL", _fullUrl.isValid() ? _fullUrl : makeDavUrl(path()), req, static_cast<QIODevice *>(nullptr));
    AbstractNetworkJob::start();
}

bool MkColJob::finished()
{
    qCInfo(lcMkColJob) << "MKCOL of" << reply()->request().url() << "FINISHED WITH STATUS" << replyStatusString();

    // Creating a collection that already exists is answered with 405 under WebDAV and so arrives
    // as an error; callers that accept this case have to check the reply.
    if (reply()->error() != QNetworkReply::NoError)
        emit finishedWithError(reply());
    else
        emit finishedWithoutError();
    return true;
}

} // namespace FHC
