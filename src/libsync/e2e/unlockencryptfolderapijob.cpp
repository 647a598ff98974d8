/*
 * Sends the request that releases a folder lock and reports the outcome with the folder id. The id
 * and token are copied at construction, so the job can finish after the upload helper that created
 * it is gone.
 */
#include "e2e/unlockencryptfolderapijob.h"

#include "e2e/e2eapirequest.h"
#include "e2e/encryptionhelper.h"

namespace FHC {

UnlockEncryptFolderApiJob::UnlockEncryptFolderApiJob(const AccountPtr &account, const QByteArray &fileId, const QByteArray &token, QObject *parent)
    : AbstractNetworkJob(account, e2eeBaseUrl() + QStringLiteral("lock/") + QString::fromLatin1(fileId), parent)
    , _fileId(fileId)
    , _token(token)
{
}

void UnlockEncryptFolderApiJob::start()
{
    QNetworkRequest req = E2eApiRequest::request(false);
    // The token has to be on the request before it is sent, as it identifies the lock being
    // released.
    req.setRawHeader("e2e-token", _token);
    sendRequest("DELETE", E2eApiRequest::url(account(), path()), req);
    AbstractNetworkJob::start();
    qCInfo(lcCseJob) << "Starting the request to unlock.";
}

bool UnlockEncryptFolderApiJob::finished()
{
    const int status = E2eApiRequest::httpStatus(reply());
    // Only 200 counts as released. On any other status the body is read for the log, and the
    // status goes to the caller, which decides whether to try again.
    if (status != 200) {
        qCInfo(lcCseJob) << "error unlocking file" << path() << errorString() << status;
        qCInfo(lcCseJob) << "Full Error Log" << reply()->readAll();
        emit error(_fileId, status);
        return true;
    }
    emit success(_fileId);
    return true;
}

} // namespace FHC
