#include "e2e/deletemetadataapijob.h"

#include "e2e/e2eapirequest.h"
#include "e2e/encryptionhelper.h"

namespace FHC {

DeleteMetadataApiJob::DeleteMetadataApiJob(const AccountPtr &account, const QByteArray &fileId, QObject *parent)
    : AbstractNetworkJob(account, e2eeBaseUrl() + QStringLiteral("meta-data/") + QString::fromLatin1(fileId), parent)
    , _fileId(fileId)
{
}

void DeleteMetadataApiJob::start()
{
    sendRequest("DELETE", E2eApiRequest::url(account(), path()), E2eApiRequest::request(false));
    AbstractNetworkJob::start();
    qCInfo(lcCseJob) << "Starting the request to remove the metadata.";
}

bool DeleteMetadataApiJob::finished()
{
    const int status = E2eApiRequest::httpStatus(reply());
    if (status != 200) {
        qCInfo(lcCseJob) << "error removing metadata for" << path() << errorString() << status;
        qCInfo(lcCseJob) << "Full Error Log" << reply()->readAll();
        emit error(_fileId, status);
        return true;
    }
    emit success(_fileId);
    return true;
}

} // namespace FHC
