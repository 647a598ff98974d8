/*
 * Prepares requests to the share API. The constructor sets the path and connects the reply; each
 * request method then sets its verb, parameters and accepted status codes before start(), which
 * must come last.
 */
#include "sharing/ocssharejob.h"

namespace FHC {

OcsShareJob::OcsShareJob(AccountPtr account)
    : OcsJob(account)
{
    setPath(QStringLiteral("ocs/v2.php/apps/files_sharing/api/v1/shares"));
    connect(this, &OcsJob::jobFinished, this, &OcsShareJob::jobDone);
}

void OcsShareJob::getShares(const QString &path)
{
    setVerb("GET");
    addParam(QStringLiteral("path"), path);
    addParam(QStringLiteral("reshares"), QStringLiteral("true"));
    addPassStatusCode(404);
    start();
}

void OcsShareJob::createLinkShare(const QString &path, const QString &name, const QString &password)
{
    setVerb("POST");
    addParam(QStringLiteral("path"), path);
    // The text form of Share::TypeLink.
    addParam(QStringLiteral("shareType"), QStringLiteral("3"));
    // An empty name or password is left out of the request instead of being sent as an empty
    // value.
    if (!name.isEmpty())
        addParam(QStringLiteral("name"), name);
    if (!password.isEmpty())
        addParam(QStringLiteral("password"), password);
    addPassStatusCode(403);
    start();
}

void OcsShareJob::jobDone(const QJsonDocument &reply)
{
    emit shareJobFinished(reply);
}

} // namespace FHC
