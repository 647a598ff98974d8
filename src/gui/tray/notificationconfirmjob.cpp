/*
 * Sends a notification action to the account's server and turns the outcome into one status code
 * and one signal. setLinkAndVerb() has to come before start(), which checks the link and then
 * either sends the request or hands over to refuse(). A sent request ends in finished(), which
 * reads the body through replyCode(); a refused one ends in the timer set by refuse().
 */
#include "tray/notificationconfirmjob.h"

#include "network/account.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QTimer>

Q_LOGGING_CATEGORY(lcNotifications, "tidewell.gui.notifications", QtInfoMsg)

namespace FHC {

NotificationConfirmJob::NotificationConfirmJob(AccountPtr account)
    : AbstractNetworkJob(account, QString())
{
    setIgnoreCredentialFailure(true);
}

void NotificationConfirmJob::setLinkAndVerb(const QUrl &link, const QByteArray &verb)
{
    _link = link;
    _verb = verb;
}

void NotificationConfirmJob::start()
{
    if (!_link.isValid() || _link.isEmpty()) {
        qCWarning(lcNotifications) << "Attempt to trigger invalid URL: " << _link.toString();
        refuse();
        return;
    }
    if (!isSameOrigin(_link, account()->url())) {
        qCWarning(lcNotifications) << "Refusing to send a notification action to" << _link.toString(QUrl::RemoveUserInfo)
                                   << ": not the account's own server";
        refuse();
        return;
    }
    QNetworkRequest request;
    request.setRawHeader("Ocs-APIREQUEST", "true");
    request.setRawHeader("Content-Type", "application/x-www-form-urlencoded");
    sendRequest(_verb, _link, request);
    AbstractNetworkJob::start();
}

// No request was sent, so no reply will lead to finished(): the timer has to emit the signal and
// delete the job itself. It is bound to this object, so it does nothing if the job is destroyed
// first.
void NotificationConfirmJob::refuse()
{
    // After start() returned, as a reply would come.
    QTimer::singleShot(0, this, [this] {
        emit jobFinished(QString(), 0);
        deleteLater();
    });
}

int NotificationConfirmJob::replyCode(const QByteArray &body)
{
    const QString text = QString::fromUtf8(body);
    static const QRegularExpression xmlDeclaration(QStringLiteral("^\\s*<\\?xml\\b[^>]*\\?>"));
    if (xmlDeclaration.match(text).hasMatch()) {
        // Without a match captured(1) is empty and toInt() gives 0, just as absent keys do on the
        // JSON path below.
        static const QRegularExpression statusCode(QStringLiteral("<statuscode>(\\d+)</statuscode>"));
        return statusCode.match(text).captured(1).toInt();
    }
    const QJsonObject meta = QJsonDocument::fromJson(body).object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("meta")).toObject();
    return meta.value(QStringLiteral("statuscode")).toInt();
}

bool NotificationConfirmJob::finished()
{
    QByteArray body = reply()->readAll();
    const int nul = body.indexOf('\0');
    if (nul >= 0)
        body.truncate(nul);
    // A body with code 200 on a request that failed ends as 0, while a 404 in the body is passed
    // on as 404.
    int code = replyCode(body);
    // A failed request is no success, whatever its body says.
    if (reply()->error() != QNetworkReply::NoError && isSuccess(code))
        code = 0;
    emit jobFinished(QString::fromUtf8(body), code);
    return true;
}

} // namespace FHC
