/*
 * Asks for the navigation apps with a GET, absolute=true among its parameters, and passes a
 * successful reply on unchanged as appsJobFinished; a failure arrives through the inherited
 * ocsError.
 */
#include "accounts/ocsnavigationappsjob.h"

namespace FHC {

OcsNavigationAppsJob::OcsNavigationAppsJob(AccountPtr account)
    : OcsJob(account)
{
    setPath(QStringLiteral("ocs/v2.php/core/navigation/apps"));
    connect(this, &OcsJob::jobFinished, this, &OcsNavigationAppsJob::jobDone);
}

void OcsNavigationAppsJob::getNavigationApps()
{
    setVerb("GET");
    addParam(QStringLiteral("absolute"), QStringLiteral("true"));
    start();
}

void OcsNavigationAppsJob::jobDone(const QJsonDocument &reply, int statusCode)
{
    emit appsJobFinished(reply, statusCode);
}

} // namespace FHC
