/*
 * Sends a GET for an icon as soon as the object is constructed, reports either the bytes or the
 * network error through a signal, and then deletes itself. The URL decides how the request goes
 * out: a scheme other than http(s) fails without a request, and a foreign origin is asked without
 * credentials or cookies. Callers connect to the signals right after construction.
 */
#include "network/jobs/iconjob.h"

#include "network/abstractnetworkjob.h"
#include "network/account.h"

#include <QLoggingCategory>
#include <QTimer>

Q_LOGGING_CATEGORY(lcIconJob, "tidewell.sync.networkjob.icon", QtInfoMsg)

namespace FHC {

IconJob::IconJob(AccountPtr account, const QUrl &url, QObject *parent)
    : QObject(parent)
{
    const QString scheme = url.scheme();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
        qCWarning(lcIconJob) << "Not fetching an icon that is not on the web:" << url.scheme();
        // The zero timer moves the signal to the event loop, because no slot can be connected
        // while the constructor is still running.
        QTimer::singleShot(0, this, [this] {
            deleteLater();
            emit error(QNetworkReply::ProtocolUnknownError);
        });
        return;
    }

    QNetworkRequest request(url);
    if (isSameOrigin(url, account->url())) {
        // Credentials stay on the account's origin, also across redirects.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    } else {
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
        request.setAttribute(NoCredentialsAttribute, true);
        request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
        request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    }
    const auto reply = account->sendRawRequest(QByteArrayLiteral("GET"), url, request, static_cast<QIODevice *>(nullptr));
    connect(reply, &QNetworkReply::finished, this, &IconJob::finished);
}

void IconJob::finished()
{
    const auto reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply)
        return;
    // Both deletions are deferred, so the job and its reply stay usable for the reads and signals
    // below.
    deleteLater();
    reply->deleteLater();

    const auto networkError = reply->error();
    if (networkError != QNetworkReply::NoError) {
        emit error(networkError);
        return;
    }
    emit jobFinished(reply->readAll());
}

} // namespace FHC
