// The JSON commands of the socket API against the test server: the account
// list, and uploading the matching files of a local directory into a new
// server folder with a sync run of its own, the account's secret read from
// the keychain. Every request is answered once, and no temporary journal
// stays behind.

#include "config/logger.h"
#include "fixtures/socketapifixture.h"

#include <QJsonArray>
#include <QJsonDocument>

using namespace SocketApiTest;

namespace {
// The server user whose files the tests create and read back.
const QString alice = QStringLiteral("alice");
}

// QObject has to stay the first base class, as moc requires. init() runs before each data row, so
// every row starts with a freshly initialised server, new local files and no client.
class TestSocketApiUpload : public QObject, public SocketApiTest::Fixture
{
    Q_OBJECT

    std::unique_ptr<Client> _client;
    // Kept without a trailing slash, so that tests can append a relative path or, in one data row,
    // the slash itself.
    QString _localDir;

    /// Sends the request and waits for its answer; the arguments of the one answer, or {"missing": ...}.
    QJsonObject request(const QByteArray &command, const QJsonObject &arguments)
    {
        // The fixed id comes back in the answer and is checked there, so an answer to some other
        // job does not pass.
        const QJsonObject body { { QStringLiteral("id"), QStringLiteral("job1") }, { QStringLiteral("arguments"), arguments } };
        // Compact JSON holds no line breaks, as those inside strings are escaped. The appended
        // newline is therefore the only one and ends the request.
        _client->send(command + ':' + QJsonDocument(body).toJson(QJsonDocument::Compact) + '\n');
        // On a timeout the lines received so far go into the result, so the caller's comparison
        // fails and prints them.
        if (!_client->waitFor(QString::fromLatin1(command) + QStringLiteral("_RESULT:"), 60000))
            return { { QStringLiteral("missing"), _client->take().join(QLatin1Char('\n')) } };
        // Once the job has gone, anything else it sent would have come before this.
        QDeadlineTimer deadline(20000);
        // qWait() keeps the event loop running, which the job needs to finish, since the client
        // under test lives in this same process.
        while (!journalsLeft().isEmpty() && !deadline.hasExpired())
            QTest::qWait(10);
        // The loop also ends at its deadline, so the directory is looked at again to tell a
        // finished job from a stuck one.
        if (!journalsLeft().isEmpty())
            return { { QStringLiteral("missing"), QStringLiteral("a journal stayed: ") + journalsLeft().join(QLatin1Char(' ')) } };
        // The answer seen by waitFor() has to be among these lines still; if waiting consumed it,
        // the count below would be zero for each request.
        const QStringList lines = _client->ask(QByteArray()) + _client->take();
        const QStringList answers = lines.filter(QString::fromLatin1(command) + QStringLiteral("_RESULT:"));
        // This is where "answered once" is enforced for the tests that go through this helper: no
        // answer and two answers both end up as "missing".
        if (answers.size() != 1)
            return { { QStringLiteral("missing"), lines.join(QLatin1Char('\n')) } };
        // Cuts at the first colon only, so the colons of the JSON survive:
        // V2/LIST_ACCOUNTS_RESULT:{"id":"job1"} leaves {"id":"job1"}.
        const QJsonObject reply = QJsonDocument::fromJson(answers.first().section(QLatin1Char(':'), 1).toUtf8()).object();
        if (reply.value(QStringLiteral("id")).toString() != QLatin1String("job1"))
            return { { QStringLiteral("missing"), answers.first() } };
        // An answer whose arguments are absent or not an object gives an empty object here,
        // without the "missing" key.
        return reply.value(QStringLiteral("arguments")).toObject();
    }

    // Matches by prefix, so files that extend a journal's name with a further ending count as left
    // over too.
    static QStringList journalsLeft() { return QDir(Logger::privateDirPath()).entryList({ QStringLiteral("upload-*") }, QDir::Files | QDir::Hidden); }

    QJsonObject upload(const QString &localPath, const QString &remotePath, const QString &pattern, const QString &account = QString())
    {
        // A null account name selects the first account, while an empty one that is not null would
        // be sent as it is. Callers with an empty data column must therefore pass QString().
        return request("V2/UPLOAD_FILES_FROM", { { QStringLiteral("localPath"), localPath }, { QStringLiteral("remotePath"), remotePath },
                                                   { QStringLiteral("pattern"), pattern },
                                                   { QStringLiteral("account"), QJsonObject { { QStringLiteral("name"), account.isNull() ? AccountManager::instance()->accounts().first()->account()->displayName() : account } } } });
    }

    /// Alice connected, and an extension connected to her manager's socket.
    bool connectAlice(AccountStatePtr *offline = nullptr)
    {
        // The account and the manager come first, because the client below needs the manager's
        // socket to connect to.
        if (!connectedAlice(offline))
            return false;
        // Replaces a client from an earlier call; the old connection is closed once the new one
        // exists.
        _client = std::make_unique<Client>();
        return _client->isConnected();
    }

    // The pattern is anchored and ends in a space, so it matches the method at the start of a
    // recorded request and not a path that contains the word.
    int mkcolsSince(int from) const { return requestsSince(from).filter(QRegularExpression(QStringLiteral("^MKCOL "))).size(); }

private slots:
    void initTestCase()
    {
        // A failure here makes Qt Test skip all the test functions, which could not work without
        // the suite's setup.
        QVERIFY(initSocketSuite());
    }

    void init()
    {
        QVERIFY(initServer());
        _localDir = localDir(QStringLiteral("pictures"));
        // localDir() returns the path with one character too many at its end, the slash, which is
        // taken off here.
        _localDir.chop(1);
        // Each file contains its own relative path, so a later look at the content on the server
        // also shows that the right file arrived at the right place.
        for (const char *name : { "a.txt", "b.md", "sub/c.txt" })
            QVERIFY(FolderTest::writeFile(_localDir + QLatin1Char('/') + QLatin1String(name), name));
    }

    void cleanup()
    {
        // Qt Test calls this after a failed test as well, when there may be no client yet;
        // resetting an empty pointer does nothing.
        _client.reset();
        resetFolders();
    }

    void listAccounts()
    {
        // Without an account the answer must still hold the "accounts" key, with an empty array.
        makeManager();
        _client = std::make_unique<Client>();
        QVERIFY(_client->isConnected());
        // The whole object is compared, so an additional key would fail too. The outer parentheses
        // keep the preprocessor from splitting the braced list at its commas.
        QCOMPARE(request("V2/LIST_ACCOUNTS", {}), (QJsonObject { { QStringLiteral("accounts"), QJsonArray() } }));

        AccountStatePtr offline;
        QVERIFY(connectAlice(&offline));
        const AccountStatePtr state = AccountManager::instance()->accounts().first();
        // Checked before the expected list below dereferences it. The second account has to appear
        // in the answer just like the connected one.
        QVERIFY(offline);
        const QJsonArray expected {
            QJsonObject { { QStringLiteral("name"), state->account()->displayName() }, { QStringLiteral("id"), QStringLiteral("0") } },
            QJsonObject { { QStringLiteral("name"), offline->account()->displayName() }, { QStringLiteral("id"), QStringLiteral("1") } },
        };
        QCOMPARE(request("V2/LIST_ACCOUNTS", {}), (QJsonObject { { QStringLiteral("accounts"), expected } }));
    }

    void uploadsTheMatchingFiles_data()
    {
        QTest::addColumn<QString>("suffix");
        // The two rows must give the same files on the server; the only difference is the path
        // echoed in the answer.
        QTest::newRow("local path as it is") << QString();
        QTest::newRow("local path with a trailing slash") << QStringLiteral("/");
    }

    void uploadsTheMatchingFiles()
    {
        QFETCH(QString, suffix);
        QVERIFY(connectAlice());
        // Only the parent exists beforehand, so the folder 2021 has to be created by the upload
        // itself.
        _server->createDirectory(alice, QStringLiteral("/Uploads"));
        // The remote path has no leading slash here and still has to end up below the server's
        // root, as the contents checked at the end show.
        const QJsonObject reply = upload(_localDir + suffix, QStringLiteral("Uploads/2021"), QStringLiteral("[^/]*\\.txt"));
        QVERIFY2(!reply.contains(QStringLiteral("error")), QJsonDocument(reply).toJson().constData());
        // The answer repeats the local path as it was sent, including a trailing slash, and not a
        // cleaned form of it.
        QCOMPARE(reply.value(QStringLiteral("localPath")).toString(), _localDir + suffix);
        QStringList synced;
        for (const QJsonValue &value : reply.value(QStringLiteral("syncedFiles")).toArray())
            synced.append(value.toString());
        // Sorted because the order in which the run finishes its items is not part of what is
        // tested. The folder "sub" counts as an item of its own.
        synced.sort();
        QCOMPARE(synced, (QStringList { QStringLiteral("a.txt"), QStringLiteral("sub"), QStringLiteral("sub/c.txt") }));
        QCOMPARE(_server->content(alice, QStringLiteral("/Uploads/2021/a.txt")), QByteArray("a.txt"));
        QCOMPARE(_server->content(alice, QStringLiteral("/Uploads/2021/sub/c.txt")), QByteArray("sub/c.txt"));
        QVERIFY(!_server->find(alice, QStringLiteral("/Uploads/2021/b.md")));
    }

    void refusedBeforeAnyRequest_data()
    {
        QTest::addColumn<QString>("localPath"); // relative to the test's directory unless absolute
        QTest::addColumn<QString>("remotePath");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("account"); // empty: alice's
        QTest::addColumn<QString>("error");
        QTest::newRow("relative local path") << "pictures" << "Uploads" << ".*" << "" << "Local path must be a an absolute path";
        // In this column "/" is a marker that the test replaces with the local directory. The
        // expected texts show the remote path with one leading slash, whether or not the request
        // had it.
        QTest::newRow("parent segment") << "/" << "Uploads/../Other" << ".*" << "" << "Remote path must be a path of named folders: /Uploads/../Other";
        QTest::newRow("dot segment") << "/" << "/Uploads/./x" << ".*" << "" << "Remote path must be a path of named folders: /Uploads/./x";
        QTest::newRow("empty segment") << "/" << "Uploads//x" << ".*" << "" << "Remote path must be a path of named folders: /Uploads//x";
        QTest::newRow("the server root") << "/" << "" << ".*" << "" << "Remote path must be a path of named folders: /";
        QTest::newRow("unknown account") << "/" << "Uploads" << ".*" << "bob" << "No account is named \"bob\"";
        // This text is the regular expression engine's own message, passed on as the error.
        QTest::newRow("bad pattern") << "/" << "Uploads" << "(" << "" << "missing closing parenthesis";
    }

    void refusedBeforeAnyRequest()
    {
        QFETCH(QString, localPath);
        QFETCH(QString, remotePath);
        QFETCH(QString, pattern);
        QFETCH(QString, account);
        QFETCH(QString, error);
        QVERIFY(connectAlice());
        // Connecting the account causes requests of its own, so only those after this point are
        // looked at.
        const int before = _server->requests().size();
        // The data function runs before init() has set _localDir, so the rows cannot contain it
        // and the marker is resolved here.
        const QString local = localPath == QLatin1String("/") ? _localDir : localPath;
        QCOMPARE(upload(local, remotePath, pattern, account.isEmpty() ? QString() : account), (QJsonObject { { QStringLiteral("error"), error } }));
        // Only methods that would change the server are excluded; a request that merely reads
        // would not fail the test.
        QCOMPARE(requestsSince(before).filter(QRegularExpression(QStringLiteral("^(MKCOL|PUT|POST) "))), QStringList());
    }

    void anExistingDestinationStartsNoSync()
    {
        QVERIFY(connectAlice());
        _server->createDirectory(alice, QStringLiteral("/Uploads/2021"));
        const int before = _server->requests().size();
        QCOMPARE(upload(_localDir, QStringLiteral("/Uploads/2021"), QStringLiteral(".*")),
            (QJsonObject { { QStringLiteral("error"), QStringLiteral("Destination /Uploads/2021 already exists") } }));
        // The one MKCOL shows that the job learns of the existing folder by trying to create it,
        // and gives up after that single attempt.
        QCOMPARE(mkcolsSince(before), 1);
        QCOMPARE(_server->requests("PUT").size(), 0);
    }

    void aFailedSyncIsAnsweredOnce_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        // Item errors only: the run ends without success and without an error of its own.
        QTest::newRow("uploads refused") << 403 << "The upload did not finish";
        // An error of the run, and then its end without success: one answer.
        QTest::newRow("storage full") << 507 << "There is insufficient space available on the server for some uploads.";
    }

    void aFailedSyncIsAnsweredOnce()
    {
        QFETCH(int, status);
        QFETCH(QString, error);
        // Single uploads, which the fault refuses.
        _server->mergeCapabilities({ { QStringLiteral("dav"), QJsonObject { { QStringLiteral("bulkupload"), QJsonValue() } } } });
        // Connected only after the capabilities were changed, so the account cannot have picked up
        // the earlier ones.
        QVERIFY(connectAlice());
        TestServer::Fault fault;
        fault.method = "PUT";
        fault.times = -1;
        fault.status = status;
        _server->addFault(fault);
        // An object with nothing but the error is expected, and request() turns a second answer
        // into a mismatch.
        QCOMPARE(upload(_localDir, QStringLiteral("Uploads"), QStringLiteral(".*")), (QJsonObject { { QStringLiteral("error"), error } }));
    }

    void anUploadWaitsForTheFoldersAndTheyForIt()
    {
        QVERIFY(connectAlice());
        LogRecorder log(QStringLiteral("*.debug=false"));
        // Gives the folder's run something to download, which the gate below can then hold back.
        _server->createFile(alice, QStringLiteral("/Docs/held.txt"), "held");
        Folder *folder = addFolder(AccountManager::instance()->accounts().first(), QStringLiteral("docs"), QStringLiteral("/Docs"));
        QVERIFY(folder);
        const int gate = _server->addGate("GET", QStringLiteral("/Docs/held\\.txt$"));
        _folderMan->setSyncEnabled(true);
        _folderMan->scheduleFolder(folder);
        // The upload must not be sent before the folder's run is under way, or it could go first
        // and have nothing to wait for.
        QTRY_COMPARE_WITH_TIMEOUT(_server->heldRequests(gate), 1, 20000);

        // Sync engines do not run beside each other: the upload waits for the folder's run.
        const QJsonObject arguments { { QStringLiteral("localPath"), _localDir }, { QStringLiteral("remotePath"), QStringLiteral("Uploads") },
            { QStringLiteral("pattern"), QStringLiteral(".*") }, { QStringLiteral("account"), QJsonObject { { QStringLiteral("name"), AccountManager::instance()->accounts().first()->account()->displayName() } } } };
        // Sent directly instead of through upload(), which would block until the answer, while the
        // answer cannot come before the gate is released further down.
        _client->send("V2/UPLOAD_FILES_FROM:" + QJsonDocument(QJsonObject { { QStringLiteral("id"), QStringLiteral("up") }, { QStringLiteral("arguments"), arguments } }).toJson(QJsonDocument::Compact) + '\n');
        QTRY_VERIFY_WITH_TIMEOUT(log.text().contains(QStringLiteral("waits for the folders' sync")), 20000);
        QVERIFY(!_folderMan->isSyncEnabled()); // and no folder starts while it runs

        // Another run of the folder may start once the upload is done: check the held one's result.
        QList<SyncResult::Status> folderRuns;
        // Declared after the list, so it is destroyed before it and takes the connection with it;
        // the lambda cannot write to a list that is gone.
        QObject runsContext;
        connect(folder, &Folder::syncFinished, &runsContext, [&folderRuns](const SyncResult &result) { folderRuns.append(result.status()); });
        // The handler above is connected before this, so the result of the held run cannot be
        // missed.
        _server->releaseGate(gate);
        QVERIFY(_client->waitFor(QStringLiteral("V2/UPLOAD_FILES_FROM_RESULT:"), 60000));
        // On failure the last 3000 characters of the log are printed.
        QVERIFY2(!_client->take().join(QString()).contains(QStringLiteral("error")), qPrintable(log.text().right(3000)));
        QCOMPARE(_server->content(alice, QStringLiteral("/Uploads/a.txt")), QByteArray("a.txt"));
        QVERIFY(!folderRuns.isEmpty());
        QCOMPARE(folderRuns.first(), SyncResult::Success);
        // Syncing is switched back on at some point around the answer, so this waits instead of
        // checking once.
        QTRY_VERIFY_WITH_TIMEOUT(_folderMan->isSyncEnabled(), 30000);
        // The held download completed, so the waiting upload did not abort the folder's run.
        QCOMPARE(FolderTest::readFile(folder->path() + QStringLiteral("held.txt")), QByteArray("held"));
    }
};

// The class is declared in this source file, so the code moc generates for it is included right
// after.
QTEST_MAIN(TestSocketApiUpload)
#include "testsocketapiupload.moc"
