/*
 * Sends a DELETE either to a full URL or to a path below the WebDAV root, depending on the
 * constructor used. The token and extra headers must be set before start(), which reads them once.
 */
#include "network/jobs/deletejob.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcDeleteJob, "tidewell.sync.networkjob.delete", QtInfoMsg)

namespace FHC {

DeleteJob::DeleteJob(AccountPtr account, const QString &path, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
{
}

DeleteJob::DeleteJob(AccountPtr account, const QUrl &url, QObject *parent)
    : AbstractNetworkJob(account, QString(), parent)
    , _url(url)
{
}

void DeleteJob::setFolderToken(const QByteArray &folderToken)
{
    _folderToken = folderToken;
}

void DeleteJob::start()
{
    QNetworkRequest req;
    if (!_folderToken.isEmpty())
        req.setRawHeader("e2e-token", _folderToken);
    // setRawHeader() replaces a header of the same name, so an extra "e2e-token" would win over
    // the folder token.
    for (auto it = _extraHeaders.cbegin(); it != _extraHeaders.cend(); ++it)
        req.setRawHeader(it.key(), it.value());

    if (_url.isValid())
        sendRequest("DELETE", _url, req);
    else
        sendRequest("DELETE", makeDavUrl(path()), req);

    if (reply()->error() != QNetworkReply::NoError)
        qCWarning(lcDeleteJob) << " Network error: " << reply()->errorString();
    AbstractNetworkJob::start();
}

bool DeleteJob::finished()
{
    qCInfo(lcDeleteJob) << "DELETE of" << reply()->request().url() << "FINISHED WITH STATUS" << replyStatusString();
    // Emitted whatever the status was; the signal carries no outcome.
    emit finishedSignal();
    return true;
}

} // namespace FHC
