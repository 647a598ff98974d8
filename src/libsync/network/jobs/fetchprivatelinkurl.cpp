/*
 * Asks the server for a file's private link and hands the callback the best address available. The
 * order is the server's own link, then one built from the file id in the reply, then one built
 * from the caller's id, which is also used when the request fails.
 */
#include "network/jobs/fetchprivatelinkurl.h"

#include "network/account.h"
#include "network/davnamespaces.h"
#include "network/jobs/propfindjob.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcPrivateLink, "tidewell.sync.networkjob.privatelink", QtInfoMsg)

namespace FHC {

namespace {

    bool isWebLink(const QString &link)
    {
        const QString scheme = QUrl(link).scheme();
        return scheme == QLatin1String("http") || scheme == QLatin1String("https");
    }

} // namespace

void fetchPrivateLinkUrl(AccountPtr account, const QString &remotePath, const QByteArray &numericFileId, QObject *target,
    std::function<void(const QString &url)> callback)
{
    // Stays empty without a file id, so the callback must be ready for an empty string.
    QString oldUrl;
    if (!numericFileId.isEmpty())
        oldUrl = account->deprecatedPrivateLinkUrl(numericFileId).toString(QUrl::FullyEncoded);

    const QByteArray fh(fhNamespaceUri);
    auto job = new PropfindJob(account, remotePath, target);
    job->setProperties({ fh + ":fileid", fh + ":privatelink" });
    job->setTimeout(10 * 1000);
    // The handler holds only a weak reference, so a pending request's callback does not keep the
    // account alive.
    const QWeakPointer<Account> weakAccount = account;
    // With target as context, the callback is not run once target is destroyed.
    QObject::connect(job, &PropfindJob::result, target, [=](const QVariantMap &result) {
        const QString privateLink = result.value(QStringLiteral("privatelink")).toString();
        const QByteArray numericFileId = result.value(QStringLiteral("fileid")).toByteArray();
        if (!privateLink.isEmpty() && isWebLink(privateLink)) {
            callback(privateLink);
            return;
        }
        if (!privateLink.isEmpty())
            qCWarning(lcPrivateLink) << "Ignoring a private link that is not a web address:" << privateLink;
        const AccountPtr account = weakAccount.toStrongRef();
        if (!numericFileId.isEmpty() && account)
            callback(account->deprecatedPrivateLinkUrl(numericFileId).toString(QUrl::FullyEncoded));
        else
            callback(oldUrl);
    });
    QObject::connect(job, &PropfindJob::finishedWithError, target, [=](QNetworkReply *) { callback(oldUrl); });
    job->start();
}

} // namespace FHC
