/*
 * Posts the encrypted private key as a form and passes the parsed reply on with its status.
 * setPrivateKey() comes before start(), which sends whatever body is stored; without that call the
 * body is empty.
 */
#include "e2e/storeprivatekeyapijob.h"

#include "e2e/e2eapirequest.h"
#include "network/formbody.h"

namespace FHC {

StorePrivateKeyApiJob::StorePrivateKeyApiJob(const AccountPtr &account, const QString &path, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
{
}

void StorePrivateKeyApiJob::setPrivateKey(const QByteArray &privateKey)
{
    _body = FormBody().add(QStringLiteral("privateKey"), privateKey).toByteArray();
}

void StorePrivateKeyApiJob::start()
{
    // The body holds the (encrypted) private key: only its size goes to the log.
    qCInfo(lcStorePrivateKeyApiJob) << "Sending the private key" << _body.size() << "bytes";
    sendRequest("POST", E2eApiRequest::url(account(), path(), E2eApiRequest::jsonFormat()), E2eApiRequest::request(true), _body);
    AbstractNetworkJob::start();
}

bool StorePrivateKeyApiJob::finished()
{
    const int status = E2eApiRequest::httpStatus(reply());
    // The status affects only the log line. The signal below follows in both cases, with a null
    // document when the body is not valid JSON, so a receiver must not take it as proof of
    // success.
    if (status != 200)
        qCInfo(lcStorePrivateKeyApiJob) << "Sending private key ended with" << path() << errorString() << status;
    emit jsonReceived(QJsonDocument::fromJson(reply()->readAll()), status);
    return true;
}

} // namespace FHC
