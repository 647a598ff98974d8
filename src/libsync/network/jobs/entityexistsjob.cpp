/*
 * Sends the HEAD request and hands over the reply whatever its status, so a signal alone does not
 * mean the path exists.
 */
#include "network/jobs/entityexistsjob.h"

namespace FHC {

EntityExistsJob::EntityExistsJob(AccountPtr account, const QString &path, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
{
}

void EntityExistsJob::start()
{
    sendRequest("HEAD", makeAccountUrl(path()));
    AbstractNetworkJob::start();
}

bool EntityExistsJob::finished()
{
    emit exists(reply());
    return true;
}

} // namespace FHC
