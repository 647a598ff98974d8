// PropagateRemoteMkdir against the loopback server and a real journal.

#include "e2e/encryptfolderjob.h"
#include "e2e/propagateuploadencrypted.h"
#include "fixtures/remotejobfixture.h"
#include "server/dialect.h"

#include <QtTest>

using namespace RemoteJobTest;

namespace {

/// Gives the item the random name "RANDOM" below the parent and holds the parent's lock, or fails.
class FakeUploadEncrypted : public PropagateUploadEncrypted
{
public:
    // The list of calls belongs to the factory and is shared by pointer, which puts unlocks and
    // job creations into one sequence. The factory must therefore outlive this job; the test's own
    // shared pointer sees to that.
    FakeUploadEncrypted(FarhavenPropagator *propagator, const QString &remoteParentPath, const SyncFileItemPtr &item, QObject *parent,
        bool fail, QStringList *calls)
        : PropagateUploadEncrypted(propagator, remoteParentPath, item, parent)
        , _fail(fail)
        , _calls(calls)
    {
    }
    void start() override
    {
        // The failing path leaves token, lock flag and item untouched, so the caller has no lock
        // to release. The signal is queued, because a real job would report only after start() has
        // returned.
        if (_fail) {
            QMetaObject::invokeMethod(this, [this] { emit error(); }, Qt::QueuedConnection);
            return;
        }
        // Token and lock flag are set before finalized goes out, since the receiver reads them to
        // send the MKCOL under the lock and to know that an unlock is due.
        _folderToken = "tok-1";
        _isFolderLocked = true;
        // Built on the parent's name on the server: for MANGLED this gives MANGLED/RANDOM, which
        // is the path expected in the MKCOL and later in the journal row.
        const QString name = _remoteParentPath + QStringLiteral("/RANDOM");
        _item->_encryptedFileName = name;
        _item->_isEncrypted = true;
        // The name is captured by value, because start() and its local variable are gone by the
        // time the event loop runs this. The empty file name and the size 0 fit a folder, which
        // has no content to upload.
        QMetaObject::invokeMethod(this, [this, name] { emit finalized(QString(), name, 0); }, Qt::QueuedConnection);
    }
    // Releases the lock in two steps, as a request would: at once it is only marked as running,
    // and the lock is given up when the event loop gets to the second step. Each call leaves an
    // entry, so a folder unlocked twice would show in the list.
    void unlockFolder() override
    {
        _calls->append(QStringLiteral("unlock"));
        _isUnlockRunning = true;
        QMetaObject::invokeMethod(this, [this] {
            // The state is cleared before the signal, so a receiver of folderUnlocked already sees
            // the folder as unlocked.
            _isUnlockRunning = false;
            _isFolderLocked = false;
            _folderToken.clear();
            emit folderUnlocked(_folderId, 200);
        }, Qt::QueuedConnection);
    }

private:
    bool _fail;
    // Not owned; points at the calls list of the FakeFactory that made this job.
    QStringList *_calls;
};

// Ends as the fail flag says without contacting the server, so testEncryption can check what
// becomes of the item when the new folder could or could not be encrypted.
class FakeEncryptFolderJob : public EncryptFolderJob
{
public:
    using EncryptFolderJob::EncryptFolderJob;
    void start() override
    {
        // The text has to be in place before finished is emitted, since that is when the receiver
        // may read it.
        if (fail)
            _errorString = QStringLiteral("The folder could not be locked.");
        QMetaObject::invokeMethod(this, [this] { emit finished(fail ? Error : Success); }, Qt::QueuedConnection);
    }
    // Set by the factory after construction, as the inherited constructors have no parameter for
    // it. It must be final before start() is called.
    bool fail = false;
};

// Creates both fakes and keeps one list of what was asked of them. Since unlocks land in the same
// list, a test can compare the whole order, for example upload, unlock, encrypt. The two failure
// flags take effect when a job is created and must be set before the run.
class FakeFactory : public EncryptionJobFactory
{
public:
    PropagateUploadEncrypted *createUploadEncrypted(FarhavenPropagator *propagator, const QString &remoteParentPath, const SyncFileItemPtr &item, QObject *parent) override
    {
        // Notes the parent's path as given by the job, so an entry upload MANGLED shows that the
        // server's name was used and not the local name sec.
        calls.append(QStringLiteral("upload ") + remoteParentPath);
        return new FakeUploadEncrypted(propagator, remoteParentPath, item, parent, failSetup, &calls);
    }
    EncryptFolderJob *createEncryptFolderJob(const AccountPtr &account, SyncJournalDb *journal, const QString &path, const QByteArray &fileId, QObject *parent) override
    {
        calls.append(QStringLiteral("encrypt ") + path);
        auto *job = new FakeEncryptFolderJob(account, journal, path, fileId, parent);
        job->fail = failEncryptFolder;
        return job;
    }

    // Its address is handed to the upload fakes, so the list must stay where it is while any of
    // them lives.
    QStringList calls;
    bool failSetup = false;
    bool failEncryptFolder = false;
};

// The server's file id for a path in the textual form that journal rows hold. The node is used
// without a check, so the path must exist on the server.
QString idForm(TestServer::Server &server, const QString &path)
{
    return server.treeContext().idForm(server.find(user, path)->fileId);
}

} // namespace

// Each test sets up the server, the journal and usually the local directory, then runs one
// directory item and compares the requests, the server's tree and the journal row. A row is the
// promise that the folder was fully created, so most failure tests end by checking that there is
// none.
class TestRemoteMkdir : public QObject
{
    Q_OBJECT

private slots:
    // The row of a new directory carries the server's file id and
    // permissions, and never an ETag.
    void testCreated_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("onServer"); // "", "directory" or "file"
        // The exact requests in order, written without the common WebDAV prefix.
        QTest::addColumn<QStringList>("requests");

        QTest::newRow("new in the root") << "d" << "" << QStringList { "MKCOL /d", "PROPFIND /d" };
        QTest::newRow("new below a folder") << "p/d" << "" << QStringList { "MKCOL /p/d", "PROPFIND /p/d" };
        // The PROPFIND follows a 405 as well, since the permissions of a folder made by someone
        // else have to be read too.
        QTest::newRow("already there (405)") << "p/d" << "directory" << QStringList { "MKCOL /p/d", "PROPFIND /p/d" };
        // The file has to be deleted first: a MKCOL on an occupied path is refused with 405.
        QTest::newRow("type change") << "p/d" << "file" << QStringList { "DELETE /p/d", "MKCOL /p/d", "PROPFIND /p/d" };
    }
    void testCreated()
    {
        QFETCH(QString, path);
        QFETCH(QString, onServer);
        QFETCH(QStringList, requests);

        Fixture f;
        f.server.createDirectory(user, QStringLiteral("p"));
        f.record(QStringLiteral("p"), ItemTypeDirectory);
        if (onServer == QLatin1String("directory")) {
            f.server.createDirectory(user, path);
            // Gives the existing folder permissions chosen by the test, so that the row can be
            // checked against what this folder has on the server.
            QVERIFY(f.server.setPermissions(user, path, QStringLiteral("RD")));
        } else if (onServer == QLatin1String("file")) {
            f.server.createFile(user, path, "was a file");
        }
        QVERIFY(QDir().mkpath(f.localPath(path)));
        auto item = f.makeItem(path, onServer == QLatin1String("file") ? TREELAY_INSTRUCTION_TYPE_CHANGE : TREELAY_INSTRUCTION_NEW, ItemTypeDirectory);
        // A type change removes the file only as discovery saw it.
        item->_etag = onServer == QLatin1String("file") ? f.server.find(user, path)->etag : QByteArray("from-discovery");
        // Empties the log so that the comparison below sees the requests of the run alone.
        f.server.log().clear();
        SyncJournalFileRecord row;
        // Copies the row at the moment the item completes. Reading it after the run would show
        // what the later directory job wrote.
        f.onCompleted = [&](const SyncFileItemPtr &) { row = f.row(path); };

        const Outcome outcome = f.run({ item });
        QVERIFY(outcome.finished);
        const auto done = outcome.item(path);
        QVERIFY2(done->_status == SyncFileItem::Success, qPrintable(done->_errorString));
        QVERIFY(done->_errorString.isEmpty());

        QStringList sent;
        // The empty method matches every request. Cutting off the prefix turns the full path into
        // /p/d, the form used in the table.
        for (const auto &request : f.server.log().matching(QByteArray()))
            sent.append(QString::fromLatin1(request.method) + QLatin1Char(' ') + request.path.mid(QStringLiteral("/remote.php/dav/files/alice").size()));
        QCOMPARE(sent, requests);
        QVERIFY(f.server.find(user, path)->isDirectory);

        // The job's own row, before the directory job rewrites it with the item.
        QVERIFY(row.isDirectory());
        // The item carried an ETag, in most rows from-discovery, so one copied from the item into
        // the row would show up here. A stored ETag could make the next run take the folder for
        // already listed.
        QVERIFY(row._etag.isEmpty());
        if (onServer == QLatin1String("directory")) {
            QVERIFY(row._fileId.isEmpty()); // a 405 names no file id
            QCOMPARE(row._remotePerm, RemotePermissions::fromServerString(QStringLiteral("RD")));
        } else {
            // The id cannot come from the test's set-up, because the folder did not exist before
            // the run; it has to be the one the server assigned.
            QCOMPARE(QString::fromLatin1(row._fileId), idForm(f.server, path));
            QCOMPARE(row._remotePerm, RemotePermissions::fromServerString(QString::fromLatin1(TestServer::Dialect::directoryPermissions)));
        }
    }

    // A type change whose DELETE fails: the file is still there, and a MKCOL
    // meeting it would answer 405, read as a folder that already exists.
    // A file written on the server after discovery (DELETE 412) stays, and
    // the next run sees it.
    void testTypeChangeDeleteOutcome_data()
    {
        // When not 0, the server answers the DELETE with this status instead of handling it.
        QTest::addColumn<int>("deleteStatus"); // 0: no fault
        QTest::addColumn<bool>("changedSinceDiscovery");
        QTest::addColumn<bool>("created");
        QTest::addColumn<QStringList>("requests");

        QTest::newRow("refused") << 503 << false << false << QStringList { "DELETE /d" };
        QTest::newRow("locked") << 423 << false << false << QStringList { "DELETE /d" };
        // The one failed DELETE after which the job goes on: with the file gone the path is free,
        // which is all the type change needed.
        QTest::newRow("already gone") << 404 << false << true << QStringList { "DELETE /d", "MKCOL /d", "PROPFIND /d" };
        QTest::newRow("changed on the server since discovery") << 0 << true << false << QStringList { "DELETE /d" };
    }
    void testTypeChangeDeleteOutcome()
    {
        QFETCH(int, deleteStatus);
        QFETCH(bool, changedSinceDiscovery);
        QFETCH(bool, created);
        QFETCH(QStringList, requests);

        Fixture f;
        const QString path = QStringLiteral("d");
        // The 404 row starts with no file, so the answer agrees with the server's real state. With
        // a file left there, the MKCOL that follows would meet it and get 405.
        if (deleteStatus != 404)
            f.server.createFile(user, path, "was a file");
        if (deleteStatus)
            f.server.addFault(Fault::respond("DELETE", QStringLiteral("/d$"), deleteStatus));
        QVERIFY(QDir().mkpath(f.localPath(path)));
        // Built before the second write below, so that the item keeps the older ETag and the
        // DELETE fails its precondition.
        const SyncFileItemPtr item = f.makeItem(path, TREELAY_INSTRUCTION_TYPE_CHANGE, ItemTypeDirectory);
        if (changedSinceDiscovery)
            f.server.createFile(user, path, "written by another client");
        f.server.log().clear();

        const Outcome outcome = f.run({ item });
        QVERIFY(outcome.finished);
        QStringList sent;
        for (const auto &request : f.server.log().matching(QByteArray()))
            sent.append(QString::fromLatin1(request.method) + QLatin1Char(' ') + request.path.mid(QStringLiteral("/remote.php/dav/files/alice").size()));
        QCOMPARE(sent, requests);
        QCOMPARE(outcome.item(path)->_status == SyncFileItem::Success, created);
        QCOMPARE(f.row(path).isValid(), created);
        // In each row something stands at the path afterwards, either the file that was kept or
        // the new folder, so the node can be read without a check.
        QCOMPARE(f.server.find(user, path)->isDirectory, created);
        // Status and type alone would not show whether the other client's version survived; the
        // content does.
        if (changedSinceDiscovery)
            QCOMPARE(f.server.content(user, path), QByteArray("written by another client"));
    }

    // A file the run did not know of stands where the folder goes: the MKCOL's
    // 405 is no folder that already exists. No row hides the file, and the
    // parent is listed again in the next run.
    void fileInThePlaceOfTheNewFolder()
    {
        Fixture f;
        f.server.createDirectory(user, QStringLiteral("p"));
        f.record(QStringLiteral("p"), ItemTypeDirectory);
        // Written to the server without a journal row, which makes it a file the run has not heard
        // of.
        f.server.createFile(user, QStringLiteral("p/d"), "the server's file");
        QVERIFY(QDir().mkpath(f.localPath(QStringLiteral("p/d"))));

        const Outcome outcome = f.run({ f.makeItem(QStringLiteral("p/d"), TREELAY_INSTRUCTION_NEW, ItemTypeDirectory) });
        QVERIFY(outcome.finished);
        // The same 405 ends as Success in testCreated, where a directory stands at the path. Here
        // it is a soft error, and another sync is asked for.
        QCOMPARE(outcome.item(QStringLiteral("p/d"))->_status, SyncFileItem::SoftError);
        QCOMPARE(outcome.item(QStringLiteral("p/d"))->_httpErrorCode, 405);
        // A row saying directory would contradict the server, where the name belongs to a file.
        QVERIFY(!f.row(QStringLiteral("p/d")).isValid());
        QCOMPARE(f.row(QStringLiteral("p"))._etag, QByteArray("_invalid_"));
        QVERIFY(outcome.resyncNeeded);
        QCOMPARE(f.server.content(user, QStringLiteral("p/d")), QByteArray("the server's file"));
    }

    // Every failure leaves no row, so that the next run finds the directory again.
    void testFailures_data()
    {
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error"); // empty: the job's own error text
        QTest::addColumn<bool>("resync");

        const QString dir = QStringLiteral("/d$");
        // Only 201 says that the folder was created, so 200 and 204 are failures although HTTP
        // counts both as success.
        QTest::newRow("200") << Fault::respond("MKCOL", dir, 200) << int(SyncFileItem::NormalError)
                             << "Wrong HTTP code returned by server. Expected 201, but received \"200 OK\"." << false;
        QTest::newRow("204") << Fault::respond("MKCOL", dir, 204) << int(SyncFileItem::NormalError)
                             << "Wrong HTTP code returned by server. Expected 201, but received \"204 No Content\"." << false;
        // Adds rows to this same table, so it relies on the four columns above being declared
        // first and in this order.
        addSharedFailureRows("MKCOL", dir);
        // Here the MKCOL went through and the folder exists on the server. The item fails all the
        // same, because a row without the permissions would be incomplete; the next attempt can go
        // on from the 405.
        QTest::newRow("permissions unreadable") << Fault::respond("PROPFIND", dir, 500) << int(SyncFileItem::NormalError)
                                                << "Could not read the permissions of the new folder." << false;
    }
    void testFailures()
    {
        QFETCH(Fault, fault);
        QFETCH(int, status);
        QFETCH(QString, error);
        QFETCH(bool, resync);

        Fixture f;
        f.server.addFault(fault);
        QVERIFY(QDir().mkpath(f.localPath(QStringLiteral("d"))));

        const Outcome outcome = f.run({ f.makeItem(QStringLiteral("d"), TREELAY_INSTRUCTION_NEW, ItemTypeDirectory) });
        verifyFailure(outcome, QStringLiteral("d"), status, error, resync);
        // Checked for the PROPFIND row too, where the folder is on the server but must not appear
        // in the journal.
        QVERIFY(!f.row(QStringLiteral("d")).isValid());
    }

    // A parent the server lost while the journal still lists it (409): its
    // rows and those above are marked, so that the next run lists them again
    // instead of trusting the journal and failing the same way forever.
    void parentGoneOnServer()
    {
        Fixture f;
        f.server.createDirectory(user, QStringLiteral("p/q"));
        f.record(QStringLiteral("p"), ItemTypeDirectory);
        f.record(QStringLiteral("p/q"), ItemTypeDirectory);
        // Takes p/q away along with p, while both journal rows stay. The journal now describes a
        // parent that the server no longer has.
        QVERIFY(f.server.removeItem(user, QStringLiteral("p")));
        QVERIFY(QDir().mkpath(f.localPath(QStringLiteral("p/q/d"))));

        const Outcome outcome = f.run({ f.makeItem(QStringLiteral("p/q/d"), TREELAY_INSTRUCTION_NEW, ItemTypeDirectory) });
        QVERIFY(outcome.finished);
        // WebDAV answers 409 to a MKCOL whose parent collection does not exist.
        QCOMPARE(outcome.item(QStringLiteral("p/q/d"))->_httpErrorCode, 409);
        QVERIFY(!f.row(QStringLiteral("p/q/d")).isValid());
        QCOMPARE(f.row(QStringLiteral("p/q"))._etag, QByteArray("_invalid_"));
        // The grandparent is marked as well as the direct parent, since both are missing on the
        // server.
        QCOMPARE(f.row(QStringLiteral("p"))._etag, QByteArray("_invalid_"));
    }

    // Inside an encrypted folder the directory gets a random name, the parent
    // is unlocked before the MKCOL is judged, and the new folder is encrypted.
    // No plain name ever goes into an encrypted folder, and a failed
    // encryption step fails the item instead of recording a plain folder as encrypted.
    void testEncryption_data()
    {
        // Decides two things in the test: how sec is recorded in the journal, and whether the item
        // itself is flagged as encrypted, which is done only below a plain parent.
        QTest::addColumn<bool>("encryptedParent");
        QTest::addColumn<bool>("serverOffersEncryption");
        QTest::addColumn<bool>("failSetup");
        QTest::addColumn<bool>("failEncryptFolder");
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<QString>("mkcol"); // empty: none sent
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");

        // The full course below an encrypted parent. The parent is unlocked before the new folder
        // is encrypted, so the two steps do not overlap.
        const QStringList lockedCalls { "upload MANGLED", "unlock", "encrypt MANGLED/RANDOM" };
        QTest::newRow("random name") << true << true << false << false << Fault() << lockedCalls << "/MANGLED/RANDOM"
                                     << int(SyncFileItem::Success) << QString();
        // The refused MKCOL still leads to the unlock, or the parent would stay locked after the
        // failure. The encrypt entry is absent because there is no new folder to encrypt.
        QTest::newRow("random name, MKCOL locked") << true << true << false << false
                                                   << Fault::davError("MKCOL", "RANDOM$", 423, QStringLiteral("Sabre\\DAV\\Exception\\Locked"), QStringLiteral("locked"))
                                                   << QStringList { "upload MANGLED", "unlock" } << "/MANGLED/RANDOM" << int(SyncFileItem::FileLocked)
                                                   << "locked";
        QTest::newRow("server offers no encryption") << true << false << false << false << Fault() << QStringList() << QString()
                                                     << int(SyncFileItem::NormalError)
                                                     << "The folder lies inside an end-to-end encrypted folder, but the server does not offer end-to-end encryption.";
        // No unlock is expected, because the set-up failed before a lock was taken, and no MKCOL,
        // because there is no random name to send.
        QTest::newRow("set-up fails") << true << true << true << false << Fault() << QStringList { "upload MANGLED" } << QString()
                                      << int(SyncFileItem::NormalError) << "Error setting up encryption.";
        // The folder is already on the server when this step fails. The item takes the encryption
        // job's text and gets no row, so it is not remembered as encrypted.
        QTest::newRow("encrypting the new folder fails") << true << true << false << true << Fault() << lockedCalls << "/MANGLED/RANDOM"
                                                         << int(SyncFileItem::NormalError) << "The folder could not be locked.";
        // Below a plain parent there is neither a random name nor a lock: the folder is created
        // under its own name and encrypted afterwards.
        QTest::newRow("plain parent, item flagged encrypted") << false << true << false << false << Fault() << QStringList { "encrypt sec/d" }
                                                              << "/sec/d" << int(SyncFileItem::Success) << QString();
        QTest::newRow("plain parent, encrypting fails") << false << true << false << true << Fault() << QStringList { "encrypt sec/d" }
                                                        << "/sec/d" << int(SyncFileItem::NormalError) << "The folder could not be locked.";
    }
    void testEncryption()
    {
        QFETCH(bool, encryptedParent);
        QFETCH(bool, serverOffersEncryption);
        QFETCH(bool, failSetup);
        QFETCH(bool, failEncryptFolder);
        QFETCH(Fault, fault);
        QFETCH(QStringList, calls);
        QFETCH(QString, mkcol);
        QFETCH(int, status);
        QFETCH(QString, error);

        Fixture f;
        auto factory = std::make_shared<FakeFactory>();
        factory->failSetup = failSetup;
        factory->failEncryptFolder = failEncryptFolder;
        f.factory = factory;
        if (serverOffersEncryption)
            f.enableEncryption();
        f.server.createDirectory(user, QStringLiteral("MANGLED"));
        // The plain folder exists on the server even when the parent is recorded as MANGLED. A
        // MKCOL wrongly sent to /sec/d would then succeed and be caught by the checks, instead of
        // failing for want of a parent.
        f.server.createDirectory(user, QStringLiteral("sec"));
        if (encryptedParent)
            f.recordEncryptedFolder(QStringLiteral("sec"), "MANGLED");
        else
            f.record(QStringLiteral("sec"), ItemTypeDirectory);
        f.server.addFault(fault);
        QVERIFY(QDir().mkpath(f.localPath(QStringLiteral("sec/d"))));
        auto item = f.makeItem(QStringLiteral("sec/d"), TREELAY_INSTRUCTION_NEW, ItemTypeDirectory);
        // Below an encrypted parent the flag starts out false, and the upload fake sets it
        // together with the random name.
        item->_isEncrypted = !encryptedParent;

        const Outcome outcome = f.run({ item });
        QVERIFY(outcome.finished);
        QCOMPARE(factory->calls, calls);
        const auto mkcols = f.requests("MKCOL");
        QCOMPARE(mkcols.size(), mkcol.isEmpty() ? 0 : 1);
        if (!mkcol.isEmpty()) {
            QCOMPARE(mkcols[0].path, QStringLiteral("/remote.php/dav/files/alice") + mkcol);
            // The token of the parent's lock must go with the request. Below a plain parent
            // nothing is locked, and the missing header reads as an empty value.
            QCOMPARE(mkcols[0].headers.value("e2e-token"), encryptedParent ? QByteArray("tok-1") : QByteArray());
        }
        // With an encrypted parent the plain name must not exist on the server, whatever the
        // outcome of the row.
        QVERIFY(!f.server.find(user, QStringLiteral("sec/d")) || !encryptedParent);

        const auto done = outcome.item(QStringLiteral("sec/d"));
        QCOMPARE(int(done->_status), status);
        // The word locked in the table only asks for some error text; the exact wording is left
        // open. The other rows compare the text in full.
        if (error == QLatin1String("locked"))
            QVERIFY(!done->_errorString.isEmpty());
        else
            QCOMPARE(done->_errorString, error);
        // One entry with the value 0: the item completed once, and at that moment no job was still
        // counted as active. A job left in the count could hold up the rest of the run.
        QCOMPARE(outcome.activeJobsAtCompletion, QVector<int> { 0 });

        const SyncJournalFileRecord row = f.row(QStringLiteral("sec/d"));
        QCOMPARE(row.isValid(), status == int(SyncFileItem::Success));
        if (row.isValid()) {
            QVERIFY(row._isE2eEncrypted);
            // The row keeps the whole server path of the folder, not just its last part. A folder
            // encrypted under its own name has no second name to keep.
            QCOMPARE(row._e2eMangledName, encryptedParent ? QByteArray("MANGLED/RANDOM") : QByteArray());
        }
    }

    // An account without keys cannot write the new folder's metadata: the
    // folder fails with the job's text, is not recorded, and its lock is released.
    void testEncryptionWithoutKeys()
    {
        Fixture f;
        // Encryption is offered, but no keys are set up and no fake factory is installed, so the
        // real encryption job runs until it needs them.
        f.enableEncryption();
        QVERIFY(QDir().mkpath(f.localPath(QStringLiteral("d"))));
        auto item = f.makeItem(QStringLiteral("d"), TREELAY_INSTRUCTION_NEW, ItemTypeDirectory);
        item->_isEncrypted = true;

        const Outcome outcome = f.run({ item });
        QVERIFY(outcome.finished);
        QCOMPARE(outcome.item(QStringLiteral("d"))->_status, SyncFileItem::NormalError);
        QCOMPARE(outcome.item(QStringLiteral("d"))->_errorString,
            QStringLiteral("Could not generate the metadata for encryption, Unlocking the folder.\nThis can be an issue with your OpenSSL libraries."));
        QVERIFY(!f.row(QStringLiteral("d")).isValid());
        const TestServer::FileNode *node = f.server.find(user, QStringLiteral("d"));
        // The MKCOL succeeded, so the folder is there although the item failed. The check also
        // guards the use of the node below.
        QVERIFY(node);
        QVERIFY(!f.server.e2ee().isLocked(node->fileId));
        // The lock state alone would also be clear if no lock had ever been taken; the one DELETE
        // on the lock path shows that it was released.
        QCOMPARE(f.server.requests("DELETE", QStringLiteral("/lock/")).size(), 1);
    }

    // With an unreadable journal the job cannot tell whether the parent is encrypted. It has to
    // stop before the MKCOL, as going on could put a plain name into an encrypted folder.
    void testParentRowUnreadable()
    {
        Fixture f;
        f.breakJournal();
        const Outcome outcome = f.run({ f.makeItem(QStringLiteral("d"), TREELAY_INSTRUCTION_NEW, ItemTypeDirectory) });
        QVERIFY(outcome.finished);
        QCOMPARE(outcome.item(QStringLiteral("d"))->_status, SyncFileItem::NormalError);
        QCOMPARE(outcome.item(QStringLiteral("d"))->_errorString, QStringLiteral("Could not read the parent folder's entry from the sync journal."));
        // The early exit must leave no job counted as active when the item completes, just like
        // the longer paths in testEncryption.
        QCOMPARE(outcome.activeJobsAtCompletion, QVector<int> { 0 });
        QVERIFY(f.requests("MKCOL").isEmpty());
    }

    // An abort cuts the request off: the item ends softly and the journal stays as it was.
    void testAbortWhileInFlight()
    {
        Fixture f;
        QVERIFY(QDir().mkpath(f.localPath(QStringLiteral("d"))));
        auto item = f.makeItem(QStringLiteral("d"), TREELAY_INSTRUCTION_NEW, ItemTypeDirectory);
        // Has to be set before the run, so that the abort meets the MKCOL under way.
        f.abortWhenHeld = "MKCOL";

        const Outcome outcome = f.run({ item });
        QVERIFY(outcome.finished);
        QVERIFY(!outcome.success);
        QCOMPARE(outcome.item(QStringLiteral("d"))->_status, SyncFileItem::SoftError);
        // The job did not learn whether the server made the folder, so nothing is recorded and the
        // next run can try again.
        QVERIFY(!f.row(QStringLiteral("d")).isValid());
    }
};

QTEST_GUILESS_MAIN(TestRemoteMkdir)
#include "testremotemkdir.moc"
