/*
 * Sends a MOVE request and signals its end. start() builds the headers and sends, then hands over
 * to the base class; finished() emits finishedSignal() whatever the status.
 */
#include "propagation/movejob.h"

#include <QLoggingCategory>

namespace FHC {

Q_LOGGING_CATEGORY(lcMoveJob, "tidewell.sync.networkjob.move", QtInfoMsg)
Q_DECLARE_LOGGING_CATEGORY(lcPropagateRemoteMove)

MoveJob::MoveJob(AccountPtr account, const QString &path, const QString &destination, QObject *parent)
    : MoveJob(account, path, destination, {}, parent)
{
}

MoveJob::MoveJob(AccountPtr account, const QString &path, const QString &destination,
    const QMap<QByteArray, QByteArray> &extraHeaders, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
    , _destination(destination)
    , _extraHeaders(extraHeaders)
{
}

MoveJob::MoveJob(AccountPtr account, const QUrl &url, const QString &destination,
    const QMap<QByteArray, QByteArray> &extraHeaders, QObject *parent)
    : AbstractNetworkJob(account, QString(), parent)
    , _destination(destination)
    , _url(url)
    , _extraHeaders(extraHeaders)
{
}

void MoveJob::start()
{
    QNetworkRequest req;
    // Slashes stay unescaped so the path keeps its segments: "/a b/c" becomes "/a%20b/c".
    req.setRawHeader("Destination", QUrl::toPercentEncoding(_destination, "/"));
    // Runs after Destination is set, so an extra header of that name replaces it.
    for (auto it = _extraHeaders.cbegin(); it != _extraHeaders.cend(); ++it)
        req.setRawHeader(it.key(), it.value());

    // The path constructors leave _url invalid, which selects the WebDAV URL here.
    sendRequest("MOVE", _url.isValid() ? _url : makeDavUrl(path()), req);

    // An error already present is only logged; the job still starts.
    if (reply()->error() != QNetworkReply::NoError)
        qCWarning(lcPropagateRemoteMove) << " Network error: " << reply()->errorString();
    AbstractNetworkJob::start();
}

bool MoveJob::finished()
{
    qCInfo(lcMoveJob) << "MOVE of" << reply()->request().url() << "FINISHED WITH STATUS" << replyStatusString();
    emit finishedSignal();
    return true;
}

} // namespace FHC
