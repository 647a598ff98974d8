// The test server as a program of its own, started as a newcomer starts it:
// a data folder and users on the command line, each user a recipient the
// others find in the sharee search.

#include "server/testclient.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QtTest>

class TestServerProgram : public QObject
{
    Q_OBJECT

    QTemporaryDir _data;
    QProcess _server;
    QUrl _url;

private slots:
    void initTestCase()
    {
        QVERIFY(_data.isValid());
        _server.start(QStringLiteral(QUAYSTONE_TESTSERVER_PROGRAM),
            { QStringLiteral("--root"), _data.path(), QStringLiteral("--user"), QStringLiteral("alice:secret"), QStringLiteral("--user"),
                QStringLiteral("bob:secret"), QStringLiteral("--user"), QStringLiteral("carol:secret") });
        QTRY_VERIFY_WITH_TIMEOUT(_server.canReadLine() || _server.state() == QProcess::NotRunning, 20000);
        const QString line = QString::fromUtf8(_server.readLine()).trimmed();
        const QString prefix = QStringLiteral("Quaystone test server listening on ");
        QVERIFY2(line.startsWith(prefix), qPrintable(line + QString::fromUtf8(_server.readAllStandardError())));
        _url = QUrl(line.mid(prefix.size()));
    }

    void cleanupTestCase()
    {
        _server.terminate();
        QVERIFY(_server.waitForFinished());
    }

    void othersAreFound_data()
    {
        QTest::addColumn<QString>("search");
        QTest::addColumn<QStringList>("found");
        QTest::newRow("another user") << QStringLiteral("bob") << QStringList { QStringLiteral("bob") };
        QTest::newRow("part of a name") << QStringLiteral("o") << QStringList { QStringLiteral("bob"), QStringLiteral("carol") };
        QTest::newRow("oneself") << QStringLiteral("alice") << QStringList();
    }

    void othersAreFound()
    {
        QFETCH(QString, search);
        QFETCH(QStringList, found);
        TestClient client;
        client.setBasic(QStringLiteral("alice"), QStringLiteral("secret"));
        QUrl url = _url.resolved(QUrl(QStringLiteral("/ocs/v2.php/apps/files_sharing/api/v1/sharees")));
        url.setQuery(QUrlQuery { { QStringLiteral("search"), search }, { QStringLiteral("itemType"), QStringLiteral("file") },
            { QStringLiteral("perPage"), QStringLiteral("10") }, { QStringLiteral("format"), QStringLiteral("json") } });
        const TestReply reply = client.send("GET", url, {}, { { "OCS-APIREQUEST", "true" } });
        QCOMPARE(reply.status, 200);

        const QJsonObject data = QJsonDocument::fromJson(reply.body).object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toObject();
        QStringList users;
        for (const QJsonObject &group : { data, data.value(QStringLiteral("exact")).toObject() }) {
            for (const QJsonValue &user : group.value(QStringLiteral("users")).toArray())
                users.append(user.toObject().value(QStringLiteral("value")).toObject().value(QStringLiteral("shareWith")).toString());
        }
        users.sort();
        QCOMPARE(users, found);
    }
};

QTEST_GUILESS_MAIN(TestServerProgram)
#include "testserverprogram.moc"
