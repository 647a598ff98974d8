/*
 * Runs three probes side by side and merges their findings with the server version into one login
 * type. Each handler stores its own result, marks itself done and calls checkAllDone(), so the
 * probes may finish in any order and the last one triggers the decision. The job then schedules
 * its own deletion.
 */
#include "network/jobs/determineauthtypejob.h"

#include "network/abstractnetworkjob.h"
#include "network/account.h"
#include "network/jobs/jsonapijob.h"
#include "network/jobs/simplenetworkjob.h"

#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkReply>

Q_LOGGING_CATEGORY(lcDetermineAuthTypeJob, "tidewell.sync.networkjob.determineauthtype", QtInfoMsg)

namespace FHC {

namespace {
    constexpr qint64 probeTimeoutMs = 30000;
}

DetermineAuthTypeJob::DetermineAuthTypeJob(AccountPtr account, QObject *parent)
    : QObject(parent)
    , _account(account)
{
}

void DetermineAuthTypeJob::start()
{
    qCInfo(lcDetermineAuthTypeJob) << "Determining auth type for" << _account->davUrl();

    // No credentials go out, and no authentication from an earlier request is reused.
    QNetworkRequest req;
    req.setAttribute(NoCredentialsAttribute, true);
    req.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);

    auto get = _account->sendRequest("GET", _account->url(), req);
    auto propfind = _account->sendRequest("PROPFIND", _account->davUrl(), req);
    auto oldFlowRequired = new JsonApiJob(_account, QStringLiteral("/ocs/v2.php/cloud/capabilities"), this);

    // The pointers have different types, so the casts give the list one common type. The decision
    // waits for the slowest probe, hence a timeout on each.
    for (AbstractNetworkJob *job : { static_cast<AbstractNetworkJob *>(get), static_cast<AbstractNetworkJob *>(propfind),
             static_cast<AbstractNetworkJob *>(oldFlowRequired) }) {
        job->setTimeout(probeTimeoutMs);
        job->setIgnoreCredentialFailure(true);
    }

    connect(get, &SimpleNetworkJob::finishedSignal, this, &DetermineAuthTypeJob::onGetFinished);
    connect(propfind, &SimpleNetworkJob::finishedSignal, this, &DetermineAuthTypeJob::onPropfindFinished);
    connect(oldFlowRequired, &JsonApiJob::jsonReceived, this, &DetermineAuthTypeJob::onCapabilitiesReceived);

    // Started only now, after its signal is connected; the other two were already sent by the
    // account and answer through the event loop.
    oldFlowRequired->start();
}

void DetermineAuthTypeJob::onGetFinished(QNetworkReply *reply)
{
    const QByteArray authChallenge = reply->rawHeader("WWW-Authenticate");
    if (reply->error() == QNetworkReply::AuthenticationRequiredError
        && (authChallenge.startsWith("Basic") || authChallenge.startsWith("Bearer"))) {
        _resultGet = Basic;
    } else {
        _resultGet = LoginFlowV2;
    }
    _getDone = true;
    checkAllDone();
}

void DetermineAuthTypeJob::onPropfindFinished(QNetworkReply *reply)
{
    const QByteArray authChallenge = reply->rawHeader("WWW-Authenticate").toLower();
    // Searches the whole lower-cased header, so a bearer offer is found even behind another
    // scheme: 'Basic realm="x", Bearer realm="x"' gives OAuth.
    if (authChallenge.contains("bearer ")) {
        _resultPropfind = OAuth;
    } else {
        if (authChallenge.isEmpty())
            qCWarning(lcDetermineAuthTypeJob) << "Did not receive WWW-Authenticate reply to auth-test PROPFIND";
        else
            qCWarning(lcDetermineAuthTypeJob) << "Unknown WWW-Authenticate reply to auth-test PROPFIND:" << authChallenge;
        _resultPropfind = Basic;
    }
    _propfindDone = true;
    checkAllDone();
}

void DetermineAuthTypeJob::onCapabilitiesReceived(const QJsonDocument &json, int statusCode)
{
    if (statusCode != 200) {
        _resultOldFlow = Basic;
    } else {
        _resultOldFlow = LoginFlowV2;
        // A missing or mistyped level yields an empty object, so an unexpected document ends with
        // LoginFlowV2 rather than an error.
        const QJsonObject capabilities = json.object()
                                             .value(QStringLiteral("ocs")).toObject()
                                             .value(QStringLiteral("data")).toObject()
                                             .value(QStringLiteral("capabilities")).toObject();
        const QJsonValue widereach = capabilities.value(QStringLiteral("widereach"));
        if (!widereach.isUndefined()) {
            const QJsonValue desktopLogin = widereach.toObject().value(QStringLiteral("desktoplogin"));
            // Only the number 1 counts; a text or a boolean reads as 0.
            if (desktopLogin.isDouble() && desktopLogin.toDouble() == 1)
                _resultOldFlow = WebViewFlow;
        }
    }
    _oldFlowDone = true;
    checkAllDone();
}

void DetermineAuthTypeJob::checkAllDone()
{
    if (!_getDone || !_propfindDone || !_oldFlowDone)
        return;

    // Later checks override earlier ones, so their order is the priority: a Basic answer to the
    // GET, then WebViewFlow from the capabilities, then the version, then the PROPFIND. A 15.0.0
    // server whose PROPFIND says OAuth gets WebViewFlow, a 16.0.0 one LoginFlowV2, and either gets
    // Basic if the GET said so. OAuth can therefore win only below 12.0.0.
    AuthType result = _resultPropfind;
    const int version = _account->serverVersionInt();
    if (version >= Account::makeServerVersion(12, 0, 0))
        result = WebViewFlow;
    if (version >= Account::makeServerVersion(16, 0, 0))
        result = LoginFlowV2;
    if (_resultOldFlow == WebViewFlow)
        result = WebViewFlow;
    if (_resultGet == Basic)
        result = Basic;

    qCInfo(lcDetermineAuthTypeJob) << "Auth type for" << _account->davUrl() << "is" << result;
    emit authType(result);
    deleteLater();
}

} // namespace FHC
