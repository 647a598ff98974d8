#pragma once

#include "quaystonesyncexport.h"

#include <QByteArray>
#include <QLoggingCategory>
#include <QNetworkRequest>
#include <QSharedPointer>
#include <QUrl>
#include <QUrlQuery>

class QNetworkReply;

namespace FHC {

class Account;
using AccountPtr = QSharedPointer<Account>;

Q_DECLARE_LOGGING_CATEGORY(lcCseJob)
Q_DECLARE_LOGGING_CATEGORY(lcStorePrivateKeyApiJob)
Q_DECLARE_LOGGING_CATEGORY(lcSignPublicKeyApiJob)

/// What the end-to-end API jobs share when they build a request or read its reply.
namespace E2eApiRequest {

    /// "OCS-APIREQUEST: true", and the form content type when there is a form body.
    QNetworkRequest request(bool formBody);
    /// The account URL joined with `path`, with `query`.
    QUrl url(const AccountPtr &account, const QString &path, const QUrlQuery &query = QUrlQuery());
    /// "format=json".
    QUrlQuery jsonFormat();
    /// The reply's HTTP status; 0 without one.
    int httpStatus(QNetworkReply *reply);
    /// The text up to its first NUL byte.
    QByteArray textUpToNul(const QByteArray &data);
    /// The number the leading digits of a file id give ("00000123oc1x" -> "123"); empty without digits.
    QUAYSTONESYNC_EXPORT QByteArray numericFileId(const QByteArray &fileId);

} // namespace E2eApiRequest
} // namespace FHC
