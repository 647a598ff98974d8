// Web-flow credentials in the real keychain: client certificate, key (RSA
// and EC) and CA certificates with their limit of ten, the move of entries an
// older version wrote without the account id, and what signing out and
// removing an account leave behind.

#include "fixtures/accountfixture.h"
#include "creds/webflowcredentials.h"
#include "server/certificateauthority.h"

#include <QUuid>

using namespace FHC;
using namespace AccountTest;
using CredsTest::writeEntry;
using KeyType = TestServer::CertificateAuthority::KeyType;

Q_DECLARE_METATYPE(KeyType)

namespace {
const QString alice = QStringLiteral("alice");
const QString appPassword = QStringLiteral("app-password-1");
// Loopback with nothing on port 1: these tests need no server, but an account
// may still look its host up.
const QUrl serverUrl(QStringLiteral("https://127.0.0.1:1/"));

struct ClientIdentity
{
    QSslCertificate certificate;
    QSslKey key;
    QList<QSslCertificate> cas;
};

/// A client certificate and key of the given type, and `caCount` CA certificates.
ClientIdentity makeIdentity(KeyType keyType, int caCount)
{
    static const auto ca = TestServer::CertificateAuthority::create();
    const auto issued = ca.issueClient(alice, keyType);
    ClientIdentity identity { issued.certificate, issued.key, {} };
    for (int i = 0; i < caCount; ++i)
        identity.cas.append(TestServer::CertificateAuthority::create(QStringLiteral("CA %1").arg(i)).root());
    return identity;
}

/// An account of alice with a fresh id, so no test sees another's entries.
AccountPtr aliceAccount(AbstractCredentials *credentials, const QString &id = QUuid::createUuid().toString(QUuid::WithoutBraces))
{
    AccountPtr account = Account::create();
    account->setUrl(serverUrl);
    account->setId(id);
    account->setCredentialSettings({ { QStringLiteral("webflow_user"), alice } });
    account->setCredentials(credentials);
    return account;
}

QString caKey(const AccountPtr &account, int index, bool legacy = false)
{
    return keyOf(account, alice + QStringLiteral("_clientCaCertificatePEM") + QString::number(index), legacy);
}

QStringList certificateKeys(const AccountPtr &account, bool legacy = false)
{
    QStringList keys { keyOf(account, alice + QStringLiteral("_clientCertificatePEM"), legacy),
        keyOf(account, alice + QStringLiteral("_clientKeyPEM"), legacy) };
    for (int i = 0; i < WebFlowCredentials::maxClientCaCertificates; ++i)
        keys.append(caKey(account, i, legacy));
    return keys;
}

/// Fetches and waits; false when fetched() did not come exactly once.
bool fetchOnce(WebFlowCredentials *credentials)
{
    QSignalSpy fetched(credentials, &AbstractCredentials::fetched);
    credentials->fetchFromKeychain();
    if (!fetched.wait(30000))
        return false;
    // Whatever the chain does after fetched() (a migration writes) must not fetch again.
    QTest::qWait(50);
    return fetched.size() == 1;
}
}

class TestWebFlowKeychain : public QObject, public Fixture
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(initSuite()); }

    void roundTrip_data()
    {
        QTest::addColumn<KeyType>("keyType");
        QTest::addColumn<int>("caCount");
        QTest::newRow("RSA key, no CA") << KeyType::Rsa << 0;
        QTest::newRow("EC key, two CAs") << KeyType::Ec << 2;
        QTest::newRow("RSA key, eleven CAs: ten kept") << KeyType::Rsa << 11;
    }

    void roundTrip()
    {
        QFETCH(KeyType, keyType);
        QFETCH(int, caCount);
        LogRecorder log;
        const ClientIdentity identity = makeIdentity(keyType, caCount);
        QVERIFY(!identity.certificate.isNull() && !identity.key.isNull());
        auto written = new WebFlowCredentials(alice, appPassword, identity.certificate, identity.key, identity.cas);
        const AccountPtr writer = aliceAccount(written);
        written->persist();
        // The password is the chain's last entry: once it is there, everything is.
        QVERIFY(waitForEntry(passwordKey(serverUrl, alice, writer->id()), QKeychain::NoError, appPassword.toUtf8()));

        const int kept = qMin(caCount, WebFlowCredentials::maxClientCaCertificates);
        for (int i = 0; i < kept; ++i)
            QCOMPARE(readEntry(caKey(writer, i)).data, identity.cas.at(i).toPem());
        QCOMPARE(readEntry(caKey(writer, kept)).error, QKeychain::EntryNotFound);
        QCOMPARE(log.text().count(QStringLiteral("Maximum client CA cert count exceeded while writing slot 10")), caCount > 10 ? 1 : 0);

        auto read = new WebFlowCredentials;
        const AccountPtr reader = aliceAccount(read, writer->id());
        QVERIFY(fetchOnce(read));
        QVERIFY(read->ready());
        QCOMPARE(read->password(), appPassword);
        QCOMPARE(read->clientCertificate(), identity.certificate);
        QCOMPARE(read->clientKey().algorithm(), identity.key.algorithm());
        QCOMPARE(read->clientKey().toPem(), identity.key.toPem());
        QCOMPARE(read->clientCaCertificates(), identity.cas.mid(0, kept));
        // No CA entry at all is worth a line; the end of a list is not.
        QCOMPARE(log.text().contains(QStringLiteral("Unable to read client CA cert slot")), caCount == 0);
        QVERIFY2(!log.text().contains(appPassword), "the app password reached the log");
    }

    void unreadableCaEntryEndsTheList()
    {
        auto credentials = new WebFlowCredentials;
        const AccountPtr account = aliceAccount(credentials);
        const ClientIdentity identity = makeIdentity(KeyType::Ec, 1);
        QVERIFY(writeEntry(caKey(account, 0), identity.cas.first().toPem()));
        QVERIFY(writeEntry(caKey(account, 1), "no certificate here"));
        QVERIFY(writeEntry(caKey(account, 2), identity.cas.first().toPem()));
        QVERIFY(writeTextEntry(passwordKey(serverUrl, alice, account->id()), appPassword));
        QVERIFY(fetchOnce(credentials));
        QVERIFY(credentials->ready());
        QCOMPARE(credentials->clientCaCertificates(), identity.cas);
    }

    void oldEntriesMoveToTheCurrentKeys()
    {
        LogRecorder log;
        auto credentials = new WebFlowCredentials;
        const AccountPtr account = aliceAccount(credentials);
        const ClientIdentity identity = makeIdentity(KeyType::Ec, 1);
        // As an older version left them: keyed without the account id.
        QVERIFY(writeTextEntry(passwordKey(serverUrl, alice, QString()), appPassword));
        QVERIFY(writeEntry(certificateKeys(account, true).at(0), identity.certificate.toPem()));
        QVERIFY(writeEntry(certificateKeys(account, true).at(1), identity.key.toPem()));
        QVERIFY(writeEntry(caKey(account, 0, true), identity.cas.first().toPem()));

        QVERIFY(fetchOnce(credentials));
        QVERIFY(credentials->ready());
        QCOMPARE(credentials->password(), appPassword);
        QCOMPARE(credentials->clientCertificate(), identity.certificate);
        QCOMPARE(credentials->clientCaCertificates(), identity.cas);

        // Written anew under the current keys, the old password entry gone.
        QVERIFY(waitForEntry(passwordKey(serverUrl, alice, account->id()), QKeychain::NoError, appPassword.toUtf8()));
        QCOMPARE(readEntry(certificateKeys(account).at(0)).data, identity.certificate.toPem());
        QCOMPARE(readEntry(caKey(account, 0)).data, identity.cas.first().toPem());
        QVERIFY(waitForEntry(passwordKey(serverUrl, alice, QString()), QKeychain::EntryNotFound));
        QVERIFY(log.text().contains(QStringLiteral("Migrated old keychain entries")));
    }

    void failedOldFormReadLooksForTheCurrentFormNextTime()
    {
        auto credentials = new WebFlowCredentials;
        const AccountPtr account = aliceAccount(credentials);
        QVERIFY(fetchOnce(credentials));
        QVERIFY(!credentials->ready());

        // A login wrote the password under the current key meanwhile: the
        // next fetch finds it, instead of searching the old form only.
        QVERIFY(writeTextEntry(passwordKey(serverUrl, alice, account->id()), appPassword));
        QVERIFY(fetchOnce(credentials));
        QVERIFY(credentials->ready());
        QCOMPARE(credentials->password(), appPassword);
    }

    void signingOutKeepsTheCertificateRemovingDeletesEverything()
    {
        QVERIFY(initServer());
        const AccountStatePtr state = restoreAlice(QStringLiteral("4"));
        QVERIFY(state);
        const AccountPtr account = state->account();
        const ClientIdentity identity = makeIdentity(KeyType::Rsa, WebFlowCredentials::maxClientCaCertificates);
        const QStringList certificateEntries = certificateKeys(account);
        QVERIFY(writeEntry(certificateEntries.at(0), identity.certificate.toPem()));
        QVERIFY(writeEntry(certificateEntries.at(1), identity.key.toPem()));
        for (int i = 0; i < identity.cas.size(); ++i)
            QVERIFY(writeEntry(caKey(account, i), identity.cas.at(i).toPem()));
        const QString password = passwordKey(_server->url(), alice, account->id());

        state->signOutByUi();
        QVERIFY(waitForEntry(password, QKeychain::EntryNotFound));
        for (const QString &key : certificateEntries)
            QCOMPARE(readEntry(key).error, QKeychain::NoError);

        // Removed, also without a fetch that read the CA list into memory.
        AccountManager::instance()->deleteAccount(state.data());
        for (const QString &key : certificateEntries)
            QVERIFY2(waitForEntry(key, QKeychain::EntryNotFound), qPrintable(key));
    }
};

QTEST_MAIN(TestWebFlowKeychain)
#include "testwebflowkeychain.moc"
