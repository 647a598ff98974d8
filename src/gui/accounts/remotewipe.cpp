/*
 * Carries out a wipe order for one account as a chain of signals. The retrieved app password
 * starts the check request; its answer either returns the account to the handling of invalid
 * credentials or deletes it and emits authorized, on which the folder manager wipes the folders.
 * The manager's wipeDone then leads to the second request, the report to the server. Both requests
 * use the kept _appPassword, and _networkReplySuccess and _released together decide when the
 * object may delete itself.
 */
#include "accounts/remotewipe.h"

#include "accounts/accountmanager.h"
#include "accounts/ocsjob.h"
#include "common/utility.h"
#include "folders/folderman.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QNetworkRequest>

Q_LOGGING_CATEGORY(lcRemoteWipe, "tidewell.gui.remotewipe", QtInfoMsg)

namespace FHC {

RemoteWipe::RemoteWipe(AccountPtr account, QObject *parent)
    : QObject(parent)
    , _account(account)
    , _networkManager(this)
{
    connect(AccountManager::instance(), &AccountManager::accountRemoved, this, [this](AccountState *) {
        _accountRemoved = true;
    });
    connect(_account.data(), &Account::appPasswordRetrieved, this, &RemoteWipe::startCheckJobWithAppPassword);
    // The requests go through this object's own network manager, so certificate errors have to be
    // passed to the account's handler here.
    connect(&_networkManager, &QNetworkAccessManager::sslErrors, _account.data(), &Account::slotHandleSslErrors);
    // Without a folder manager nothing is connected to wipe the folders, and no report follows.
    if (auto folderMan = FolderMan::instance()) {
        connect(this, &RemoteWipe::authorized, folderMan, &FolderMan::slotWipeFolderForAccount);
        connect(folderMan, &FolderMan::wipeDone, this, &RemoteWipe::notifyServerSuccessJob);
    }
}

QNetworkReply *RemoteWipe::postToken(const QString &path)
{
    const QUrl url = Utility::concatUrlPath(QUrl(_account->url().toString()), path);
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    request.setSslConfiguration(_account->requestSslConfiguration());
    // Encoded as the OCS requests encode their parameters: "+", "&", "=", "%" and spaces arrive intact.
    const QByteArray body = "token=" + OcsJob::percentEncoded(_appPassword);
    return _networkManager.post(request, body);
}

void RemoteWipe::startCheckJobWithAppPassword(QString appPassword)
{
    // Without a password there is no token to ask with, so no check is sent.
    if (appPassword.isEmpty())
        return;

    _appPassword = appPassword;
    qCInfo(lcRemoteWipe) << "Asking" << _account->url().toString(QUrl::RemoveUserInfo) << "whether to wipe this device";
    _networkReplyCheck = postToken(QStringLiteral("/index.php/core/wipe/check"));
    connect(_networkReplyCheck, &QNetworkReply::finished, this, &RemoteWipe::checkJobSlot);
}

// A failed answer may still hold JSON: a 404 with {"error":"gone"} gives the server's own text, a
// 404 without that field gives the network error, and a parse error is named only when the
// transfer itself succeeded. The server's and the reply's texts are escaped because they are
// placed into HTML.
QString RemoteWipe::replyProblem(QNetworkReply *reply, const QJsonObject &json, const QJsonParseError &parseError,
    const QString &endpoint)
{
    if (reply->error() == QNetworkReply::NoError && parseError.error == QJsonParseError::NoError)
        return QString();
    const QString errorFromJson = json.value(QStringLiteral("error")).toString();
    if (!errorFromJson.isEmpty())
        return QStringLiteral("Error returned from the server: <em>%1</em>").arg(errorFromJson.toHtmlEscaped());
    if (reply->error() != QNetworkReply::NoError)
        return QStringLiteral("There was an error accessing the '%1' endpoint: <br><em>%2</em>")
            .arg(endpoint, reply->errorString().toHtmlEscaped());
    return QStringLiteral("Could not parse the JSON returned from the server: <br><em>%1</em>")
        .arg(parseError.errorString());
}

AccountStatePtr RemoteWipe::findOwnState() const
{
    // By identity: display names are not unique across accounts.
    const auto states = AccountManager::instance()->accounts();
    for (const AccountStatePtr &state : states) {
        if (state->account() == _account)
            return state;
    }
    return AccountStatePtr();
}

void RemoteWipe::checkJobSlot()
{
    auto reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply)
        return;

    QJsonParseError parseError;
    const QJsonObject json = QJsonDocument::fromJson(reply->readAll(), &parseError).object();
    // Stays false unless the answer is usable and holds a JSON true; the text "true" or a number
    // does not order a wipe.
    bool wipe = false;
    const QString problem = replyProblem(reply, json, parseError, QStringLiteral("token"));
    if (!problem.isEmpty())
        qCWarning(lcRemoteWipe).noquote() << problem;
    else
        wipe = json.contains(QStringLiteral("wipe")) && json.value(QStringLiteral("wipe")).toBool(false);

    // This pointer keeps the state alive while the manager deletes the account and the authorized
    // signal below is handled.
    const AccountStatePtr state = findOwnState();
    if (!state) {
        qCWarning(lcRemoteWipe) << "No account state holds" << _account->displayName() << "any more; nothing to do";
    } else if (wipe) {
        qCInfo(lcRemoteWipe) << "The server asks to wipe" << _account->displayName();
        // Also removes the client certificate entries with the credentials.
        _account->setRemoteWipeRequested(true);
        AccountManager::instance()->deleteAccount(state.data());
        AccountManager::instance()->save();
        // Emitted after the deletion because notifyServerSuccessJob() sends its report only once
        // _accountRemoved is set.
        emit authorized(state.data());
    } else {
        state->handleInvalidCredentials();
    }

    reply->deleteLater();
}

void RemoteWipe::notifyServerSuccessJob(AccountState *accountState, bool dataWiped)
{
    // wipeDone may concern another account, which is not for this object to report.
    if (!accountState || accountState->account() != _account)
        return;

    if (_accountRemoved && dataWiped) {
        qCInfo(lcRemoteWipe) << "Telling" << _account->url().toString(QUrl::RemoveUserInfo) << "that the data is wiped";
        _networkReplySuccess = postToken(QStringLiteral("/index.php/core/wipe/success"));
        connect(_networkReplySuccess, &QNetworkReply::finished, this, &RemoteWipe::notifyServerSuccessJobSlot);
    }
}

void RemoteWipe::notifyServerSuccessJobSlot()
{
    auto reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply)
        return;

    QJsonParseError parseError;
    const QJsonObject json = QJsonDocument::fromJson(reply->readAll(), &parseError).object();
    const QString problem = replyProblem(reply, json, parseError, QStringLiteral("success"));
    if (!problem.isEmpty())
        qCWarning(lcRemoteWipe).noquote() << problem;
    reply->deleteLater();
    // deleteLater() leaves the pointer set until the event loop runs, so it is cleared by hand for
    // the test below.
    if (reply == _networkReplySuccess)
        _networkReplySuccess.clear();
    if (_released && !_networkReplySuccess)
        deleteLater();
}

void RemoteWipe::release()
{
    // With a report under way the deletion is left to notifyServerSuccessJobSlot(), which reads
    // this flag. A wipe check still waiting for its answer does not hold the deletion back.
    _released = true;
    // Reply handlers may be what drops the owner: never delete at once.
    if (!_networkReplySuccess)
        deleteLater();
}

} // namespace FHC
