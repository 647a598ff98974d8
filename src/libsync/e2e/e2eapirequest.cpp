#include "e2e/e2eapirequest.h"

#include "common/utility.h"
#include "network/account.h"

#include <QNetworkReply>

namespace FHC {

Q_LOGGING_CATEGORY(lcCseJob, "tidewell.sync.networkjob.clientsideencrypt", QtInfoMsg)
Q_LOGGING_CATEGORY(lcStorePrivateKeyApiJob, "tidewell.sync.networkjob.storeprivatekey", QtInfoMsg)
Q_LOGGING_CATEGORY(lcSignPublicKeyApiJob, "tidewell.sync.networkjob.sendcsr", QtInfoMsg)

namespace E2eApiRequest {

QNetworkRequest request(bool formBody)
{
    QNetworkRequest req;
    req.setRawHeader("OCS-APIREQUEST", "true");
    if (formBody)
        req.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    return req;
}

QUrl url(const AccountPtr &account, const QString &path, const QUrlQuery &query)
{
    QUrl result = Utility::concatUrlPath(account->url(), path);
    result.setQuery(query);
    return result;
}

QUrlQuery jsonFormat()
{
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("format"), QStringLiteral("json"));
    return query;
}

int httpStatus(QNetworkReply *reply)
{
    return reply ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
}

QByteArray textUpToNul(const QByteArray &data)
{
    const int nul = data.indexOf('\0');
    return nul < 0 ? data : data.left(nul);
}

QByteArray numericFileId(const QByteArray &fileId)
{
    int digits = 0;
    while (digits < fileId.size() && fileId.at(digits) >= '0' && fileId.at(digits) <= '9')
        ++digits;
    if (digits == 0)
        return QByteArray();
    bool ok = false;
    const qulonglong number = fileId.left(digits).toULongLong(&ok);
    return ok ? QByteArray::number(number) : QByteArray();
}

} // namespace E2eApiRequest
} // namespace FHC
