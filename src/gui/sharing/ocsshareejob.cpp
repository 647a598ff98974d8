/*
 * Sends a search as one GET request and forwards the JSON reply unchanged. The constructor sets
 * the path and connects the reply, so a caller connects to shareeJobFinished first and then calls
 * getSharees, which starts the job.
 */
#include "sharing/ocsshareejob.h"

namespace FHC {

OcsShareeJob::OcsShareeJob(AccountPtr account)
    : OcsJob(account)
{
    setPath(QStringLiteral("ocs/v2.php/apps/files_sharing/api/v1/sharees"));
    connect(this, &OcsJob::jobFinished, this, &OcsShareeJob::jobDone);
}

void OcsShareeJob::getSharees(const QString &search, const QString &itemType, int page, int perPage, bool lookup)
{
    setVerb("GET");
    addParam(QStringLiteral("search"), search);
    addParam(QStringLiteral("itemType"), itemType);
    addParam(QStringLiteral("page"), QString::number(page));
    addParam(QStringLiteral("perPage"), QString::number(perPage));
    // The flag travels as the word true or false, not as 1 or 0.
    addParam(QStringLiteral("lookup"), lookup ? QStringLiteral("true") : QStringLiteral("false"));
    start();
}

void OcsShareeJob::jobDone(const QJsonDocument &reply)
{
    emit shareeJobFinished(reply);
}

} // namespace FHC
