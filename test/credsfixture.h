#pragma once

// Accounts with HTTP credentials on the loopback test server, direct access
// to the real keychain, and a log recorder.

#include "account.h"
#include "configfile.h"
#include "creds/abstractcredentials.h"
#include "creds/httpcredentials.h"
#include "testserver.h"
#include "theme.h"

#include <qt5keychain/keychain.h>

#include <QMutex>
#include <QMutexLocker>
#include <QSignalSpy>
#include <QStringList>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

namespace CredsTest {

using namespace FHC;

/// The client program's kinds ask the user; here nobody is asked.
class TestHttpCredentials : public HttpCredentials
{
public:
    using HttpCredentials::HttpCredentials;
    void askFromUser() override { emit asked(); }

    using HttpCredentials::_clientCertBundle;
    using HttpCredentials::_clientSslCertificate;
    using HttpCredentials::_clientSslKey;
    using HttpCredentials::_keychainMigration;
    using HttpCredentials::_password;
    using HttpCredentials::_ready;
    using HttpCredentials::_user;
};

struct KeychainEntry
{
    QKeychain::Error error = QKeychain::OtherError;
    QByteArray data;
};

inline bool runKeychainJob(QKeychain::Job *job)
{
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    QSignalSpy finished(job, &QKeychain::Job::finished);
    job->start();
    return !finished.isEmpty() || finished.wait(20000);
}

inline KeychainEntry readEntry(const QString &key)
{
    QKeychain::ReadPasswordJob job(Theme::instance()->appName());
    job.setKey(key);
    KeychainEntry entry;
    if (runKeychainJob(&job)) {
        entry.error = job.error();
        entry.data = job.binaryData();
    }
    return entry;
}

inline bool writeEntry(const QString &key, const QByteArray &data)
{
    QKeychain::WritePasswordJob job(Theme::instance()->appName());
    job.setKey(key);
    job.setBinaryData(data);
    return runKeychainJob(&job) && job.error() == QKeychain::NoError;
}

inline bool writeTextEntry(const QString &key, const QString &text)
{
    QKeychain::WritePasswordJob job(Theme::instance()->appName());
    job.setKey(key);
    job.setTextData(text);
    return runKeychainJob(&job) && job.error() == QKeychain::NoError;
}

/// Waits until the entry has the wanted state; keychain jobs finish in the background.
inline bool waitForEntry(const QString &key, QKeychain::Error error, const QByteArray &data = QByteArray())
{
    for (int i = 0; i < 100; ++i) {
        const KeychainEntry entry = readEntry(key);
        if (entry.error == error && (error != QKeychain::NoError || data.isNull() || entry.data == data))
            return true;
        QTest::qWait(50);
    }
    return false;
}

/// The key of an entry of `account`, with the account id unless legacy.
inline QString keyOf(const AccountPtr &account, const QString &userPart, bool legacy = false)
{
    return AbstractCredentials::keychainKey(account->url().toString(), userPart, legacy ? QString() : account->id());
}

/// An account on `url` with a fresh id, so parallel tests never share keychain entries.
inline AccountPtr makeAccount(const QUrl &url)
{
    auto account = Account::create();
    account->setUrl(url);
    account->setId(QUuid::createUuid().toString(QUuid::WithoutBraces));
    return account;
}

inline bool waitFor(QSignalSpy &spy, int count = 1, int msec = 10000)
{
    QElapsedTimer timer;
    timer.start();
    while (spy.count() < count && timer.elapsed() < msec)
        spy.wait(qMax<qint64>(1, msec - timer.elapsed()));
    return spy.count() >= count;
}

/// A configuration directory of the suite's own and, per test, a fresh
/// loopback server with one user.
class ServerFixture
{
protected:
    bool useOwnConfigDir()
    {
        if (!_configDir.isValid())
            return false;
        ConfigFile::setConfDir(_configDir.path());
        return true;
    }

    bool startServer(const QString &user, const QString &password)
    {
        _server = std::make_unique<TestServer::Server>();
        if (!_server->start())
            return false;
        _server->addUser(user, password);
        return true;
    }

    std::unique_ptr<TestServer::Server> _server;
    QTemporaryDir _configDir;
};

/// Every log line of the process while it lives, in the form "category: message".
class LogRecorder
{
public:
    explicit LogRecorder(const QString &rules = QStringLiteral("*=true"))
    {
        QLoggingCategory::setFilterRules(rules);
        s_instance = this;
        _previous = qInstallMessageHandler(&LogRecorder::handler);
    }
    ~LogRecorder()
    {
        qInstallMessageHandler(_previous);
        s_instance = nullptr;
        QLoggingCategory::setFilterRules(QString());
    }

    QString text() const
    {
        QMutexLocker lock(&_mutex);
        return _lines.join(QLatin1Char('\n'));
    }

private:
    static void handler(QtMsgType, const QMessageLogContext &context, const QString &message)
    {
        if (!s_instance)
            return;
        QMutexLocker lock(&s_instance->_mutex);
        s_instance->_lines.append(QString::fromLatin1(context.category) + QStringLiteral(": ") + message);
    }

    static inline LogRecorder *s_instance = nullptr;
    mutable QMutex _mutex;
    QStringList _lines;
    QtMessageHandler _previous = nullptr;
};

} // namespace CredsTest
