/*
 * Sends one GET for a folder's metadata and turns the finished reply into one of two signals,
 * chosen by the HTTP status alone.
 */
#include "e2e/getmetadataapijob.h"

#include "e2e/e2eapirequest.h"
#include "e2e/encryptionhelper.h"

namespace FHC {

GetMetadataApiJob::GetMetadataApiJob(const AccountPtr &account, const QByteArray &fileId, QObject *parent)
    : AbstractNetworkJob(account, e2eeBaseUrl() + QStringLiteral("meta-data/") + QString::fromLatin1(fileId), parent)
    , _fileId(fileId)
{
}

void GetMetadataApiJob::start()
{
    qCInfo(lcCseJob) << "Requesting the metadata for the fileId" << _fileId << "as encrypted";
    sendRequest("GET", E2eApiRequest::url(account(), path(), E2eApiRequest::jsonFormat()), E2eApiRequest::request(false));
    AbstractNetworkJob::start();
}

bool GetMetadataApiJob::finished()
{
    const int status = E2eApiRequest::httpStatus(reply());
    // Any other status takes the error path, a 404 included, so receivers of jsonReceived see 200
    // as the status and have to check the document themselves.
    if (status != 200) {
        qCInfo(lcCseJob) << "error requesting the metadata" << path() << errorString() << status;
        emit error(_fileId, status);
        return true;
    }
    emit jsonReceived(QJsonDocument::fromJson(reply()->readAll()), status);
    return true;
}

} // namespace FHC
