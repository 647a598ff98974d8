/*
 * Checks how a keychain key is built from URL, user and account id, and how the dummy credentials
 * behave with and without an account. The key test is table-driven: its data slot fills the rows
 * and Qt Test runs the test slot once per row. Every slot builds its own objects, so none depends
 * on what another left behind.
 */
#include "network/account.h"
#include "creds/dummycredentials.h"

#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTest>

#include "network/accessmanager.h"
#include "network/cookiejar.h"

using namespace FHC;

class TestCredentials : public QObject
{
    Q_OBJECT

private slots:
    void testKeychainKey_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("accountId");
        QTest::addColumn<QString>("expected");

        // The key is user, URL and account id joined by colons. A missing trailing slash is added
        // to the URL, so both spellings of a server lead to the same entry.
        QTest::newRow("slash appended") << "https://h/cloud" << "alice" << "0" << "alice:https://h/cloud/:0";
        QTest::newRow("slash kept") << "https://h/cloud/" << "alice" << "0" << "alice:https://h/cloud/:0";
        // An empty account id drops the last part together with its colon, rather than leaving a
        // key that ends in ":".
        QTest::newRow("legacy form") << "https://h/cloud/" << "alice" << "" << "alice:https://h/cloud/";
        QTest::newRow("suffix and colons unescaped") << "https://h:8443" << "a:b_app-password" << "3"
                                                     << "a:b_app-password:https://h:8443/:3";
        QTest::newRow("empty url") << "" << "alice" << "0" << "";
        QTest::newRow("empty user") << "https://h" << "" << "0" << "";
    }

    void testKeychainKey()
    {
        QFETCH(QString, url);
        QFETCH(QString, user);
        QFETCH(QString, accountId);
        QFETCH(QString, expected);

        // The expected warning has to be announced before the call that prints it, and the row
        // fails if it never comes.
        if (url.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, "Empty url in keyChain, error!");
        else if (user.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, "Error: User is empty!");
        QCOMPARE(AbstractCredentials::keychainKey(url, user, accountId), expected);
    }

    void testDummyCredentials()
    {
        DummyCredentials creds;
        QCOMPARE(creds.authType(), QStringLiteral("dummy"));
        QVERIFY(creds.user().isEmpty());
        QVERIFY(creds.ready());
        QVERIFY(!creds.wasFetched());
        QVERIFY(!creds.retryIfNeeded(nullptr));

        QSignalSpy fetched(&creds, &AbstractCredentials::fetched);
        QSignalSpy asked(&creds, &AbstractCredentials::asked);
        creds.fetchFromKeychain();
        QCOMPARE(fetched.count(), 1); // before returning
        QVERIFY(creds.wasFetched());
        creds.askFromUser();
        QCOMPARE(asked.count(), 1);

        // The manager comes without a parent, so the caller owns it and has to delete it.
        std::unique_ptr<QNetworkAccessManager> nam(creds.createQNAM());
        QVERIFY(qobject_cast<AccessManager *>(nam.get()));
        QVERIFY(!nam->parent());
        QVERIFY(qobject_cast<CookieJar *>(nam->cookieJar()));
        std::unique_ptr<QNetworkAccessManager> second(creds.createQNAM());
        QVERIFY(second->cookieJar() != nam->cookieJar());
    }

    void testBoundToItsAccount()
    {
        AccountPtr account = Account::create();
        auto creds = new DummyCredentials;
        account->setCredentials(creds);
        QCOMPARE(creds->account(), account.data());
    }
};

QTEST_GUILESS_MAIN(TestCredentials)
#include "testcredentials.moc"
