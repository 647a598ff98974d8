/*
 * Answers a proxy's request for a user name and password from memory, then from the keychain, then
 * by a dialog. One proxy at a time is current, and its answer is shared by the network managers
 * that ask. Keychain and dialog are waited for in nested event loops, so another request can enter
 * while one still waits; the two wait counters and the pending write let it join that wait instead
 * of starting its own. A cancelled dialog blocks further questions until a different proxy asks.
 */
#include "creds/proxyauthhandler.h"

#include "config/configfile.h"
#include "config/theme.h"
#include "creds/proxyauthdialog.h"
#include "network/account.h"
#include "prompt/prompter.h"

#include <qt5keychain/keychain.h>

#include <QApplication>
#include <QAuthenticator>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QSettings>

Q_LOGGING_CATEGORY(lcProxy, "tidewell.gui.credentials.proxy", QtInfoMsg)

namespace FHC {

ProxyAuthHandler *ProxyAuthHandler::instance()
{
    static ProxyAuthHandler handler;
    return &handler;
}

ProxyAuthHandler::ProxyAuthHandler()
    : _configFile(std::make_unique<ConfigFile>())
{
    // Without widgets (a console run) nobody can be asked.
    if (qobject_cast<QApplication *>(QCoreApplication::instance())) {
        _dialog = new ProxyAuthDialog;
        // The handler outlives the application; its window must not.
        qAddPostRoutine([] { delete ProxyAuthHandler::instance()->_dialog; });
    }
    _settings = std::make_unique<QSettings>(_configFile->configFile(), QSettings::IniFormat);
    _settings->beginGroup(QStringLiteral("Proxy"));
    _settings->beginGroup(QStringLiteral("Credentials"));
}

ProxyAuthHandler::~ProxyAuthHandler()
{
    delete _dialog;
}

ProxyAuthDialog *ProxyAuthHandler::dialog() const
{
    return _dialog;
}

void ProxyAuthHandler::handleProxyAuthenticationRequired(const QNetworkProxy &proxy, QAuthenticator *authenticator)
{
    if (!_dialog)
        return;

    // Host and port together identify the proxy, as in host:8080; the same host on another port
    // counts as a new proxy.
    const QString key = proxy.hostName() + QLatin1Char(':') + QString::number(proxy.port());
    if (key != _proxy)
        switchToProxy(key);
    if (_blocked)
        return;

    QPointer<QNetworkAccessManager> sender;
    if (auto account = qobject_cast<Account *>(QObject::sender()))
        sender = account->sharedNetworkAccessManager().data();
    if (!sender)
        qCWarning(lcProxy) << "Could not get the sending QNAM for" << QObject::sender();

    qCInfo(lcProxy) << "Proxy auth required for" << key << proxy.type();

    bool refused = false;
    // Judged only when nobody waits: during a wait the credentials are still being fetched, so a
    // further request does not mean they were refused.
    if (_waitingForDialog == 0 && _waitingForKeychain == 0 && credsWereRefused(authenticator, sender)) {
        qCInfo(lcProxy) << "invalidating old creds" << key;
        refused = true;
        _username.clear();
        _password.clear();
        _gaveCredentialsTo.clear();
    }

    // After a refusal the keychain is skipped, as it could return the same refused password again.
    // During a keychain wait the user name may already be set while the password is not, so such a
    // request must go in and join the wait.
    if (_username.isEmpty() || _waitingForKeychain > 0) {
        if (refused || !getCredsFromKeychain()) {
            if (!getCredsFromDialog()) {
                _blocked = true;
                return;
            }
            storeCredsInKeychain();
        }
    }

    qCInfo(lcProxy) << "got creds for" << _proxy;
    authenticator->setUser(_username);
    authenticator->setPassword(_password);
    // The waits above run event loops in which the manager can be deleted, so the guarded pointer
    // is tested again. The unique connection keeps a manager that asks repeatedly from being
    // connected twice.
    if (sender) {
        _gaveCredentialsTo.insert(sender);
        connect(sender, &QObject::destroyed, this, &ProxyAuthHandler::slotSenderDestroyed, Qt::UniqueConnection);
    }
}

void ProxyAuthHandler::switchToProxy(const QString &key)
{
    _proxy = key;
    // What is remembered belongs to the old proxy, including a block set by a cancelled dialog.
    _username.clear();
    _password.clear();
    _blocked = false;
    _gaveCredentialsTo.clear();
    // An explicitly configured proxy takes its credentials from the network settings.
    const int type = _configFile->proxyType();
    if (type == QNetworkProxy::HttpProxy || type == QNetworkProxy::Socks5Proxy)
        _blocked = true;
}

bool ProxyAuthHandler::credsWereRefused(QAuthenticator *authenticator, QNetworkAccessManager *sender) const
{
    // Either sign is enough: the authenticator still carries the user name of the failed try, or
    // this manager has been given the current credentials and asks again.
    return !authenticator->user().isEmpty() || (sender && _gaveCredentialsTo.contains(sender));
}

void ProxyAuthHandler::slotSenderDestroyed(QObject *sender)
{
    // A later manager may get the same address and would then look as if its credentials had been
    // refused.
    _gaveCredentialsTo.remove(sender);
}

bool ProxyAuthHandler::getCredsFromKeychain()
{
    // The user is being asked already; the nested request waits for that answer instead.
    if (_waitingForDialog > 0)
        return false;

    // A challenge while the user's answer is being stored gets that answer,
    // once it is written; the last read may belong to another proxy.
    if (_pendingWrite) {
        waitForKeychainJob(_pendingWrite);
        return true;
    }

    qCDebug(lcProxy) << "trying to load" << _proxy;

    // Only the outermost call starts a read. Without a stored user name nothing is known for this
    // proxy, and the keychain is not opened at all.
    if (_waitingForKeychain == 0) {
        _username = _settings->value(keychainUsernameKey()).toString();
        if (_username.isEmpty())
            return false;
        _readPasswordJob = std::make_unique<QKeychain::ReadPasswordJob>(Theme::instance()->appName());
        _readPasswordJob->setSettings(_settings.get());
        _readPasswordJob->setInsecureFallback(false);
        _readPasswordJob->setKey(keychainPasswordKey());
        // The job must survive its finished signal, since the error and the password are read from
        // it afterwards, also by calls that joined the wait.
        _readPasswordJob->setAutoDelete(false);
        startKeychainJob(_readPasswordJob.get());
    }

    // Nested calls join this job; a new read starts only once nobody waits.
    QKeychain::ReadPasswordJob *job = _readPasswordJob.get();
    waitForKeychainJob(job);

    if (job->error() == QKeychain::NoError) {
        qCInfo(lcProxy) << "got creds for" << _proxy << "from keychain";
        _password = job->textData();
        return true;
    }

    // A user name without its password would make the next request skip the lookup and send
    // incomplete credentials.
    _username.clear();
    if (job->error() != QKeychain::EntryNotFound)
        qCWarning(lcProxy) << "ReadPasswordJob failed with" << job->errorString();
    return false;
}

bool ProxyAuthHandler::getCredsFromDialog()
{
    if (_waitingForDialog == 0 && _dialog) {
        _dialog->reset();
        _dialog->setProxyAddress(_proxy);
        _dialogPending = true;
        Prompter::instance()->askDialog(_dialog, this, [this](int result) {
            _dialogResult = result;
            _dialogPending = false;
            emit dialogAnswered();
        });
    }
    if (!_dialog)
        return false;

    // An answer given within askDialog() has already sent dialogAnswered, and a loop started now
    // would miss it. Nested requests find the dialog pending and wait for the same answer.
    if (_dialogPending) {
        // No new network data while the user types: requests queue up behind the answer.
        QEventLoop loop;
        connect(this, &ProxyAuthHandler::dialogAnswered, &loop, &QEventLoop::quit);
        connect(_dialog, &QObject::destroyed, &loop, &QEventLoop::quit);
        ++_waitingForDialog;
        loop.exec(QEventLoop::ExcludeSocketNotifiers);
        --_waitingForDialog;
    }

    // The loop also ends when the dialog is destroyed, so its existence is tested again before the
    // fields are read.
    if (!_dialog || _dialogPending)
        return false;
    if (_dialogResult != QDialog::Accepted)
        return false;
    qCInfo(lcProxy) << "got creds for" << _proxy << "from dialog";
    _username = _dialog->username();
    _password = _dialog->password();
    return true;
}

void ProxyAuthHandler::storeCredsInKeychain()
{
    if (_waitingForKeychain > 0)
        return;

    qCInfo(lcProxy) << "storing" << _proxy;
    // Just the user name goes into the settings file. With the insecure fallback off, the password
    // is not written there when no keychain is available; the job fails instead, and the
    // credentials remain in memory.
    _settings->setValue(keychainUsernameKey(), _username);

    auto job = new QKeychain::WritePasswordJob(Theme::instance()->appName(), this);
    job->setSettings(_settings.get());
    job->setInsecureFallback(false);
    job->setKey(keychainPasswordKey());
    job->setTextData(_password);
    job->setAutoDelete(false);
    // Set before the wait, so that a request arriving during it finds the write and joins it.
    _pendingWrite = job;
    startKeychainJob(job);
    waitForKeychainJob(job);
    _pendingWrite = nullptr;
    // Deletion waits for the event loop, so the error can still be read below.
    job->deleteLater();

    if (job->error() != QKeychain::NoError)
        qCWarning(lcProxy) << "WritePasswordJob failed with" << job->errorString();
}

namespace {
    const char jobFinishedProperty[] = "quaystoneFinished";
}

void ProxyAuthHandler::startKeychainJob(QKeychain::Job *job)
{
    // Marked, so that a wait joining late does not wait for a signal gone by.
    connect(job, &QKeychain::Job::finished, job, [job] { job->setProperty(jobFinishedProperty, true); });
    job->start();
}

void ProxyAuthHandler::waitForKeychainJob(QKeychain::Job *job)
{
    // A job that has finished emits no second signal, and the loop would never end.
    if (job->property(jobFinishedProperty).toBool())
        return;
    QEventLoop loop;
    connect(job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
    // The counter is raised only while the loop runs, which is how requests entering from inside
    // it know that they are nested.
    ++_waitingForKeychain;
    loop.exec();
    --_waitingForKeychain;
}

QString ProxyAuthHandler::keychainUsernameKey() const
{
    return QStringLiteral("%1/username").arg(_proxy);
}

QString ProxyAuthHandler::keychainPasswordKey() const
{
    return QStringLiteral("%1/password").arg(_proxy);
}

} // namespace FHC
