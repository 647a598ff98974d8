#pragma once

// Accounts on the loopback test server for the network-job tests: Basic
// credentials that go only to the account's origin, and helpers to wait for
// a job's result.

#include "abstractnetworkjob.h"
#include "accessmanager.h"
#include "account.h"
#include "creds/abstractcredentials.h"
#include "testserver.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSignalSpy>
#include <QtTest>

#include <functional>

namespace NetJobTest {

using namespace FHC;

/// Adds Basic authorization for the account's origin, unless the request opted out.
class BasicAccessManager : public AccessManager
{
public:
    BasicAccessManager(const QUrl &origin, const QByteArray &authorization)
        : _origin(origin)
        , _authorization(authorization)
    {
    }

protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request, QIODevice *data) override
    {
        QNetworkRequest req(request);
        if (!req.attribute(QNetworkRequest::User).toBool() && isSameOrigin(req.url(), _origin))
            req.setRawHeader("Authorization", _authorization);
        return AccessManager::createRequest(op, req, data);
    }

private:
    QUrl _origin;
    QByteArray _authorization;
};

class TestCredentials : public AbstractCredentials
{
public:
    TestCredentials(const QString &user, const QString &password)
        : _user(user)
        , _password(password)
    {
    }

    QString authType() const override { return QStringLiteral("test"); }
    QString user() const override { return _user; }
    QString password() const override { return _password; }
    QNetworkAccessManager *createQNAM() const override
    {
        return new BasicAccessManager(_account ? _account->url() : QUrl(), "Basic " + (_user + QLatin1Char(':') + _password).toUtf8().toBase64());
    }
    bool ready() const override { return true; }
    void fetchFromKeychain() override { emit fetched(); }
    void askFromUser() override { }
    bool stillValid(QNetworkReply *reply) override { return reply->error() != QNetworkReply::AuthenticationRequiredError; }
    void persist() override { }
    void invalidateToken() override { }
    void forgetSensitiveData() override { }
    bool retryIfNeeded(AbstractNetworkJob *job) override
    {
        if (_retries <= 0)
            return false;
        --_retries;
        job->retry();
        return true;
    }

    int _retries = 0; // failed replies the credentials answer with a retry
    QString _user;
    QString _password;
};

/// An account of `user` (password "pw") on the server, with Basic credentials.
inline AccountPtr makeAccount(TestServer::Server &server, const QString &user = QStringLiteral("alice"))
{
    auto account = Account::create();
    account->setUrl(server.url());
    account->setDavUser(user);
    account->setCredentials(new TestCredentials(user, QStringLiteral("pw")));
    return account;
}

/// `fault` for every matching request, not only the first.
inline TestServer::Fault always(TestServer::Fault fault)
{
    fault.times = -1;
    return fault;
}

/// Waits for the spy's first emission; false on time-out.
inline bool waitFor(QSignalSpy &spy, int msec = 5000)
{
    return !spy.isEmpty() || spy.wait(msec);
}

} // namespace NetJobTest

// Faults as columns of data-driven tests.
Q_DECLARE_METATYPE(FHC::TestServer::Fault)
