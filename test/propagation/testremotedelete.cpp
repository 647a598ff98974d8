// PropagateRemoteDelete against the loopback server and a real journal.

#include "e2e/abstractpropagateremotedeleteencrypted.h"
#include "fixtures/remotejobfixture.h"

#include <QtTest>

using namespace RemoteJobTest;

namespace {

/// An encrypted delete that ends as told, with the first error recorded.
class FakeDeleteEncrypted : public AbstractPropagateRemoteDeleteEncrypted
{
public:
    // The outcome is fixed when the job is created. A failure may come with NoError, which stands
    // for one that has a text but no network error.
    FakeDeleteEncrypted(FarhavenPropagator *propagator, const SyncFileItemPtr &item, QObject *parent, bool succeed,
        QNetworkReply::NetworkError error)
        : AbstractPropagateRemoteDeleteEncrypted(propagator, item, parent)
        , _succeed(succeed)
        , _error(error)
    {
    }
    void start() override
    {
        // Two texts are stored so that testEncrypted can tell which one reaches the item: it
        // expects the first, and the later one must not replace it.
        if (!_succeed) {
            storeFirstError(_error);
            storeFirstErrorString(QStringLiteral("metadata could not be updated"));
            storeFirstErrorString(QStringLiteral("a later error"));
        }
        // The signal is queued, so it arrives from the event loop after start() has returned, as
        // the answer of a real request would. With this as context, the call is dropped if the job
        // is destroyed first.
        QMetaObject::invokeMethod(this, [this] { emit finished(_succeed); }, Qt::QueuedConnection);
    }
    // The base class asks for this handler. The fake requests no metadata, so there is nothing to
    // handle.
    void slotFolderEncryptedMetadataReceived(const QJsonDocument &, int) override { }

private:
    bool _succeed;
    QNetworkReply::NetworkError _error;
};

// Hands out FakeDeleteEncrypted jobs and notes which of the two creators was asked, and for which
// path. The outcome fields are read at creation, so a test has to set them before the run starts.
class FakeFactory : public EncryptionJobFactory
{
public:
    AbstractPropagateRemoteDeleteEncrypted *createRemoteDeleteEncrypted(FarhavenPropagator *propagator, const SyncFileItemPtr &item, QObject *parent) override
    {
        calls.append(QStringLiteral("delete ") + item->_file);
        return new FakeDeleteEncrypted(propagator, item, parent, succeed, error);
    }
    // The word root in the entry is what separates this route from the one above; both return the
    // same kind of fake, so the job's later behaviour would not show which was chosen.
    AbstractPropagateRemoteDeleteEncrypted *createRemoteDeleteEncryptedRootFolder(FarhavenPropagator *propagator, const SyncFileItemPtr &item, QObject *parent) override
    {
        calls.append(QStringLiteral("delete root ") + item->_file);
        return new FakeDeleteEncrypted(propagator, item, parent, succeed, error);
    }

    QStringList calls;
    bool succeed = true;
    // Has an effect only when succeed is false, since a succeeding fake stores no error.
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
};

} // namespace

// Each test seeds the server and the journal separately, builds the item, and runs it through the
// fixture. It then compares what can disagree after a delete: the item's status, the requests
// sent, the server's tree and the journal rows. The order of seeding matters, because the item
// keeps the ETag it had when it was built.
class TestRemoteDelete : public QObject
{
    Q_OBJECT

private slots:
    // A file and a tree: one DELETE that carries the ETag discovery saw, and
    // the rows at and below the path go; a 404 counts as deleted.
    void testDeleted_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("onServer");

        QTest::newRow("file") << "dir/a.txt" << true;
        QTest::newRow("tree") << "dir" << true;
        QTest::newRow("already gone") << "dir/a.txt" << false;
    }
    void testDeleted()
    {
        QFETCH(QString, path);
        QFETCH(bool, onServer);

        Fixture f;
        f.server.createFile(user, QStringLiteral("dir/a.txt"), "aaa");
        f.server.createFile(user, QStringLiteral("dir/sub/b.txt"), "bbb");
        f.server.createFile(user, QStringLiteral("other.txt"), "ooo");
        for (const QString &p : { QStringLiteral("dir"), QStringLiteral("dir/sub") })
            f.record(p, ItemTypeDirectory);
        // other.txt lies outside both tested paths; its row must survive, which shows that the
        // journal clean-up is limited to the deleted path.
        for (const QString &p : { QStringLiteral("dir/a.txt"), QStringLiteral("dir/sub/b.txt"), QStringLiteral("other.txt") })
            f.record(p, ItemTypeFile);
        const bool isDir = path == QLatin1String("dir");
        auto item = f.makeItem(path, TREELAY_INSTRUCTION_REMOVE, isDir ? ItemTypeDirectory : ItemTypeFile);
        // Taken before the run, so the header is compared with what the item held at the start and
        // not with anything the run may have stored in it.
        const QByteArray etag = item->_etag;
        if (!onServer)
            QVERIFY(f.server.removeItem(user, path));

        const Outcome outcome = f.run({ item });
        QVERIFY(outcome.finished);
        QCOMPARE(outcome.item(path)->_status, SyncFileItem::Success);
        QVERIFY(outcome.item(path)->_errorString.isEmpty());
        // A 404 keeps its code on the item although the status is Success and the error text stays
        // empty.
        QCOMPARE(int(outcome.item(path)->_httpErrorCode), onServer ? 204 : 404);

        const auto deletes = f.requests("DELETE");
        // A tree takes one request for its top folder and not one for each entry below it.
        QCOMPARE(deletes.size(), 1);
        QVERIFY(deletes[0].path.endsWith(QLatin1Char('/') + path));
        // The item holds the ETag bare, while HTTP wants an entity tag in double quotes, so abc
        // has to be sent as "abc".
        QCOMPARE(deletes[0].headers.value("If-Match"), '"' + etag + '"');
        QVERIFY(!f.server.find(user, path));

        QVERIFY(!f.row(path).isValid());
        // For the file dir/a.txt, its sibling tree and its parent keep their rows. For dir both
        // rows go, so the expectation is the reverse of isDir.
        QCOMPARE(f.row(QStringLiteral("dir/sub/b.txt")).isValid(), !isDir);
        QCOMPARE(f.row(QStringLiteral("dir")).isValid(), !isDir);
        QVERIFY(f.row(QStringLiteral("other.txt")).isValid());
    }

    // Every failure leaves the journal as it was, so the next run sees the item again.
    void testFailures_data()
    {
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error"); // empty: the job's own error text
        QTest::addColumn<bool>("resync");

        // The fault takes a regular expression: the escaped dot is a literal one, and the dollar
        // sign ties the match to the end of the path.
        const QString file = QStringLiteral("a\\.txt$");
        // 200 is a success in HTTP terms, yet the job accepts 204 as proof of deletion and treats
        // this answer as an error.
        QTest::newRow("200") << Fault::respond("DELETE", file, 200) << int(SyncFileItem::NormalError)
                             << "Wrong HTTP code returned by server. Expected 204, but received \"200 OK\"." << false;
        // The helper appends rows to the table being built, so the four columns have to be
        // declared before it, in the order and with the types its rows use.
        addSharedFailureRows("DELETE", file);
    }
    void testFailures()
    {
        QFETCH(Fault, fault);
        QFETCH(int, status);
        QFETCH(QString, error);
        QFETCH(bool, resync);

        Fixture f;
        f.server.createFile(user, QStringLiteral("a.txt"), "aaa");
        f.record(QStringLiteral("a.txt"), ItemTypeFile);
        f.server.addFault(fault);

        const Outcome outcome = f.run({ f.makeItem(QStringLiteral("a.txt"), TREELAY_INSTRUCTION_REMOVE, ItemTypeFile) });
        verifyFailure(outcome, QStringLiteral("a.txt"), status, error, resync);
        // Dropping the row after a failed delete would make the journal claim that the file is
        // gone while the server still has it.
        QVERIFY(f.row(QStringLiteral("a.txt")).isValid());
    }

    // A file or a folder changed on the server since discovery is not deleted
    // unseen: the If-Match fails, and another sync picks up the change, for
    // which the folder is listed again whatever ETag its row holds.
    void testChangedOnServerSinceDiscovery_data()
    {
        QTest::addColumn<QString>("path");
        // Differs from path in the folder rows. The change lies two levels down, and the delete of
        // dir must still fail, so the folder's ETag on the server has to reflect changes anywhere
        // below it.
        QTest::addColumn<QString>("changed");

        QTest::newRow("file") << "dir/a.txt" << "dir/a.txt";
        QTest::newRow("folder, a file below changed") << "dir" << "dir/sub/b.txt";
        QTest::newRow("folder, a file below added") << "dir" << "dir/sub/new.txt";
    }
    void testChangedOnServerSinceDiscovery()
    {
        QFETCH(QString, path);
        QFETCH(QString, changed);

        Fixture f;
        f.server.createFile(user, QStringLiteral("dir/a.txt"), "aaa");
        f.server.createFile(user, QStringLiteral("dir/sub/b.txt"), "bbb");
        f.record(QStringLiteral("dir"), ItemTypeDirectory);
        f.record(QStringLiteral("dir/a.txt"), ItemTypeFile);
        auto item = f.makeItem(path, TREELAY_INSTRUCTION_REMOVE, path == QLatin1String("dir") ? ItemTypeDirectory : ItemTypeFile);
        // Has to follow makeItem: the item keeps the ETag from before this write. The other way
        // round, the If-Match would hold and the edited file would be deleted.
        f.server.createFile(user, changed, "edited on another device");

        const Outcome outcome = f.run({ item });
        QVERIFY(outcome.finished);
        QCOMPARE(outcome.item(path)->_status, SyncFileItem::SoftError);
        QCOMPARE(int(outcome.item(path)->_httpErrorCode), 412);
        QVERIFY(outcome.resyncNeeded);
        QCOMPARE(f.server.content(user, changed), QByteArray("edited on another device"));
        QVERIFY(f.row(path).isValid());
        // The same row is checked in all cases. It is the parent's when a file was to be deleted,
        // and the item's own when the folder was.
        QCOMPARE(f.row(QStringLiteral("dir"))._etag, QByteArray("_invalid_"));
    }

    // Without a known ETag the delete goes unconditionally, as before.
    void testWithoutEtag_data()
    {
        QTest::addColumn<QByteArray>("etag");
        QTest::newRow("none") << QByteArray();
        // The placeholder is not empty, so a mere test for emptiness would send it. As an If-Match
        // value it would match no version, and the server would refuse the delete.
        QTest::newRow("placeholder") << QByteArray("empty_etag");
    }
    void testWithoutEtag()
    {
        QFETCH(QByteArray, etag);
        Fixture f;
        f.server.createFile(user, QStringLiteral("a.txt"), "aaa");
        f.record(QStringLiteral("a.txt"), ItemTypeFile);
        auto item = f.makeItem(QStringLiteral("a.txt"), TREELAY_INSTRUCTION_REMOVE, ItemTypeFile);
        // Replaces the ETag that makeItem gave the item.
        item->_etag = etag;

        const Outcome outcome = f.run({ item });
        QVERIFY(outcome.finished);
        QCOMPARE(outcome.item(QStringLiteral("a.txt"))->_status, SyncFileItem::Success);
        // A null value means that the header is absent and not just empty. Since value(0) yields a
        // default entry when no request was logged, the check on the server's tree below is what
        // shows that the DELETE went out.
        QVERIFY(f.requests("DELETE").value(0).headers.value("If-Match").isNull());
        QVERIFY(!f.server.find(user, QStringLiteral("a.txt")));
    }

    // Deleted on the server but the rows cannot be removed: reported, never a success.
    void testJournalUnwritable()
    {
        Fixture f;
        f.server.createFile(user, QStringLiteral("a.txt"), "aaa");
        f.record(QStringLiteral("a.txt"), ItemTypeFile);
        auto item = f.makeItem(QStringLiteral("a.txt"), TREELAY_INSTRUCTION_REMOVE, ItemTypeFile);
        // Broken only after the row is written, so that the seeding succeeds and the failure comes
        // during the run.
        f.breakJournal();

        const Outcome outcome = f.run({ item });
        QVERIFY(outcome.finished);
        QCOMPARE(outcome.item(QStringLiteral("a.txt"))->_status, SyncFileItem::FatalError);
        QCOMPARE(outcome.item(QStringLiteral("a.txt"))->_errorString, QStringLiteral("Error writing metadata to the database"));
        // The server's side is already done and is not rolled back; the fatal status is what tells
        // the user that the two sides no longer agree.
        QVERIFY(!f.server.find(user, QStringLiteral("a.txt")));
    }

    // Items of encrypted folders go to the encrypted deletes; this job sends nothing.
    void testEncrypted_data()
    {
        QTest::addColumn<bool>("encryptedName");
        QTest::addColumn<bool>("succeed");
        QTest::addColumn<int>("networkError");
        QTest::addColumn<QString>("call");
        QTest::addColumn<int>("status");

        QTest::newRow("item with an encrypted name") << true << true << int(QNetworkReply::NoError) << "delete enc/x" << int(SyncFileItem::Success);
        QTest::newRow("encrypted root folder") << false << true << int(QNetworkReply::NoError) << "delete root enc/x" << int(SyncFileItem::Success);
        QTest::newRow("failure with a text") << true << false << int(QNetworkReply::NoError) << "delete enc/x" << int(SyncFileItem::NormalError);
        // A plain delete counts a 404 as done, see testDeleted. Reported by the encrypted helper
        // it stays a failure, because it need not concern the file itself.
        QTest::newRow("failure, 404 recorded") << true << false << int(QNetworkReply::ContentNotFoundError) << "delete enc/x" << int(SyncFileItem::NormalError);
        // Same failure and same text as above, but the kind of network error raises the status
        // from NormalError to FatalError.
        QTest::newRow("failure, connection refused") << false << false << int(QNetworkReply::ConnectionRefusedError) << "delete root enc/x" << int(SyncFileItem::FatalError);
    }
    void testEncrypted()
    {
        QFETCH(bool, encryptedName);
        QFETCH(bool, succeed);
        QFETCH(int, networkError);
        QFETCH(QString, call);
        QFETCH(int, status);

        Fixture f;
        // The test keeps its own share of the factory so that the recorded calls can be read after
        // the run.
        auto factory = std::make_shared<FakeFactory>();
        factory->succeed = succeed;
        factory->error = QNetworkReply::NetworkError(networkError);
        f.factory = factory;
        auto item = f.makeItem(QStringLiteral("enc/x"), TREELAY_INSTRUCTION_REMOVE, encryptedName ? ItemTypeFile : ItemTypeDirectory);
        // The two marks lead to different creators: an encrypted file name means an item inside an
        // encrypted folder, the flag without such a name means the encrypted root folder itself.
        if (encryptedName)
            item->_encryptedFileName = QStringLiteral("ENC/7f3a");
        else
            item->_isEncrypted = true;

        const Outcome outcome = f.run({ item });
        QVERIFY(outcome.finished);
        QCOMPARE(factory->calls, QStringList { call });
        // The fake sends nothing, so a DELETE in the log could only come from the job under test.
        QVERIFY(f.requests("DELETE").isEmpty());
        QCOMPARE(int(outcome.item(QStringLiteral("enc/x"))->_status), status);
        QCOMPARE(outcome.item(QStringLiteral("enc/x"))->_errorString, succeed ? QString() : QStringLiteral("metadata could not be updated"));
    }

    // The default helper for an item whose encrypted folder is not on the
    // server: the listing fails, nothing is locked or deleted, the item fails.
    void testEncryptedFolderMissing()
    {
        Fixture f;
        auto item = f.makeItem(QStringLiteral("enc/x"), TREELAY_INSTRUCTION_REMOVE, ItemTypeFile);
        // No factory is set here, and no folder ENC is put on the server, so the helper's first
        // look at the folder has to fail.
        item->_encryptedFileName = QStringLiteral("ENC/7f3a");

        const Outcome outcome = f.run({ item });
        QVERIFY(outcome.finished);
        QCOMPARE(outcome.item(QStringLiteral("enc/x"))->_status, SyncFileItem::NormalError);
        QVERIFY(!outcome.item(QStringLiteral("enc/x"))->_errorString.isEmpty());
        QVERIFY(f.requests("DELETE").isEmpty());
        QVERIFY(f.requests("POST").isEmpty());
    }

    // An abort cuts the request off: the item ends softly and the journal stays as it was.
    void testAbortWhileInFlight()
    {
        Fixture f;
        f.server.createFile(user, QStringLiteral("a.txt"), "aaa");
        f.record(QStringLiteral("a.txt"), ItemTypeFile);
        auto item = f.makeItem(QStringLiteral("a.txt"), TREELAY_INSTRUCTION_REMOVE, ItemTypeFile);
        // Has to be set before the run; it names the request method at which the fixture aborts.
        f.abortWhenHeld = "DELETE";

        const Outcome outcome = f.run({ item });
        QVERIFY(outcome.finished);
        // The run still ends in an orderly way, so finished is true while success is false.
        QVERIFY(!outcome.success);
        QCOMPARE(outcome.item(QStringLiteral("a.txt"))->_status, SyncFileItem::SoftError);
        QVERIFY(f.row(QStringLiteral("a.txt")).isValid());
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The moc output is included
// below because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestRemoteDelete)
#include "testremotedelete.moc"
