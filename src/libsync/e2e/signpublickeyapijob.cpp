/*
 * Posts a certificate request as a form and hands the parsed reply to the caller. setCsr() has to
 * run before start(), because the body is built there and sent as it stands.
 */
#include "e2e/signpublickeyapijob.h"

#include "e2e/e2eapirequest.h"
#include "network/formbody.h"

namespace FHC {

SignPublicKeyApiJob::SignPublicKeyApiJob(const AccountPtr &account, const QString &path, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
{
}

void SignPublicKeyApiJob::setCsr(const QByteArray &csr)
{
    _body = FormBody().add(QStringLiteral("csr"), csr).toByteArray();
}

void SignPublicKeyApiJob::start()
{
    qCInfo(lcSignPublicKeyApiJob) << "Sending the CSR" << _body.size() << "bytes";
    sendRequest("POST", E2eApiRequest::url(account(), path(), E2eApiRequest::jsonFormat()), E2eApiRequest::request(true), _body);
    AbstractNetworkJob::start();
}

bool SignPublicKeyApiJob::finished()
{
    const int status = E2eApiRequest::httpStatus(reply());
    qCInfo(lcStorePrivateKeyApiJob) << "Sending CSR ended with" << path() << errorString() << status;
    // Emitted for every status. A reply that is not valid JSON gives a null document, so the
    // caller has to check both values.
    emit jsonReceived(QJsonDocument::fromJson(reply()->readAll()), status);
    return true;
}

} // namespace FHC
