// The end-to-end API jobs against the loopback server: each request as the
// server records it, the outcome signal for each answer, form bodies that
// arrive intact, and no lock token or key in the log.

#include "fixtures/netjobfixture.h"

#include "e2e/deletemetadataapijob.h"
#include "e2e/getmetadataapijob.h"
#include "e2e/lockencryptfolderapijob.h"
#include "e2e/setencryptionflagapijob.h"
#include "e2e/signpublickeyapijob.h"
#include "e2e/storemetadataapijob.h"
#include "e2e/storeprivatekeyapijob.h"
#include "e2e/unlockencryptfolderapijob.h"
#include "e2e/updatemetadataapijob.h"
#include "e2e/encryptionhelper.h"

#include <QJsonObject>
#include <QLoggingCategory>

using namespace FHC;
using namespace NetJobTest;
using TestServer::Fault;

namespace {

const QString base = QStringLiteral("/ocs/v2.php/apps/end_to_end_encryption/api/v1/");

struct Outcome
{
    QString signal; // "success", "error" or "jsonReceived"
    QByteArray fileId;
    int code = -1;
    QByteArray token;
    QJsonDocument json;
};

/// Starts the job and waits for it to be gone; every outcome signal is recorded.
Outcome run(AbstractNetworkJob *job)
{
    Outcome o;
    QList<QString> signals_;
    auto success = [&](const QByteArray &id) { signals_.append(QStringLiteral("success")); o.fileId = id; };
    auto error = [&](const QByteArray &id, int code) { signals_.append(QStringLiteral("error")); o.fileId = id; o.code = code; };
    auto json = [&](const QJsonDocument &doc, int code) { signals_.append(QStringLiteral("jsonReceived")); o.json = doc; o.code = code; };
    if (auto j = qobject_cast<GetMetadataApiJob *>(job)) {
        QObject::connect(j, &GetMetadataApiJob::jsonReceived, json);
        QObject::connect(j, &GetMetadataApiJob::error, error);
    } else if (auto j = qobject_cast<StoreMetaDataApiJob *>(job)) {
        QObject::connect(j, &StoreMetaDataApiJob::success, success);
        QObject::connect(j, &StoreMetaDataApiJob::error, error);
    } else if (auto j = qobject_cast<UpdateMetadataApiJob *>(job)) {
        QObject::connect(j, &UpdateMetadataApiJob::success, success);
        QObject::connect(j, &UpdateMetadataApiJob::error, error);
    } else if (auto j = qobject_cast<UnlockEncryptFolderApiJob *>(job)) {
        QObject::connect(j, &UnlockEncryptFolderApiJob::success, success);
        QObject::connect(j, &UnlockEncryptFolderApiJob::error, error);
    } else if (auto j = qobject_cast<DeleteMetadataApiJob *>(job)) {
        QObject::connect(j, &DeleteMetadataApiJob::success, success);
        QObject::connect(j, &DeleteMetadataApiJob::error, error);
    } else if (auto j = qobject_cast<LockEncryptFolderApiJob *>(job)) {
        QObject::connect(j, &LockEncryptFolderApiJob::success, [&](const QByteArray &id, const QByteArray &token) {
            signals_.append(QStringLiteral("success"));
            o.fileId = id;
            o.token = token;
        });
        QObject::connect(j, &LockEncryptFolderApiJob::error, error);
    } else if (auto j = qobject_cast<SetEncryptionFlagApiJob *>(job)) {
        QObject::connect(j, &SetEncryptionFlagApiJob::success, success);
        QObject::connect(j, &SetEncryptionFlagApiJob::error, error);
    } else if (auto j = qobject_cast<StorePrivateKeyApiJob *>(job)) {
        QObject::connect(j, &StorePrivateKeyApiJob::jsonReceived, json);
    } else if (auto j = qobject_cast<SignPublicKeyApiJob *>(job)) {
        QObject::connect(j, &SignPublicKeyApiJob::jsonReceived, json);
    }
    QSignalSpy destroyed(job, &QObject::destroyed);
    QMetaObject::invokeMethod(job, "start");
    if (!destroyed.wait(10000)) {
        o.signal = QStringLiteral("<no end>");
        return o;
    }
    // Exactly one outcome per job.
    o.signal = signals_.size() == 1 ? signals_.first() : signals_.join(QLatin1Char('+'));
    return o;
}

} // namespace

class TestClientSideEncryptionJobs : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestServer::Server> _server;
    AccountPtr _account;
    QByteArray _fileId;
    quint64 _id = 0;

    AbstractNetworkJob *makeJob(const QString &kind, const QByteArray &metadata = "{\"m\":1}", const QByteArray &token = QByteArray())
    {
        if (kind == QLatin1String("get"))
            return new GetMetadataApiJob(_account, _fileId);
        if (kind == QLatin1String("store"))
            return new StoreMetaDataApiJob(_account, _fileId, metadata);
        if (kind == QLatin1String("update"))
            return new UpdateMetadataApiJob(_account, _fileId, metadata, token);
        if (kind == QLatin1String("unlock"))
            return new UnlockEncryptFolderApiJob(_account, _fileId, token);
        if (kind == QLatin1String("delete"))
            return new DeleteMetadataApiJob(_account, _fileId);
        if (kind == QLatin1String("lock"))
            return new LockEncryptFolderApiJob(_account, _fileId);
        if (kind == QLatin1String("set"))
            return new SetEncryptionFlagApiJob(_account, _fileId, SetEncryptionFlagApiJob::Set);
        if (kind == QLatin1String("clear"))
            return new SetEncryptionFlagApiJob(_account, _fileId, SetEncryptionFlagApiJob::Clear);
        if (kind == QLatin1String("privatekey")) {
            auto job = new StorePrivateKeyApiJob(_account, e2eeBaseUrl() + QStringLiteral("private-key"));
            job->setPrivateKey(metadata);
            return job;
        }
        auto job = new SignPublicKeyApiJob(_account, e2eeBaseUrl() + QStringLiteral("public-key"));
        job->setCsr(metadata);
        return job;
    }

private slots:
    void init()
    {
        _server = std::make_unique<TestServer::Server>();
        QVERIFY(_server->start());
        _server->addUser(QStringLiteral("alice"), QStringLiteral("pw"));
        TestServer::FileNode *folder = _server->createDirectory(QStringLiteral("alice"), QStringLiteral("/enc"));
        QVERIFY(folder);
        _id = folder->fileId;
        _fileId = QByteArray::number(_id);
        _account = makeAccount(*_server);
    }

    void cleanup()
    {
        _account.clear();
        _server.reset();
    }

    // Each request as the server records it, and its outcome on a willing server.
    void requests_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("resource"); // below the base; %1 is the file id
        QTest::addColumn<bool>("formatJson");
        QTest::addColumn<bool>("tokenHeader");
        QTest::addColumn<QByteArray>("body"); // the exact form body, %ID and %TOKEN filled in
        QTest::addColumn<QString>("outcome");
        QTest::newRow("get metadata") << "get" << QByteArray("GET") << "meta-data/%1" << true << false << QByteArray() << "jsonReceived";
        QTest::newRow("store metadata") << "store" << QByteArray("POST") << "meta-data/%1" << true << false << QByteArray("metaData=%7B%22m%22%3A1%7D") << "success";
        QTest::newRow("update metadata") << "update" << QByteArray("PUT") << "meta-data/%1" << true << false << QByteArray("metaData=%7B%22m%22%3A1%7D&e2e-token=%TOKEN") << "success";
        QTest::newRow("unlock") << "unlock" << QByteArray("DELETE") << "lock/%1" << false << true << QByteArray() << "success";
        QTest::newRow("delete metadata") << "delete" << QByteArray("DELETE") << "meta-data/%1" << false << false << QByteArray() << "success";
        QTest::newRow("lock") << "lock" << QByteArray("POST") << "lock/%1" << true << false << QByteArray() << "success";
        QTest::newRow("set flag") << "set" << QByteArray("PUT") << "encrypted/%1" << false << false << QByteArray() << "success";
        QTest::newRow("clear flag") << "clear" << QByteArray("DELETE") << "encrypted/%1" << false << false << QByteArray() << "success";
        QTest::newRow("private key") << "privatekey" << QByteArray("POST") << "private-key" << true << false << QByteArray("privateKey=%7B%22m%22%3A1%7D") << "jsonReceived";
        QTest::newRow("csr") << "csr" << QByteArray("POST") << "public-key" << true << false << QByteArray("csr=%7B%22m%22%3A1%7D") << "jsonReceived";
    }

    void requests()
    {
        QFETCH(QString, kind);
        QFETCH(QByteArray, method);
        QFETCH(QString, resource);
        QFETCH(bool, formatJson);
        QFETCH(bool, tokenHeader);
        QFETCH(QByteArray, body);
        QFETCH(QString, outcome);

        // What each request needs to succeed.
        QByteArray token;
        if (kind == QLatin1String("get") || kind == QLatin1String("update") || kind == QLatin1String("delete"))
            _server->e2ee().setMetadata(_id, "{\"old\":1}");
        if (kind == QLatin1String("update") || kind == QLatin1String("unlock"))
            token = _server->e2ee().lock(_id);
        if (kind == QLatin1String("clear"))
            _server->setEncrypted(QStringLiteral("alice"), QStringLiteral("/enc"), true);
        _server->log().clear();

        const Outcome o = run(makeJob(kind, "{\"m\":1}", token));
        QCOMPARE(o.signal, outcome);
        if (o.signal == QLatin1String("success"))
            QCOMPARE(o.fileId, _fileId);

        const auto requests = _server->requests();
        QCOMPARE(requests.size(), 1);
        const auto &r = requests.first();
        QCOMPARE(r.method, method);
        QCOMPARE(r.path, base + resource.arg(_fileId.constData()));
        QCOMPARE(r.header("OCS-APIREQUEST"), QByteArray("true"));
        QCOMPARE(r.query.queryItemValue(QStringLiteral("format")), formatJson ? QStringLiteral("json") : QString());
        QCOMPARE(r.header("e2e-token"), tokenHeader ? token : QByteArray());
        QByteArray expectedBody = body;
        expectedBody.replace("%TOKEN", token);
        QCOMPARE(r.body, expectedBody);
        if (!body.isEmpty() && kind != QLatin1String("privatekey"))
            QCOMPARE(r.header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
        // The update carries the token twice: in the query, after the format, and in the body.
        if (kind == QLatin1String("update"))
            QCOMPARE(r.query.toString(QUrl::FullyEncoded), QStringLiteral("format=json&e2e-token=") + QString::fromLatin1(token));
        else
            QVERIFY(!r.query.hasQueryItem(QStringLiteral("e2e-token")));

        // What the server did with it.
        if (kind == QLatin1String("lock")) {
            QCOMPARE(o.token, _server->e2ee().lockToken(_id));
            QVERIFY(!o.token.isEmpty());
        }
        if (kind == QLatin1String("unlock"))
            QVERIFY(!_server->e2ee().isLocked(_id));
        if (kind == QLatin1String("store") || kind == QLatin1String("update"))
            QCOMPARE(_server->e2ee().metadata(_id), QByteArray("{\"m\":1}"));
        if (kind == QLatin1String("get"))
            QCOMPARE(o.json.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toObject()
                         .value(QStringLiteral("meta-data")).toString(), QStringLiteral("{\"old\":1}"));
        if (kind == QLatin1String("set") || kind == QLatin1String("clear"))
            QCOMPARE(_server->find(QStringLiteral("alice"), QStringLiteral("/enc"))->encrypted, kind == QLatin1String("set"));
        if (kind == QLatin1String("delete"))
            QVERIFY(!_server->e2ee().hasMetadata(_id));
    }

    // Base64 and JSON punctuation survive one round of form decoding on the server.
    void formValuesArriveIntact()
    {
        const QByteArray metadata = "{\"k\":\"ab+/cd==\",\"t\":\"a&b=c%41 d\\u00e9\",\"u\":\"\xc3\xa9\"}";
        QCOMPARE(run(makeJob(QStringLiteral("store"), metadata)).signal, QStringLiteral("success"));
        QCOMPARE(_server->e2ee().metadata(_id), metadata);

        const QByteArray token = _server->e2ee().lock(_id);
        const QByteArray changed = metadata + " +%2B";
        QCOMPARE(run(makeJob(QStringLiteral("update"), changed, token)).signal, QStringLiteral("success"));
        QCOMPARE(_server->e2ee().metadata(_id), changed);

        // Text after a NUL byte is not part of the metadata.
        _server->e2ee().setMetadata(_id, QByteArray());
        QCOMPARE(run(makeJob(QStringLiteral("store"), QByteArray("{\"a\":1}\0junk", 12))).signal, QStringLiteral("success"));
        QCOMPARE(_server->e2ee().metadata(_id), QByteArray("{\"a\":1}"));

        const QByteArray blob = EncryptionHelper::encryptPrivateKey(QByteArray(32, 'k'), "-----BEGIN PRIVATE KEY-----\n", "salt");
        QVERIFY(blob.contains('|'));
        QCOMPARE(run(makeJob(QStringLiteral("privatekey"), blob)).code, 200);
        QCOMPARE(_server->e2ee().privateKey(QStringLiteral("alice")), blob);
    }

    // A refused or failed request gives error with the status, never success.
    void failures_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("setup"); // "locked", "metadata", "fault:<status>", "cut", "wrong token"
        QTest::addColumn<int>("code");
        QTest::newRow("store over existing metadata") << "store" << "metadata" << 409;
        QTest::newRow("store refused") << "store" << "fault:403" << 403;
        QTest::newRow("update with the wrong token") << "update" << "wrong token" << 403;
        QTest::newRow("update refused") << "update" << "fault:403" << 403;
        QTest::newRow("lock held by another") << "lock" << "locked" << 403;
        QTest::newRow("lock connection cut") << "lock" << "cut" << 0;
        QTest::newRow("unlock with the wrong token") << "unlock" << "wrong token" << 403;
        QTest::newRow("unlock server error") << "unlock" << "fault:500" << 500;
        QTest::newRow("get without metadata") << "get" << "" << 404;
        QTest::newRow("get server error") << "get" << "fault:500" << 500;
        QTest::newRow("delete without metadata") << "delete" << "" << 404;
        QTest::newRow("set flag on a missing folder") << "set" << "fault:404" << 404;
    }

    void failures()
    {
        QFETCH(QString, kind);
        QFETCH(QString, setup);
        QFETCH(int, code);
        QByteArray token;
        if (setup == QLatin1String("metadata") || kind == QLatin1String("update"))
            _server->e2ee().setMetadata(_id, "{\"old\":1}");
        if (setup == QLatin1String("locked") || setup == QLatin1String("wrong token"))
            _server->e2ee().lock(_id);
        if (setup == QLatin1String("wrong token"))
            token = "not-the-token";
        if (setup.startsWith(QLatin1String("fault:")))
            _server->addFault(Fault::respond(QByteArray(), QStringLiteral(".*end_to_end_encryption.*"), setup.mid(6).toInt()));
        if (setup == QLatin1String("cut"))
            _server->addFault(always(Fault::closeConnection(QByteArray(), QStringLiteral(".*end_to_end_encryption.*"))));

        const Outcome o = run(makeJob(kind, "{\"new\":1}", token));
        QCOMPARE(o.signal, QStringLiteral("error"));
        QCOMPARE(o.code, code);
        QCOMPARE(o.fileId, _fileId);
        if (kind == QLatin1String("update") || kind == QLatin1String("store"))
            QVERIFY(_server->e2ee().metadata(_id) != QByteArray("{\"new\":1}"));
    }

    // A 200 lock reply without a token cannot be used to prove the lock.
    void lockWithoutTokenFails()
    {
        _server->addFault(Fault::respond("POST", QStringLiteral(".*/lock/.*"), 200,
            "{\"ocs\":{\"meta\":{\"status\":\"ok\",\"statuscode\":200},\"data\":{}}}"));
        const Outcome o = run(makeJob(QStringLiteral("lock")));
        QCOMPARE(o.signal, QStringLiteral("error"));
        QCOMPARE(o.code, 200);
    }

    void unparsableMetadataGivesEmptyDocument()
    {
        _server->addFault(Fault::respond("GET", QStringLiteral(".*/meta-data/.*"), 200, "not json"));
        const Outcome o = run(makeJob(QStringLiteral("get")));
        QCOMPARE(o.signal, QStringLiteral("jsonReceived"));
        QCOMPARE(o.code, 200);
        QVERIFY(o.json.isNull());
    }

    // With every category at debug, neither the token nor the key text reaches the log.
    void noSecretsInTheLog()
    {
        static QStringList captured;
        captured.clear();
        QLoggingCategory::setFilterRules(QStringLiteral("*.debug=true"));
        const auto previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &msg) { captured.append(msg); });

        _server->e2ee().setMetadata(_id, "{\"old\":1}");
        const Outcome locked = run(makeJob(QStringLiteral("lock")));
        QCOMPARE(locked.signal, QStringLiteral("success"));
        const QByteArray secretKeyText = "SECRETPRIVATEKEYBLOB0123456789";
        QCOMPARE(run(makeJob(QStringLiteral("update"), "{\"m\":2}", locked.token)).signal, QStringLiteral("success"));
        QCOMPARE(run(makeJob(QStringLiteral("update"), "{\"m\":3}", "wrongtokenvalue1234")).signal, QStringLiteral("error"));
        QCOMPARE(run(makeJob(QStringLiteral("unlock"), QByteArray(), locked.token)).signal, QStringLiteral("success"));
        run(makeJob(QStringLiteral("privatekey"), secretKeyText));

        qInstallMessageHandler(previous);
        QLoggingCategory::setFilterRules(QString());
        QVERIFY(captured.size() > 5);
        for (const QString &line : qAsConst(captured)) {
            QVERIFY2(!line.contains(QString::fromLatin1(locked.token)), qPrintable(line));
            QVERIFY2(!line.contains(QStringLiteral("wrongtokenvalue1234")), qPrintable(line));
            QVERIFY2(!line.contains(QString::fromLatin1(secretKeyText)), qPrintable(line));
        }
    }
};

QTEST_GUILESS_MAIN(TestClientSideEncryptionJobs)
#include "testclientsideencryptionjobs.moc"
