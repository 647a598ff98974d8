/*
 * Asks the server to lock a folder and passes on the token from its reply. The request is a POST
 * with an empty body, and the reply counts as a lock only if its status is 200 and it holds a
 * token.
 */
#include "e2e/lockencryptfolderapijob.h"

#include "e2e/e2eapirequest.h"
#include "e2e/encryptionhelper.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace FHC {

LockEncryptFolderApiJob::LockEncryptFolderApiJob(const AccountPtr &account, const QByteArray &fileId, QObject *parent)
    : AbstractNetworkJob(account, e2eeBaseUrl() + QStringLiteral("lock/") + QString::fromLatin1(fileId), parent)
    , _fileId(fileId)
{
}

void LockEncryptFolderApiJob::start()
{
    qCInfo(lcCseJob) << "locking the folder with id" << _fileId << "as encrypted";
    // An empty body, not none: Qt moves the query of a body-less POST into its body.
    sendRequest("POST", E2eApiRequest::url(account(), path(), E2eApiRequest::jsonFormat()), E2eApiRequest::request(false), QByteArray());
    AbstractNetworkJob::start();
}

bool LockEncryptFolderApiJob::finished()
{
    const int status = E2eApiRequest::httpStatus(reply());
    if (status != 200) {
        qCInfo(lcCseJob) << "error locking file" << path() << errorString() << status;
        emit error(_fileId, status);
        return true;
    }
    // A missing member or a body that is not JSON yields empty objects down this chain, so each
    // such case ends as an empty token and is caught by the check below.
    const QJsonObject data = QJsonDocument::fromJson(reply()->readAll()).object()
                                 .value(QStringLiteral("ocs")).toObject()
                                 .value(QStringLiteral("data")).toObject();
    const QByteArray token = data.value(QStringLiteral("e2e-token")).toString().toUtf8();
    // Only the length is logged, because the token itself is the proof of the lock.
    qCInfo(lcCseJob) << "got json: token of" << token.size() << "bytes";
    // Without a token no later request could prove the lock: that is no lock.
    if (token.isEmpty()) {
        qCInfo(lcCseJob) << "error locking file" << path() << "the reply holds no token" << status;
        // The status passed here is 200, so receivers must not read the code as the reason for the
        // failure.
        emit error(_fileId, status);
        return true;
    }
    emit success(_fileId, token);
    return true;
}

} // namespace FHC
