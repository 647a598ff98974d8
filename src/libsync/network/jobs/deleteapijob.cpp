/*
 * Sends a DELETE marked as an OCS request to a path below the account URL and passes on the status
 * of whatever comes back. The body is only logged, and result() is emitted for failures as well as
 * successes.
 */
#include "network/jobs/deleteapijob.h"

#include "network/account.h"
#include "common/utility.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcDeleteApiJob, "tidewell.sync.networkjob.jsonapi", QtInfoMsg)

namespace FHC {

DeleteApiJob::DeleteApiJob(AccountPtr account, const QString &path, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
{
}

void DeleteApiJob::start()
{
    QNetworkRequest req;
    req.setRawHeader("OCS-APIREQUEST", "true");
    sendRequest("DELETE", Utility::concatUrlPath(account()->url(), path()), req);
    AbstractNetworkJob::start();
}

bool DeleteApiJob::finished()
{
    qCInfo(lcDeleteApiJob) << "JsonApiJob of" << reply()->request().url() << "FINISHED WITH STATUS" << replyStatusString();

    // A reply without a status, as after a failed connection, converts to 0, and receivers get
    // that 0.
    const int httpStatus = reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply()->error() != QNetworkReply::NoError)
        qCWarning(lcDeleteApiJob) << "Network error: " << path() << errorString() << httpStatus;
    else
        qCInfo(lcDeleteApiJob) << QString::fromUtf8(reply()->readAll());

    emit result(httpStatus);
    return true;
}

} // namespace FHC
