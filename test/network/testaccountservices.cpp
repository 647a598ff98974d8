// The account's server services against the loopback server: direct editors
// fetched into the capabilities, the user-status connector and its relay, and
// the account's lifetime with both connectors in place.

#include "fixtures/netjobfixture.h"

#include "network/directeditor.h"
#include "network/services/ocsuserstatusconnector.h"
#include "network/pushnotifications.h"
#include "server/pushserver.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QMimeDatabase>

using namespace FHC;
using namespace NetJobTest;

namespace {
// Anchored at both ends, so the request counts and the injected fault apply to this endpoint
// alone.
const QString editingPath = QStringLiteral("^/ocs/v2.php/apps/files/api/v1/directEditing$");
}

// Each test starts its own server through startServer, so users, capabilities and faults do not
// carry over. The account begins without capabilities; a test that needs them copies them from the
// server with setCapabilities.
class TestAccountServices : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestServer::Server> _server;
    AccountPtr _account;

    // Capabilities are changed on the server side only. testUserStatusConnectorFollowsCapabilities
    // depends on the account not knowing them yet.
    void startServer()
    {
        _server = std::make_unique<TestServer::Server>();
        QVERIFY(_server->start());
        _server->addUser(QStringLiteral("alice"), QStringLiteral("pw"));
        _server->mergeCapabilities(QJsonObject { { QStringLiteral("user_status"), QJsonObject { { QStringLiteral("enabled"), true } } } });
        _account = makeAccount(*_server);
    }

    // Static storage, because qInstallMessageHandler takes a plain function pointer and a lambda
    // with captures does not convert to one.
    static QStringList &criticalMessages()
    {
        static QStringList messages;
        return messages;
    }

    // Runs one complete fetch and returns after the account has processed the answer, so callers
    // can read the capabilities at once. It checks that exactly one request was made and that no
    // critical message was logged, and it says nothing about whether the fetch succeeded.
    void fetchEditors()
    {
        // The fetch must not trip an invariant check (a job parented to its own account).
        criticalMessages().clear();
        const auto previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &message) {
            if (type == QtCriticalMsg)
                criticalMessages().append(message);
        });
        // Counted relative to earlier requests, so the helper can be called more than once in a
        // test.
        const int before = _server->requests("GET", editingPath).size();
        _account->fetchDirectEditors(_server->url(), QStringLiteral("etag"));
        // The job holds no parent to find it by; its reply goes only after the job has handled it.
        const auto replies = liveReplies(_account);
        QCOMPARE(replies.size(), 1);
        QVERIFY(waitForDestroyed(replies));
        QCOMPARE(_server->requests("GET", editingPath).size(), before + 1);
        // Restored before the check below, so that a failure is reported through the normal
        // handler.
        qInstallMessageHandler(previous);
        QVERIFY2(criticalMessages().isEmpty(), qPrintable(criticalMessages().join(QLatin1Char('\n'))));
    }

private slots:
    void cleanup()
    {
        // The account goes first, so its connections and connectors are closed while the server
        // still exists.
        _account.clear();
        _server.reset();
    }

    void testDirectEditorsFetchedIntoCapabilities()
    {
        startServer();
        // Three cases: an editor with a repeated type and an optional one, an editor without a
        // name, and an editor with empty type lists, which still counts.
        _server->directEditing().setEditors(QJsonObject {
            { QStringLiteral("text"), QJsonObject { { "id", "text" }, { "name", "Text" }, { "mimetypes", QJsonArray { "text/markdown", "text/markdown" } }, { "optionalMimetypes", QJsonArray { "text/plain" } } } },
            { QStringLiteral("nameless"), QJsonObject { { "id", "nameless" }, { "mimetypes", QJsonArray { "text/plain" } } } },
            { QStringLiteral("office"), QJsonObject { { "id", "office" }, { "name", "Office" }, { "mimetypes", QJsonArray() }, { "optionalMimetypes", QJsonArray() } } },
        });
        _account->setCapabilities(_server->capabilities().toVariantMap());
        fetchEditors();

        const Capabilities caps = _account->capabilities();
        QCOMPARE(caps.directEditorCount(), 2); // the one without a name is skipped
        const QMimeDatabase db;
        DirectEditor *markdown = caps.getDirectEditorForMimetype(db.mimeTypeForName(QStringLiteral("text/markdown")));
        QVERIFY(markdown);
        QCOMPARE(markdown->id(), QStringLiteral("text"));
        QCOMPARE(markdown->name(), QStringLiteral("Text"));
        // The repeated type is kept as the server sent it.
        QCOMPARE(markdown->mimeTypes(), QList<QByteArray>({ "text/markdown", "text/markdown" }));
        QCOMPARE(markdown->optionalMimeTypes(), QList<QByteArray>({ "text/plain" }));
        // Only optional for "text", and the nameless editor that lists it as a main type was
        // skipped, so the main lookup finds nothing.
        QVERIFY(!caps.getDirectEditorForMimetype(db.mimeTypeForName(QStringLiteral("text/plain"))));
        QCOMPARE(caps.getDirectEditorForOptionalMimetype(db.mimeTypeForName(QStringLiteral("text/plain"))), markdown);

        // New capabilities empty the list until the next fetch, which always asks again.
        _account->setCapabilities(_server->capabilities().toVariantMap());
        QCOMPARE(_account->capabilities().directEditorCount(), 0);
        // The etag is the same as in the first fetch, and the helper still insists on a new
        // request, so an unchanged etag must not suppress it.
        fetchEditors();
        QCOMPARE(_account->capabilities().directEditorCount(), 2);
    }

    void testDirectEditorsNeedUrlAndEtag_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<QString>("etag");
        QTest::newRow("no url") << QUrl() << QStringLiteral("etag");
        QTest::newRow("no etag") << QUrl(QStringLiteral("http://127.0.0.1/")) << QString();
    }

    void testDirectEditorsNeedUrlAndEtag()
    {
        QFETCH(QUrl, url);
        QFETCH(QString, etag);
        startServer();
        _account->fetchDirectEditors(url, etag);
        QVERIFY(liveReplies(_account).isEmpty()); // a request would be out already
    }

    void testDirectEditorsFailedFetchAddsNothing()
    {
        startServer();
        // The fetch still makes its one request and finishes without a critical message, so the
        // checks in fetchEditors hold for the failure too.
        _server->addFault(TestServer::Fault::respond("GET", editingPath, 500));
        fetchEditors();
        QCOMPARE(_account->capabilities().directEditorCount(), 0);
    }

    void testUserStatusConnectorFollowsCapabilities()
    {
        startServer();
        const auto first = _account->userStatusConnector();
        QVERIFY(first);
        QSignalSpy errors(first.get(), &UserStatusConnector::error);
        first->fetchUserStatus(); // created before any capabilities: not supported
        // Checked without waiting: the error is emitted inside the call, before any request is
        // made.
        QCOMPARE(errors.size(), 1);

        _account->setCapabilities(_server->capabilities().toVariantMap());
        const auto second = _account->userStatusConnector();
        // New capabilities replace the connector. The test still holds the first one, so the new
        // object cannot have been given the same address by chance.
        QVERIFY(second != first);

        // The account relays its connector's fetch and clear.
        QSignalSpy changed(_account.data(), &Account::userStatusChanged);
        second->fetchUserStatus();
        QVERIFY(waitFor(changed));
        second->clearMessage();
        // wait() needs a further emission, so the count of 2 stands for one fetch and one clear.
        QVERIFY(changed.wait());
        QCOMPARE(changed.size(), 2);
    }

    void testAccountIsFreedWithItsConnectors()
    {
        startServer();
        _account->setCapabilities(_server->capabilities().toVariantMap());
        QVERIFY(_account->userStatusConnector());
        QVERIFY(_account->pushNotifications());
        QSignalSpy ready(_account.data(), &Account::pushNotificationsReady);
        QVERIFY(waitFor(ready));
        QCOMPARE(_server->pushConnections(QStringLiteral("alice")), 1);

        // Whoever still holds the connector does not keep the account alive.
        std::shared_ptr<UserStatusConnector> connector = _account->userStatusConnector();
        QPointer<Account> watch = _account.data();
        _account.clear();
        // No event loop runs in between, so the account has to be destroyed directly when its last
        // reference goes, not by a deferred deletion.
        QVERIFY(!watch);
        // The server learns of the closed socket through the event loop, so this needs retries
        // where the check above does not.
        QTRY_COMPARE(_server->pushConnections(QStringLiteral("alice")), 0);

        // ... and it then sends nothing: a request needs a job, and there is none.
        QLoggingCategory::setFilterRules(QStringLiteral("tidewell.gui.ocsuserstatusconnector.debug=true"));
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("^Account is gone, not sending .*/message\"$")));
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("^Account is gone, not sending .*/user_status\"$")));
        connector->clearMessage();
        connector->fetchUserStatus();
        QLoggingCategory::setFilterRules(QString());
        // A job created in spite of the missing account would show up as a child of the connector.
        QVERIFY(connector->findChildren<QObject *>().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestAccountServices)
#include "testaccountservices.moc"
