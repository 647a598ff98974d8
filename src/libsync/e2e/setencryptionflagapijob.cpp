/*
 * Sends one request that sets or clears a folder's encryption mark, with the action chosen at
 * construction deciding the HTTP method, and reports the reply as either success or error with the
 * folder id.
 */
#include "e2e/setencryptionflagapijob.h"

#include "e2e/e2eapirequest.h"
#include "e2e/encryptionhelper.h"

namespace FHC {

SetEncryptionFlagApiJob::SetEncryptionFlagApiJob(const AccountPtr &account, const QByteArray &fileId, FlagAction flagAction, QObject *parent)
    : AbstractNetworkJob(account, e2eeBaseUrl() + QStringLiteral("encrypted/") + QString::fromLatin1(fileId), parent)
    , _fileId(fileId)
    , _flagAction(flagAction)
{
}

void SetEncryptionFlagApiJob::start()
{
    qCInfo(lcCseJob) << "marking the file with id" << _fileId << "as"
                     << (_flagAction == Set ? "encrypted" : "non-encrypted") << ".";
    sendRequest(_flagAction == Set ? "PUT" : "DELETE", E2eApiRequest::url(account(), path()), E2eApiRequest::request(false));
    AbstractNetworkJob::start();
}

bool SetEncryptionFlagApiJob::finished()
{
    const int status = E2eApiRequest::httpStatus(reply());
    // The body is read before the status is judged, so it is logged for failures too. Reading
    // drains the reply: a later readAll() here would return nothing.
    qCInfo(lcCseJob) << "Encryption Flag Return" << reply()->readAll();
    // Only 200 counts as success; a 204, for example, would emit error.
    if (status != 200) {
        qCInfo(lcCseJob) << "Setting the encrypted flag failed with" << path() << errorString() << status;
        emit error(_fileId, status);
        return true;
    }
    emit success(_fileId);
    return true;
}

} // namespace FHC
