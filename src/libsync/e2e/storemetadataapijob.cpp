/*
 * Posts a folder's metadata as a form field and turns the HTTP status into success or error, both
 * carrying the folder id. The upload helper uses it when fetching the metadata gave 404.
 */
#include "e2e/storemetadataapijob.h"

#include "e2e/e2eapirequest.h"
#include "e2e/encryptionhelper.h"
#include "network/formbody.h"

namespace FHC {

StoreMetaDataApiJob::StoreMetaDataApiJob(const AccountPtr &account, const QByteArray &fileId, const QByteArray &metadata, QObject *parent)
    : AbstractNetworkJob(account, e2eeBaseUrl() + QStringLiteral("meta-data/") + QString::fromLatin1(fileId), parent)
    , _fileId(fileId)
    , _metadata(metadata)
{
}

void StoreMetaDataApiJob::start()
{
    // The form is built at start from the copy taken by the constructor, so the caller's buffer
    // need not live on.
    const QByteArray body = FormBody().add(QStringLiteral("metaData"), E2eApiRequest::textUpToNul(_metadata)).toByteArray();
    qCInfo(lcCseJob) << "sending the metadata for the fileId" << _fileId << "as encrypted";
    sendRequest("POST", E2eApiRequest::url(account(), path(), E2eApiRequest::jsonFormat()), E2eApiRequest::request(true), body);
    AbstractNetworkJob::start();
}

bool StoreMetaDataApiJob::finished()
{
    const int status = E2eApiRequest::httpStatus(reply());
    // Any status but 200 is an error, even another 2xx code such as 201. The helper answers that
    // error by unlocking the folder.
    if (status != 200) {
        qCInfo(lcCseJob) << "error sending the metadata" << path() << errorString() << status;
        emit error(_fileId, status);
        return true;
    }
    qCInfo(lcCseJob) << "Metadata submited to the server successfully";
    emit success(_fileId);
    return true;
}

} // namespace FHC
