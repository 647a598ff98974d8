/*
 * Drives the account setup behind the wizard's pages, from the typed address to a saved account
 * and its sync folder. slotCheckServer() sets up TLS and proxy, then the server is searched, its
 * login type is asked for, and slotConnectToFHUrl() tests the login over WebDAV. After that the
 * folders are made, and slotAssistantFinished() or slotSkipFolderConfiguration() ends the setup
 * through finish(). The steps follow each other by signals and share the account held by the
 * FarhavenWizard. runWizard() lets one setup run at a time and holds syncing off until finish() or
 * the destructor releases it.
 */
#include "wizard/farhavensetupwizard.h"

#include "accounts/accountmanager.h"
#include "accounts/accountstate.h"
#include "app/farhavengui.h"
#include "common/filesystembase.h"
#include "common/utility.h"
#include "common/vfs/plugin.h"
#include "config/theme.h"
#include "creds/abstractcredentials.h"
#include "creds/credentialsfactory.h"
#include "folders/folder.h"
#include "folders/folderdefinition.h"
#include "folders/folderman.h"
#include "network/account.h"
#include "network/clientproxy.h"
#include "network/jobs/checkserverjob.h"
#include "network/jobs/determineauthtypejob.h"
#include "network/jobs/entityexistsjob.h"
#include "network/jobs/jsonapijob.h"
#include "network/jobs/mkcoljob.h"
#include "network/jobs/propfindjob.h"
#include "network/jobs/simplenetworkjob.h"
#include "prompt/prompter.h"
#include "wizard/farhavenwizard.h"
#include "wizard/wizardcommon.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslConfiguration>
#include <QUuid>

#include <memory>

namespace FHC {

namespace {
    // Two addresses that redirect to each other must not keep the test going for ever.
    constexpr int maxAuthRedirects = 5;

    QString appName() { return Theme::instance()->appNameGUI(); }

    // A typed address may hold a user and a password; they never go further than the login page.
    QUrl withoutUserInfo(QUrl url)
    {
        url.setUserInfo(QString());
        return url;
    }

    // Strips every leading and trailing "/".
    QString trimmedSlashes(QString path)
    {
        while (path.startsWith(QLatin1Char('/')))
            path.remove(0, 1);
        while (path.endsWith(QLatin1Char('/')))
            path.chop(1);
        return path;
    }
}

// Becomes null by itself when the setup object is deleted, which is what lets runWizard() open the
// next one.
QPointer<FarhavenSetupWizard> FarhavenSetupWizard::_wizard;

FarhavenSetupWizard::FarhavenSetupWizard(QObject *parent)
    : QObject(parent)
    , _farhavenWizard(new FarhavenWizard)
{
    connect(_farhavenWizard, &FarhavenWizard::determineAuthType, this, &FarhavenSetupWizard::slotCheckServer);
    connect(_farhavenWizard, &FarhavenWizard::connectToFHUrl, this, &FarhavenSetupWizard::slotConnectToFHUrl);
    connect(_farhavenWizard, &FarhavenWizard::createLocalAndRemoteFolders, this, &FarhavenSetupWizard::slotCreateLocalAndRemoteFolders);
    // Queued, so the slot closes the window only after the code that emitted the signal has
    // returned.
    connect(_farhavenWizard, &FarhavenWizard::basicSetupFinished, this, &FarhavenSetupWizard::slotAssistantFinished, Qt::QueuedConnection);
    // The driver's life ends with the window's; deleteLater() waits for the event loop, so a slot
    // still running can finish.
    connect(_farhavenWizard, &QDialog::finished, this, &QObject::deleteLater);
    connect(_farhavenWizard, &FarhavenWizard::skipFolderConfiguration, this, &FarhavenSetupWizard::slotSkipFolderConfiguration);
}

FarhavenSetupWizard::~FarhavenSetupWizard()
{
    // Whatever way the setup ends, it no longer holds syncing off.
    if (auto folderMan = FolderMan::instance())
        folderMan->setSyncEnabled(true, FolderMan::SyncDisabledReason::SetupWizard);
    // The FarhavenWizard was made without a parent, so it has to be deleted here.
    _farhavenWizard->deleteLater();
}

void FarhavenSetupWizard::runWizard(QObject *obj, const char *amember, QWidget *parent)
{
    // A second call only raises the open window. Its obj is not connected and hears nothing of the
    // result.
    if (_wizard) {
        farHavenGui::raiseDialog(_wizard->_farhavenWizard);
        return;
    }
    qCInfo(lcWizard) << "Opening the setup wizard";
    _wizard = new FarhavenSetupWizard(parent);
    connect(_wizard.data(), SIGNAL(farHavenWizardDone(int)), obj, amember);
    if (auto folderMan = FolderMan::instance())
        folderMan->setSyncEnabled(false, FolderMan::SyncDisabledReason::SetupWizard);
    _wizard->startWizard();
}

bool FarhavenSetupWizard::bringWizardToFrontIfVisible()
{
    if (!_wizard)
        return false;
    farHavenGui::raiseDialog(_wizard->_farhavenWizard);
    return true;
}

FarhavenSetupWizard *FarhavenSetupWizard::running()
{
    return _wizard.data();
}

void FarhavenSetupWizard::startWizard()
{
    // The account stays with the wizard until applyAccountChanges() hands it to addAccount(); a
    // cancelled setup does not get to that call.
    AccountPtr account = AccountManager::instance()->createAccount();
    account->setCredentials(CredentialsFactory::create(QStringLiteral("dummy")));
    account->setUrl(QUrl(Theme::instance()->overrideServerUrl()));
    _farhavenWizard->setAccount(account);
    _farhavenWizard->setFHUrl(account->url().toString());

    _remoteFolderPath = Theme::instance()->defaultServerFolder();

    QString localFolder = Theme::instance()->defaultClientFolder();
    // A relative default such as Files turns into /home/ann/Files; an absolute one is kept.
    if (QDir(localFolder).isRelative())
        localFolder = QDir::homePath() + QLatin1Char('/') + localFolder;
    _farhavenWizard->setProperty("localFolder", localFolder);

    _farhavenWizard->setRemoteFolder(_remoteFolderPath);
    // restart() goes to the start page, so the id has to be set before it.
    _farhavenWizard->setStartId(WizardCommon::PageServerAddress);
    _farhavenWizard->restart();
    _farhavenWizard->open();
    farHavenGui::raiseDialog(_farhavenWizard);
}

int FarhavenSetupWizard::statusTimeout(const QUrl &url)
{
    // In milliseconds: 30 seconds for https and 10 for any other scheme.
    return url.scheme() == QLatin1String("https") ? 30000 : 10000;
}

void FarhavenSetupWizard::slotCheckServer(const QString &urlString)
{
    QUrl url = withoutUserInfo(QUrl::fromUserInput(urlString));
    if (!urlString.startsWith(QLatin1String("http://")) && !urlString.startsWith(QLatin1String("https://")))
        url.setScheme(QStringLiteral("https"));

    AccountPtr account = _farhavenWizard->account();
    account->setUrl(url);
    // Removes the proxy of an earlier attempt until the one for this address is known further
    // down.
    account->networkAccessManager()->setProxy(QNetworkProxy(QNetworkProxy::NoProxy));

    // Reset first, so that a client certificate or CA list from an earlier attempt is not carried
    // over.
    account->setSslConfiguration(QSslConfiguration());
    QSslConfiguration sslConfiguration = account->getOrCreateSslConfig();
    if (!_farhavenWizard->clientCertificate().isNull()) {
        sslConfiguration.setLocalCertificate(_farhavenWizard->clientCertificate());
        sslConfiguration.setPrivateKey(_farhavenWizard->clientKey());
    }
    // The CA certificates that came with the client's bundle are added to the system's and do not
    // replace them.
    sslConfiguration.setCaCertificates(QSslConfiguration::systemCaCertificates() + _farhavenWizard->caCertificates());
    account->setSslConfiguration(sslConfiguration);
    // Open connections were made with the former TLS settings; without this they could be used
    // again for the new attempt.
    account->networkAccessManager()->clearConnectionCache();

    // Both ways lead to slotFindServer(): the lookup through slotSystemProxyLookupDone(), the
    // other by a queued call after this method has returned.
    if (ClientProxy::isUsingSystemDefault()) {
        qCDebug(lcWizard) << "Trying to look up system proxy";
        ClientProxy::lookupSystemProxyAsync(account->url(), this, SLOT(slotSystemProxyLookupDone(QNetworkProxy)));
    } else {
        // The application-wide proxy then applies.
        account->networkAccessManager()->setProxy(QNetworkProxy(QNetworkProxy::DefaultProxy));
        QMetaObject::invokeMethod(this, &FarhavenSetupWizard::slotFindServer, Qt::QueuedConnection);
    }
}

void FarhavenSetupWizard::slotSystemProxyLookupDone(const QNetworkProxy &proxy)
{
    if (proxy.type() != QNetworkProxy::NoProxy)
        qCInfo(lcWizard) << "Setting QNAM proxy to be system proxy" << ClientProxy::printQNetworkProxy(proxy);
    else
        qCInfo(lcWizard) << "No system proxy set by OS";
    _farhavenWizard->account()->networkAccessManager()->setProxy(proxy);
    slotFindServer();
}

void FarhavenSetupWizard::slotFindServer()
{
    AccountPtr account = _farhavenWizard->account();
    // An earlier login test may have left real credentials on the account; the search for the
    // server runs without them.
    account->setCredentials(CredentialsFactory::create(QStringLiteral("dummy")));

    auto job = new CheckServerJob(account, this);
    job->setIgnoreCredentialFailure(true);
    connect(job, &CheckServerJob::instanceFound, this, &FarhavenSetupWizard::slotFoundServer);
    // Not final on this first try: the address may answer with a redirect, which is looked into
    // before the user sees an error.
    connect(job, &CheckServerJob::instanceNotFound, this, &FarhavenSetupWizard::slotFindServerBehindRedirect);
    connect(job, &CheckServerJob::timeout, this, &FarhavenSetupWizard::slotNoServerFoundTimeout);
    job->setTimeout(statusTimeout(account->url()));
    job->start();
}

void FarhavenSetupWizard::slotFindServerBehindRedirect()
{
    AccountPtr account = _farhavenWizard->account();
    auto job = account->sendRequest("GET", account->url());
    // This request only looks for redirects, so it gets two seconds at most, or less if its own
    // timeout is shorter.
    job->setTimeout(qMin<qint64>(2000, job->timeoutMsec()));

    // Only the leading run of permanent redirects moves the server.
    auto permanentRedirects = std::make_shared<int>(0);
    connect(job, &AbstractNetworkJob::redirected, this, [account, permanentRedirects](QNetworkReply *reply, const QUrl &targetUrl, int redirectCount) {
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // The counter grows only while each redirect so far was permanent. With redirects numbered
        // from 0, a chain of 301, 302, 301 moves the account once: the second has the right number
        // but the wrong status, and the third has number 2 while the counter is still 1.
        if (redirectCount == *permanentRedirects && (status == 301 || status == 308)) {
            qCInfo(lcWizard) << account->url() << " was redirected to" << targetUrl;
            account->setUrl(targetUrl);
            ++*permanentRedirects;
        }
    });
    // Checks the account's address, which may have changed by now. Not found goes to
    // slotNoServerFound() this time, so the search is repeated once and cannot circle.
    connect(job, &SimpleNetworkJob::finishedSignal, this, [this, account, permanentRedirects] {
        auto checkJob = new CheckServerJob(account, this);
        checkJob->setIgnoreCredentialFailure(true);
        connect(checkJob, &CheckServerJob::instanceFound, this, &FarhavenSetupWizard::slotFoundServer);
        connect(checkJob, &CheckServerJob::instanceNotFound, this, &FarhavenSetupWizard::slotNoServerFound);
        connect(checkJob, &CheckServerJob::timeout, this, &FarhavenSetupWizard::slotNoServerFoundTimeout);
        checkJob->setTimeout(statusTimeout(account->url()));
        checkJob->start();
    });
}

void FarhavenSetupWizard::slotFoundServer(const QUrl &url, const QJsonObject &info)
{
    const QString version = CheckServerJob::version(info);
    const QString versionString = CheckServerJob::versionString(info);
    // The log is HTML, so what the server or the user supplied is escaped before it goes in.
    _farhavenWizard->appendToConfigurationLog(
        tr("<font color=\"green\">Successfully connected to %1: %2 version %3 (%4)</font><br/><br/>")
            .arg(Utility::escape(url.toString()), Utility::escape(appName()), Utility::escape(versionString), Utility::escape(version)));

    AccountPtr account = _farhavenWizard->account();
    account->setServerVersion(version);
    // The check may have been answered from another address than the one asked; later requests
    // then start from there.
    if (url != account->url()) {
        account->setUrl(url);
        qCInfo(lcWizard) << " was redirected to" << url;
    }
    slotDetermineAuthType();
}

void FarhavenSetupWizard::slotNoServerFound(QNetworkReply *reply)
{
    // The job's own error text is preferred; the reply's serves when the slot was not called by a
    // CheckServerJob.
    auto job = qobject_cast<CheckServerJob *>(sender());
    AccountPtr account = _farhavenWizard->account();

    // Read everything from the reply first: the error display may run an event loop of its own.
    QString message;
    if (!account->url().isValid()) {
        message = tr("Invalid URL");
    } else {
        message = tr("Failed to connect to %1 at %2:<br/>%3")
                      .arg(Utility::escape(appName()), Utility::escape(account->url().toString()),
                          Utility::escape(job ? job->errorString() : reply->errorString()));
    }
    const bool downgrade = checkDowngradeAdvised(reply);
    showError(message, downgrade);
    account->resetRejectedCertificates();
}

void FarhavenSetupWizard::slotNoServerFoundTimeout(const QUrl &url)
{
    // A timeout brings no reply that checkDowngradeAdvised() could judge, so plain HTTP is not
    // offered.
    showError(tr("Timeout while trying to connect to %1 at %2.").arg(Utility::escape(appName()), Utility::escape(url.toString())), false);
}

bool FarhavenSetupWizard::checkDowngradeAdvised(QNetworkReply *reply)
{
    if (reply->url().scheme() != QLatin1String("https"))
        return false;
    // These four mean that the host was not found or that HTTP worked over TLS, so dropping TLS
    // would not help. Others, such as a failed handshake or a refused connection, go on to the
    // last test.
    switch (reply->error()) {
    case QNetworkReply::NoError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::ContentNotFoundError:
    case QNetworkReply::AuthenticationRequiredError:
        return false;
    default:
        break;
    }
    // A server that asks for strict transport security must never be offered plain HTTP.
    return !reply->hasRawHeader("Strict-Transport-Security");
}

void FarhavenSetupWizard::slotDetermineAuthType()
{
    auto job = new DetermineAuthTypeJob(_farhavenWizard->account(), this);
    connect(job, &DetermineAuthTypeJob::authType, _farhavenWizard, &FarhavenWizard::setAuthType);
    job->start();
}

void FarhavenSetupWizard::slotConnectToFHUrl(const QString &urlString)
{
    const QString url = withoutUserInfo(QUrl(urlString)).toString();
    qCInfo(lcWizard) << "Connect to url: " << url;
    AbstractCredentials *credentials = _farhavenWizard->getCredentials();
    // The account keeps what it had when there is nothing to test, and no request is sent.
    if (!credentials) {
        qCWarning(lcWizard) << "No login page holds credentials";
        return;
    }
    AccountPtr account = _farhavenWizard->account();
    account->setCredentials(credentials);
    // Both belong to one login test: slotAuthError() uses them to judge a 404 and to limit
    // redirects.
    _userIdFound = false;
    _authRedirects = 0;

    auto job = new JsonApiJob(account, QStringLiteral("/ocs/v1.php/cloud/user"), this);
    connect(job, &JsonApiJob::jsonReceived, this, [this, job, url](const QJsonDocument &json, int statusCode) {
        // 100 is the success code of the OCS interface. Another code is only logged and the test
        // goes on, but if the id is empty a later 404 counts as an error.
        if (statusCode != 100)
            qCWarning(lcWizard) << "Could not fetch username.";
        job->deleteLater();

        // Missing keys yield empty objects here, so a malformed answer ends as an empty id.
        const QJsonObject data = json.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("data")).toObject();
        const QString id = data.value(QLatin1String("id")).toString();
        AccountPtr account = _farhavenWizard->account();
        account->setDavUser(id);
        account->setDavDisplayName(data.value(QLatin1String("display-name")).toString());
        _userIdFound = !id.isEmpty();

        // Sets the edit of the address page, so going back shows the address that was tested,
        // without user and password.
        _farhavenWizard->setField(QStringLiteral("FHUrl"), url);
        _farhavenWizard->appendToConfigurationLog(
            tr("Trying to connect to %1 at %2 …").arg(Utility::escape(appName()), Utility::escape(url)));
        testFarHavenConnect();
    });
    job->start();
}

void FarhavenSetupWizard::testFarHavenConnect()
{
    auto job = new PropfindJob(_farhavenWizard->account(), QStringLiteral("/"), this);
    job->setIgnoreCredentialFailure(true);
    // The redirect is left to slotAuthError(), which needs its target to correct the account's
    // address.
    job->setFollowRedirects(false);
    job->setProperties({ QByteArrayLiteral("getlastmodified") });
    connect(job, &PropfindJob::result, _farhavenWizard, &FarhavenWizard::successfulStep);
    connect(job, &PropfindJob::finishedWithError, this, &FarhavenSetupWizard::slotAuthError);
    job->start();
}

void FarhavenSetupWizard::slotAuthError()
{
    auto job = qobject_cast<PropfindJob *>(sender());
    if (!job) {
        qCWarning(lcWizard) << "Cannot check for authed redirects. This slot should be invoked from PropfindJob!";
        return;
    }
    QNetworkReply *reply = job->reply();
    AccountPtr account = _farhavenWizard->account();

    QString message;
    const QUrl redirect = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    if (!redirect.isEmpty()) {
        qCInfo(lcWizard) << "Authed request was redirected to" << redirect;
        // The target may be relative and is therefore completed from the account's address.
        const QUrl target = account->url().resolved(redirect);
        const QString expected = account->davPath();
        QString path = target.path(QUrl::FullyDecoded);
        // Only a target that still ends in the WebDAV path tells the new base address. With a path
        // of /dav/, a redirect to other.example/cloud/dav/ leaves other.example/cloud as the
        // account's address, and the test starts again. Five corrections are allowed; the sixth
        // redirect becomes an error.
        if (path.endsWith(expected) && _authRedirects < maxAuthRedirects) {
            ++_authRedirects;
            path.chop(expected.size());
            QUrl corrected = target;
            corrected.setPath(path);
            qCInfo(lcWizard) << "Setting account url to" << corrected;
            account->setUrl(corrected);
            testFarHavenConnect();
            return;
        }
        message = tr("The authenticated request to the server was redirected to \"%1\". The URL is bad, the server is misconfigured.")
                      .arg(Utility::escape(target.toString()));
    } else if (reply->error() == QNetworkReply::ContentNotFoundError && _userIdFound) {
        // The server knows the user but has no WebDAV root for them yet.
        _farhavenWizard->successfulStep();
        return;
    } else if (reply->error() != QNetworkReply::NoError) {
        // The credentials object decides whether the reply means a refused login; another error
        // shows the text the job finds in the body.
        if (!account->credentials()->stillValid(reply)) {
            message = tr("Access forbidden by server. To verify that you have proper access, "
                         "<a href=\"%1\">click here</a> to access the service with your browser.")
                          .arg(Utility::escape(account->url().toString()));
        } else {
            message = Utility::escape(job->errorStringParsingBody());
        }
    } else {
        // No redirect and no network error, yet the job failed: the answer itself could not be
        // used.
        message = tr("There was an invalid response to an authenticated WebDAV request");
    }

    _farhavenWizard->bringToTop();
    // Read before back() changes it. The id is asked for again below, so that plain HTTP is
    // offered only when the address page is showing.
    const int page = _farhavenWizard->currentId();
    // No login page keeps the user there: they go back to the address with the error.
    if (page == WizardCommon::PageOAuthLogin || page == WizardCommon::PageFlow2Login || page == WizardCommon::PageWebViewLogin)
        _farhavenWizard->back();
    showError(message, _farhavenWizard->currentId() == WizardCommon::PageServerAddress && checkDowngradeAdvised(reply));
}

void FarhavenSetupWizard::slotCreateLocalAndRemoteFolders(const QString &localFolder, const QString &remoteFolder)
{
    qCInfo(lcWizard) << "Setup local sync folder for new fH connection " << localFolder;
    const QDir fi(localFolder);
    bool localFolderOk = true;
    if (fi.exists()) {
        FileSystem::setFolderMinimumPermissions(localFolder);
        Utility::setupFavLink(localFolder);
        _farhavenWizard->appendToConfigurationLog(
            tr("Local sync folder %1 already exists, setting it up for sync.<br/><br/>").arg(Utility::escape(localFolder)));
    } else {
        QString line = tr("Creating local sync folder %1 …").arg(Utility::escape(localFolder));
        // mkpath() creates missing parents too. On failure the user sees the error now and the
        // server is not asked for the remote folder.
        if (fi.mkpath(localFolder)) {
            FileSystem::setFolderMinimumPermissions(localFolder);
            Utility::setupFavLink(localFolder);
            line += tr("OK");
        } else {
            line += tr("failed.");
            qCWarning(lcWizard) << "Failed to create " << fi.path();
            localFolderOk = false;
            showError(tr("Could not create local folder %1").arg(Utility::escape(localFolder)), false);
        }
        _farhavenWizard->appendToConfigurationLog(line);
    }
    if (!localFolderOk) {
        finalizeSetup(false);
        return;
    }

    AccountPtr account = _farhavenWizard->account();
    qCInfo(lcWizard) << "Sanitize got URL path:" << QString(account->url().toString() + QLatin1Char('/') + account->davPath() + remoteFolder);
    // One slash joins the parts: /dav/ann/ and /Photos give dav/ann/Photos, and a remote folder of
    // / gives dav/ann/.
    const QString newUrlPath = trimmedSlashes(account->davPath()) + QLatin1Char('/') + trimmedSlashes(remoteFolder);
    qCInfo(lcWizard) << "Sanitized to URL path:" << QString(account->url().toString() + QLatin1Char('/') + newUrlPath);

    auto job = new EntityExistsJob(account, newUrlPath, this);
    connect(job, &EntityExistsJob::exists, this, &FarhavenSetupWizard::slotRemoteFolderExists);
    job->start();
}

void FarhavenSetupWizard::slotRemoteFolderExists(QNetworkReply *reply)
{
    auto job = qobject_cast<EntityExistsJob *>(sender());
    bool ok = true;
    QString error;
    const QNetworkReply::NetworkError errId = reply->error();

    if (errId == QNetworkReply::NoError) {
        qCInfo(lcWizard) << "Remote folder found, all cool!";
    } else if (errId == QNetworkReply::ContentNotFoundError) {
        // Only a 404 means the folder can be made, and then only with a path to make.
        // createRemoteFolder() leads to finalizeSetup() itself, hence the return.
        if (_remoteFolderPath.isEmpty()) {
            error = tr("No remote folder specified!");
            ok = false;
        } else {
            createRemoteFolder();
            return;
        }
    } else {
        error = tr("Error: %1").arg(job ? job->errorString() : reply->errorString());
        ok = false;
    }

    if (!ok)
        showError(Utility::escape(error), false);
    finalizeSetup(ok);
}

void FarhavenSetupWizard::createRemoteFolder()
{
    _farhavenWizard->appendToConfigurationLog(tr("creating folder on Tidewell: %1").arg(Utility::escape(_remoteFolderPath)));

    auto job = new MkColJob(_farhavenWizard->account(), _remoteFolderPath, this);
    // Either signal ends in finalizeSetup(), the failing one after
    // slotCreateRemoteFolderFinished() has sorted out the error.
    connect(job, &MkColJob::finishedWithError, this, &FarhavenSetupWizard::slotCreateRemoteFolderFinished);
    connect(job, &MkColJob::finishedWithoutError, this, [this] {
        _farhavenWizard->appendToConfigurationLog(tr("Remote folder %1 created successfully.").arg(Utility::escape(_remoteFolderPath)));
        finalizeSetup(true);
    });
    job->start();
}

void FarhavenSetupWizard::slotCreateRemoteFolderFinished(QNetworkReply *reply)
{
    const auto error = reply->error();
    qCDebug(lcWizard) << "** webdav mkdir request finished " << error;

    // The branches lean on the order of Qt's error numbers: 202 is the 405 case, and 203 up to 299
    // are the other content errors. 201, access denied, lies below that range and is handled by
    // the last branch.
    bool success = true;
    if (error == QNetworkReply::ContentOperationNotPermittedError) {
        // 405: the folder is there already.
        _farhavenWizard->appendToConfigurationLog(
            tr("The remote folder %1 already exists. Connecting it for syncing.").arg(Utility::escape(_remoteFolderPath)));
    } else if (error > QNetworkReply::ContentOperationNotPermittedError && error < QNetworkReply::ProtocolUnknownError) {
        // Any other content error (404 of the parent, 409 …): the folder was not made.
        const QString message = tr("The folder creation resulted in HTTP error code %1").arg(static_cast<int>(error));
        showError(message, false);
        _farhavenWizard->appendToConfigurationLog(message);
        success = false;
    } else if (error == QNetworkReply::OperationCanceledError) {
        showError(tr("The remote folder creation failed because the provided credentials are wrong!"
                     "<br/>Please go back and check your credentials.</p>"),
            false);
        _farhavenWizard->appendToConfigurationLog(tr("<p><font color=\"red\">Remote folder creation failed probably because the provided credentials are wrong.</font>"
                                                     "<br/>Please go back and check your credentials.</p>"));
        // Without a path, another try that meets a 404 in slotRemoteFolderExists() ends with "No
        // remote folder specified!" instead of a new attempt to create it.
        _remoteFolderPath.clear();
        success = false;
    } else {
        const QString message = tr("Remote folder %1 creation failed with error <tt>%2</tt>.")
                                    .arg(Utility::escape(_remoteFolderPath))
                                    .arg(static_cast<int>(error));
        _farhavenWizard->appendToConfigurationLog(message);
        showError(message, false);
        _remoteFolderPath.clear();
        success = false;
    }
    finalizeSetup(success);
}

void FarhavenSetupWizard::finalizeSetup(bool success)
{
    const QString localFolder = _farhavenWizard->property("localFolder").toString();
    if (success) {
        if (!localFolder.isEmpty() && !_remoteFolderPath.isEmpty()) {
            _farhavenWizard->appendToConfigurationLog(tr("A sync connection from %1 to remote directory %2 was set up.")
                                                          .arg(Utility::escape(localFolder), Utility::escape(_remoteFolderPath)));
        }
        _farhavenWizard->appendToConfigurationLog(QStringLiteral(" "));
        _farhavenWizard->appendToConfigurationLog(QStringLiteral("<p><font color=\"green\"><b>")
            + tr("Successfully connected to %1!").arg(Utility::escape(appName())) + QStringLiteral("</b></font></p>"));
        _farhavenWizard->successfulStep();
    } else {
        // On failure the wizard is not moved on. The callers have shown the reason with
        // showError() already, so this only adds a line to the log.
        _farhavenWizard->appendToConfigurationLog(QStringLiteral("<p><font color=\"red\">")
            + tr("Connection to %1 could not be established. Please check again.").arg(Utility::escape(appName()))
            + QStringLiteral("</font></p>"));
    }
}

void FarhavenSetupWizard::slotAssistantFinished(int result)
{
    // Closing the window below reports its end once more; the setup is over already.
    if (_finished)
        return;
    if (result == QDialog::Accepted) {
        // The account is saved before a folder is tried, so it stays even if the folder cannot be
        // added or the user aborts below.
        AccountState *accountState = applyAccountChanges();
        const QString localFolder = FolderDefinition::prepareLocalPath(_farhavenWizard->localFolder());
        const bool startFromScratch = _farhavenWizard->field(QStringLiteral("FHSyncFromScratch")).toBool();
        // ensureStartFromScratch() runs only when a fresh start was asked for. If the user gives
        // that up, no folder is added and the setup still finishes.
        if (!startFromScratch || ensureStartFromScratch(localFolder)) {
            qCInfo(lcWizard) << "Adding folder definition for" << localFolder << _remoteFolderPath;
            FolderMan *folderMan = FolderMan::instance();
            FolderDefinition definition;
            definition.localPath = localFolder;
            definition.targetPath = FolderDefinition::prepareTargetPath(_remoteFolderPath);
            definition.ignoreHiddenFiles = folderMan->ignoreHiddenFiles();
            if (_farhavenWizard->useVirtualFileSync())
                definition.virtualFilesMode = bestAvailableVfsMode();
            if (folderMan->navigationPaneHelper()->showInExplorerNavigationPane())
                definition.navigationPaneClsid = QUuid::createUuid();

            Folder *folder = folderMan->addFolder(accountState, definition);
            if (folder) {
                // bestAvailableVfsMode() may have given Off although virtual files were wanted, so
                // the mode in use is tested as well before the root is set to online only.
                if (folder->definition().virtualFilesMode != Vfs::Off && _farhavenWizard->useVirtualFileSync())
                    folder->setRootPinState(PinState::OnlineOnly);
                folder->journal()->setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, _farhavenWizard->selectiveSyncBlacklist());
                // With the question about big folders turned off, the root goes on the allow list
                // and so stands for the whole tree.
                if (!_farhavenWizard->isConfirmBigFolderChecked())
                    folder->journal()->setSelectiveSyncList(SyncJournalDb::SelectiveSyncAllowList, { QStringLiteral("/") });
                _farhavenWizard->appendToConfigurationLog(
                    tr("<font color=\"green\"><b>Local sync folder %1 successfully created!</b></font>").arg(Utility::escape(localFolder)));
            } else {
                _farhavenWizard->appendToConfigurationLog(
                    tr("<font color=\"red\"><b>Local sync folder %1 could not be added.</b></font>").arg(Utility::escape(localFolder)));
            }
        }
    } else if (result == QDialog::Rejected) {
        qCInfo(lcWizard) << "Rejected the new config, use the old!";
    }

    // Closed as a dialog: the wizard would first validate its current page, which may start work anew or refuse.
    _farhavenWizard->QDialog::done(QDialog::Accepted);
    // The caller gets the real result, although the window was closed as accepted. The window's
    // finished signal has only scheduled the deletion of this object, so its members can still be
    // used.
    finish(result);
}

void FarhavenSetupWizard::slotSkipFolderConfiguration()
{
    applyAccountChanges();
    // Taken off first: the end that close() reports would otherwise reach slotAssistantFinished()
    // and be handled like an ordinary end of the wizard.
    disconnect(_farhavenWizard, &FarhavenWizard::basicSetupFinished, this, &FarhavenSetupWizard::slotAssistantFinished);
    _farhavenWizard->close();
    finish(QDialog::Accepted);
}

void FarhavenSetupWizard::finish(int result)
{
    if (_finished)
        return;
    // Set before the signal, so a receiver that leads back here finds the setup over and
    // farHavenWizardDone goes out once.
    _finished = true;
    if (auto folderMan = FolderMan::instance())
        folderMan->setSyncEnabled(true, FolderMan::SyncDisabledReason::SetupWizard);
    emit farHavenWizardDone(result);
}

bool FarhavenSetupWizard::ensureStartFromScratch(const QString &localFolder)
{
    // Tries until the folder is out of the way or the user picks something other than Retry, which
    // is button 0.
    while (!FolderMan::instance()->startFromScratch(localFolder)) {
        Prompter::ChoiceRequest request;
        request.title = tr("Folder rename failed");
        request.text = tr("Cannot remove and back up the folder because the folder or a file in it is open in another program."
                          " Please close the folder or file and hit retry or cancel the setup.");
        request.buttons = QStringList { tr("Retry"), tr("Abort") };
        request.acceptButton = 0;
        request.warning = true;
        if (Prompter::askChoiceAndWait(request) != 0)
            return false;
    }
    return true;
}

void FarhavenSetupWizard::showError(const QString &message, bool retryHTTPOnly)
{
    qCInfo(lcWizard) << "Setup error:" << message << (retryHTTPOnly ? "(retry without TLS offered)" : "");
    _farhavenWizard->displayError(message, retryHTTPOnly);
}

AccountState *FarhavenSetupWizard::applyAccountChanges()
{
    AccountPtr account = _farhavenWizard->account();
    // The wizard gets a fresh account at once, so later steps of the window work on that one and
    // not on the account being saved.
    _farhavenWizard->setAccount(AccountManager::instance()->createAccount());
    AccountState *accountState = AccountManager::instance()->addAccount(account);
    AccountManager::instance()->save(true);
    return accountState;
}

} // namespace FHC
