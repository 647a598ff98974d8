// Uploads of single files (one PUT, legacy chunks, asynchronous completion)
// through the propagator, against the loopback server and a real journal.

#include "config/filesystem.h"
#include "e2e/propagateuploadencrypted.h"
#include "fixtures/uploadfixture.h"
#include "network/datetimeprovider.h"
#include "propagation/propagateuploadfilecommon.h"
#include "propagation/putfilejob.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QJsonObject>
#include <QtTest>

#include <algorithm>

using namespace UploadTest;

namespace {

// Reports one fixed moment as the current time, so a test can set a file's age to the millisecond
// instead of depending on how fast the machine runs. minimumAge() installs it through the
// propagator's prepare hook.
class FixedClock : public DateTimeProvider
{
public:
    explicit FixedClock(const QDateTime &now)
        : _now(now)
    {
    }
    QDateTime currentDateTime() const override { return _now; }

private:
    // Set once in the constructor and never changed, so two reads during one run see the same
    // time.
    QDateTime _now;
};

// Builds the smallest job-status answer, an object with just a status field. The tests use it for
// steps that are still pending; a failing step needs more fields and is written out in
// asynchronousFailure().
QJsonObject pollDoc(const QString &status)
{
    return QJsonObject { { QStringLiteral("status"), status } };
}

/// Writes the reversed bytes as the "encrypted" copy, names it RANDOM below the parent and holds the parent's lock.
class FakeUploadEncrypted : public PropagateUploadEncrypted
{
public:
    // Everything after parent steers the fake: where the copy goes, whether it is written, whether
    // setup fails, and which status the unlock reports. The calls list belongs to the caller and
    // has to outlive this job, because unlockFolder() appends to it.
    FakeUploadEncrypted(FarhavenPropagator *propagator, const QString &remoteParentPath, const SyncFileItemPtr &item, QObject *parent,
        const QString &copyPath, bool writeCopy, bool fail, int unlockStatus, QStringList *calls)
        : PropagateUploadEncrypted(propagator, remoteParentPath, item, parent)
        , _copyPath(copyPath)
        , _writeCopy(writeCopy)
        , _fail(fail)
        , _unlockStatus(unlockStatus)
        , _calls(calls)
    {
    }
    // Both outcomes, error() and finalized(), are emitted through a queued call, so the listener
    // hears of them from the event loop after start() has returned. Using this as the context
    // drops the call if the job is destroyed first.
    void start() override
    {
        // A failed setup leaves before the token, the lock flag and the folder id are set, so the
        // job never claims to hold a lock in that case.
        if (_fail) {
            QMetaObject::invokeMethod(this, [this] { emit error(); }, Qt::QueuedConnection);
            return;
        }
        QFile source(_propagator->fullLocalPath(_item->_file));
        QVERIFY(source.open(QIODevice::ReadOnly));
        QByteArray data = source.readAll();
        // Reversing keeps the size but changes the bytes, so a test can tell from the server's
        // content whether the copy or the plain file was sent: "plain text" becomes "txet nialp".
        std::reverse(data.begin(), data.end());
        // Skipping the write still leads to finalized() below, with a path where this job has put
        // no file. That is how encryptedCopyGoneUnlocksFirst() gets a copy that is missing when
        // the upload begins.
        if (_writeCopy)
            QVERIFY(writeFile(_copyPath, data));
        // Token, lock flag and folder id are all in place before finalized() goes out, because the
        // upload that follows it sends the token in its e2e-token header and later asks for the
        // unlock.
        _folderToken = "tok-7";
        _isFolderLocked = true;
        _folderId = "folder-1";
        // The remote parent path is the mangled folder name, so with parent MANGLED the name
        // becomes MANGLED/RANDOM. The same string goes into the item and into the signal, and the
        // test expects it in the journal row as well.
        const QString name = _remoteParentPath + QStringLiteral("/RANDOM");
        _item->_encryptedFileName = name;
        QMetaObject::invokeMethod(this, [this, name, data] { emit finalized(_copyPath, name, quint64(data.size())); }, Qt::QueuedConnection);
    }
    // The call is noted at once, while the lock is given up and folderUnlocked() emitted later
    // from the event loop. An uploader that wants to report after the unlock therefore has to wait
    // for the signal and cannot rely on the return of this method.
    void unlockFolder() override
    {
        _calls->append(QStringLiteral("unlock"));
        QMetaObject::invokeMethod(this, [this] {
            // The lock state is cleared whatever _unlockStatus says. A status of 500 thus models a
            // refused unlock only through the signal's argument, not through the flag.
            _isFolderLocked = false;
            _folderToken.clear();
            emit folderUnlocked(_folderId, _unlockStatus);
        }, Qt::QueuedConnection);
    }

private:
    QString _copyPath;
    bool _writeCopy;
    bool _fail;
    int _unlockStatus;
    // Not owned: it points at the list inside the FakeFactory that made this job, which collects
    // the factory's calls and the job's calls in one sequence.
    QStringList *_calls;
};

// Hands out FakeUploadEncrypted jobs and keeps the shared call log. The public fields are read
// when a job is created, so a test has to set them before it starts the run.
class FakeFactory : public EncryptionJobFactory
{
public:
    PropagateUploadEncrypted *createUploadEncrypted(FarhavenPropagator *propagator, const QString &remoteParentPath, const SyncFileItemPtr &item, QObject *parent) override
    {
        // Logged with the remote parent path, which lets the tests check that the job is created
        // for the mangled folder name and not for the local one.
        calls.append(QStringLiteral("upload ") + remoteParentPath);
        // The log is passed by address, so the factory must stay alive as long as its jobs. The
        // tests hold it in a shared pointer for the whole run.
        return new FakeUploadEncrypted(propagator, remoteParentPath, item, parent, copyPath, writeCopy, failSetup, unlockStatus, &calls);
    }
    QString copyPath;
    bool writeCopy = true;
    bool failSetup = false;
    int unlockStatus = 200;
    // Entries appear in call order, for example "upload MANGLED" and then "unlock". The tests
    // compare the whole list, so an extra or a swapped call fails them too.
    QStringList calls;
};

} // namespace

// A slot with a _data twin runs once for each row of that twin. The tests that run the propagator
// build their own Fixture, so journal and server contents do not carry over between rows. The
// environment variable FARHAVEN_PARALLEL_CHUNK does carry over, as it belongs to the process.
class TestPropagateUpload : public QObject
{
    Q_OBJECT

    static QList<TestServer::RecordedRequest> puts(Fixture &f, const QString &pattern = QString())
    {
        // The default pattern is an empty string, which the callers use to get the PUTs to all
        // paths. A pattern narrows the list to matching paths, for instance to tell chunk uploads
        // from whole files.
        return f.server.requests("PUT", pattern);
    }

private slots:
    void initTestCase()
    {
        // Registration makes the shared item pointer known to Qt's meta-type system, which queued
        // signal arguments and QVariant storage require.
        qRegisterMetaType<SyncFileItemPtr>();
        // Switches parallel chunks on as the common starting point. Tests that need strictly
        // sequential chunks set the variable to 0 for their run and then put it back to 1, since
        // later tests count on this value.
        qputenv("FARHAVEN_PARALLEL_CHUNK", "1");
    }

    // ---- one PUT --------------------------------------------------------

    void singlePut_data()
    {
        // In the ifMatch column, "server" stands for the quoted e-tag the server has before the
        // run, and an empty value means that the header is expected to be missing or empty.
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("instruction");
        QTest::addColumn<QByteArray>("etag"); // "server": the server's own
        QTest::addColumn<QByteArray>("ifMatch");
        QTest::newRow("new file") << "new.txt" << int(TREELAY_INSTRUCTION_NEW) << QByteArray("server") << QByteArray();
        QTest::newRow("changed file") << "changed.txt" << int(TREELAY_INSTRUCTION_SYNC) << QByteArray("server") << QByteArray("server");
        // The file exists on the server and the instruction is SYNC, yet no If-Match is expected:
        // the text "empty_etag" marks an unknown e-tag and must not be sent as a real one.
        QTest::newRow("empty etag placeholder") << "placeholder.txt" << int(TREELAY_INSTRUCTION_SYNC) << QByteArray("empty_etag") << QByteArray();
        // The #recall# part of the name is what makes the upload carry an FH-Tag header. The check
        // further down expects that header for this row and for no other.
        QTest::newRow("recall tag") << "a.sys.admin#recall#" << int(TREELAY_INSTRUCTION_NEW) << QByteArray() << QByteArray();
        // Only ever inside the percent-encoded URL, never in a header.
        QTest::newRow("line break in the name") << "line\nbreak\r.txt" << int(TREELAY_INSTRUCTION_NEW) << QByteArray() << QByteArray();
    }
    void singlePut()
    {
        QFETCH(QString, path);
        QFETCH(int, instruction);
        QFETCH(QByteArray, etag);
        QFETCH(QByteArray, ifMatch);
        Fixture f;
        // A SYNC item updates something, so the old version has to be on the server before the
        // item is built. Otherwise there would be no server e-tag to compare with.
        if (instruction == TREELAY_INSTRUCTION_SYNC)
            f.server.createFile(user, path, "old content");
        const QByteArray content = "the new content";
        auto item = upload(f, path, content, SyncInstructions(instruction));
        // "server" leaves the item as upload() built it. Any other value, the empty one included,
        // replaces the item's e-tag.
        if (etag != "server")
            item->_etag = etag;
        // Read before the run, because a successful PUT replaces the content and with it the e-tag
        // this header has to match. The header form has double quotes around the value, so an
        // e-tag of abc is expected as "abc" including the quotes.
        const QByteArray expectedIfMatch = ifMatch == "server" ? '"' + f.serverEtag(path) + '"' : ifMatch;

        const Outcome outcome = f.run({ item });
        QCOMPARE(outcome.item(path)->_status, SyncFileItem::Success);
        const auto sent = puts(f);
        QCOMPARE(sent.size(), 1);
        const auto &headers = sent[0].headers;
        // The recorded path is compared in decoded form, so the row with line breaks has them
        // here, while the raw path checked next must not contain them.
        QCOMPARE(sent[0].path, QStringLiteral("/remote.php/dav/files/alice/") + path);
        QVERIFY(!sent[0].rawPath.contains('\n') && !sent[0].rawPath.contains('\r'));
        QCOMPARE(headers.value("If-Match"), expectedIfMatch);
        QCOMPARE(headers.value("X-FH-Mtime"), QByteArray::number(mtime));
        QCOMPARE(headers.value("Content-Type"), QByteArray("application/octet-stream"));
        QCOMPARE(headers.value("FH-Checksum"), "SHA1:" + sha1(content));
        QCOMPARE(headers.value("FH-Total-Length"), QByteArray::number(content.size()));
        // The header gives the configured chunk size, not the size of this body: 10000000 is
        // expected although the content has just 15 bytes. Being far below that size is also why
        // the file goes up in one PUT without FH-Chunked.
        QCOMPARE(headers.value("FH-Chunk-Size"), QByteArray("10000000"));
        QVERIFY(!headers.contains("FH-Chunked"));
        // An equality of two booleans covers both directions: the tag has to be there for a recall
        // name and has to be missing for the others.
        QCOMPARE(headers.contains("FH-Tag"), path.contains(QLatin1String("#recall#")));
        QVERIFY(!headers.contains("FH-Conflict"));
        verifyUploaded(f, path, content);
        QCOMPARE(f.row(path)._checksumHeader, "SHA1:" + sha1(content));
        QCOMPARE(f.server.find(user, path)->mtime, mtime);
    }

    // The entry of a one-PUT upload is no resume point: it keeps the checksum while the PUT is out.
    void singlePutEntryWhileInFlight()
    {
        Fixture f;
        auto item = upload(f, QStringLiteral("f.txt"), "data");
        // The gate keeps the server from answering the PUT, which gives the test a moment when the
        // request is out and the upload is not yet finished.
        const int gate = f.server.addGate("PUT", QStringLiteral("f\\.txt$"));
        SyncJournalDb::UploadInfo whileHeld;
        // The entry is read inside the callback and checked only after the run, because a finished
        // upload would no longer show the state in between. The local variable is captured by
        // reference and outlives the run.
        whenHeld(f, gate, [&] { whileHeld = f.journal->getUploadInfo(QStringLiteral("f.txt")); });
        const Outcome outcome = f.run({ item });
        QCOMPARE(outcome.item(QStringLiteral("f.txt"))->_status, SyncFileItem::Success);
        QVERIFY(whileHeld._valid);
        // A transfer id of 0 is what sets this entry apart from one that a chunked upload could
        // resume. Only the checksum makes it useful.
        QCOMPARE(whileHeld._transferid, 0u);
        QCOMPARE(whileHeld._contentChecksum, "SHA1:" + sha1("data"));
        verifyUploaded(f, QStringLiteral("f.txt"), "data");
    }

    void conflictHeadersFromRecord_data()
    {
        QTest::addColumn<QByteArray>("basePath");
        QTest::addColumn<qint64>("baseMtime");
        QTest::addColumn<bool>("basePathSent");
        QTest::newRow("whole record") << QByteArray("base.txt") << qint64(1500000000) << true;
        // A base time of -1 means unknown. The header for it is then left out instead of being
        // sent as -1, while the other conflict headers still go.
        QTest::newRow("unknown base time") << QByteArray("base.txt") << qint64(-1) << true;
        // A path with a line break would split the request: that header stays out.
        QTest::newRow("line break in the path") << QByteArray("base\r\nX-Injected: 1.txt") << qint64(1500000000) << false;
        // The length is given because a plain C string would end at the NUL and leave just "base".
        // The 9 bytes are the 4 of "base", the NUL and the 4 of ".txt".
        QTest::newRow("NUL in the path") << QByteArray("base\0.txt", 9) << qint64(1500000000) << false;
    }
    void conflictHeadersFromRecord()
    {
        QFETCH(QByteArray, basePath);
        QFETCH(qint64, baseMtime);
        QFETCH(bool, basePathSent);
        Fixture f;
        ConflictRecord conflict;
        conflict._path = "c (conflicted copy).txt";
        conflict._baseFileId = "00007oc";
        conflict._baseModtime = baseMtime;
        conflict._baseEtag = "be";
        conflict._basePath = basePath;
        // The record is stored under the path of the conflicted copy, and the item below uses the
        // same path. The headers come from this match, not from anything set on the item.
        f.journal->setConflictRecord(conflict);
        auto item = upload(f, QString::fromUtf8(conflict._path), "mine");

        const Outcome outcome = f.run({ item });
        QCOMPARE(outcome.item(item->_file)->_status, SyncFileItem::Success);
        const auto headers = puts(f).value(0).headers;
        QCOMPARE(headers.value("FH-Conflict"), QByteArray("1"));
        QCOMPARE(headers.value("FH-ConflictBaseFileId"), QByteArray("00007oc"));
        QCOMPARE(headers.value("FH-ConflictBaseEtag"), QByteArray("be"));
        QCOMPARE(headers.contains("FH-ConflictBaseMtime"), baseMtime != -1);
        if (baseMtime != -1)
            QCOMPARE(headers.value("FH-ConflictBaseMtime"), QByteArray::number(baseMtime));
        // Only the header with the unusable path is dropped. The upload itself and the remaining
        // conflict headers are expected to go through in the same request.
        QCOMPARE(headers.contains("FH-ConflictInitialBasePath"), basePathSent);
        if (basePathSent)
            QCOMPARE(headers.value("FH-ConflictInitialBasePath"), basePath);
        // Confirms for the line break row that the second line of the path did not turn into a
        // header of its own.
        QVERIFY(!headers.contains("X-Injected"));
    }

    void answerWithoutEtagFails()
    {
        Fixture f;
        Fault noEtag = Fault::dropHeader("PUT", QStringLiteral("f\\.txt$"), "ETag");
        // The e-tag can come under either name, so both are removed. With one of them left the
        // answer could still count as complete.
        noEtag.droppedHeaders.append("FH-ETag");
        f.server.addFault(noEtag);
        auto item = upload(f, QStringLiteral("f.txt"), "data");
        const Outcome outcome = f.run({ item });
        verifyFailure(outcome, QStringLiteral("f.txt"), SyncFileItem::NormalError,
            QStringLiteral("The server did not acknowledge the last chunk. (No e-tag was present)"), false);
        // Without an e-tag there is nothing to record the server's version by, so no journal row
        // may claim that the file is in sync.
        QVERIFY(!f.row(QStringLiteral("f.txt")).isValid());
    }

    void etagWithControlCharactersFailsTheItem()
    {
        Fixture f;
        f.server.createFile(user, QStringLiteral("f.txt"), "old");
        auto item = upload(f, QStringLiteral("f.txt"), "new", TREELAY_INSTRUCTION_SYNC);
        // The e-tag would go into the If-Match header, where a line break starts a new header. The
        // item has to fail before a request exists, which is why the test also checks that no PUT
        // was sent and that the old content is still there.
        item->_etag = "abc\r\nX-Injected: 1";
        const Outcome outcome = f.run({ item });
        QCOMPARE(outcome.item(QStringLiteral("f.txt"))->_status, SyncFileItem::NormalError);
        QVERIFY(outcome.item(QStringLiteral("f.txt"))->_errorString.contains(QLatin1String("ETag")));
        QVERIFY(puts(f).isEmpty());
        QCOMPARE(f.server.content(user, QStringLiteral("f.txt")), QByteArray("old"));
    }

    void unreadableParentRow()
    {
        Fixture f;
        auto item = upload(f, QStringLiteral("f.txt"), "data");
        // Broken after the item is built and before the run, so the failure hits the propagator's
        // own journal read. The file lies at the top level, and even there the parent's entry is
        // looked up before anything is sent.
        f.breakJournal();
        const Outcome outcome = f.run({ item });
        QCOMPARE(outcome.item(QStringLiteral("f.txt"))->_status, SyncFileItem::NormalError);
        QCOMPARE(outcome.item(QStringLiteral("f.txt"))->_errorString,
            QStringLiteral("Could not read the parent folder's entry from the sync journal."));
        QVERIFY(puts(f).isEmpty());
    }

    void typeChangeDeletesFirst_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("empty file") << QByteArray();
        QTest::newRow("one chunk") << QByteArray("one chunk of data");
    }
    void typeChangeDeletesFirst()
    {
        QFETCH(QByteArray, content);
        Fixture f;
        f.server.createFile(user, QStringLiteral("was-a-dir/inner.txt"), "inner");
        // The journal must know the folder and the file in it, or the check at the end that the
        // inner row is gone would pass without proving anything.
        for (const char *known : { "was-a-dir", "was-a-dir/inner.txt" }) {
            SyncJournalFileRecord record;
            record._path = known;
            // The type follows from the name: "was-a-dir/inner.txt" ends in .txt and becomes a
            // file, "was-a-dir" becomes a directory.
            record._type = QByteArray(known).endsWith(".txt") ? ItemTypeFile : ItemTypeDirectory;
            record._modtime = 1600000000;
            record._etag = "old";
            QVERIFY(f.journal->setFileRecord(record));
        }
        auto item = upload(f, QStringLiteral("was-a-dir"), content, TREELAY_INSTRUCTION_TYPE_CHANGE);
        // Both checksums are taken from discovery: nothing but the DELETE's answer comes before the PUT.
        f.account->setCapabilities({ { QStringLiteral("checksums"),
            QVariantMap { { QStringLiteral("supportedTypes"), QVariantList { QStringLiteral("SHA1") } },
                { QStringLiteral("preferredUploadType"), QStringLiteral("SHA1") } } } });
        // This checksum has the type the capabilities prefer for uploads, so it can be used as it
        // is. Computing one would add a delay between DELETE and PUT that could hide a wrong
        // order.
        item->_checksumHeader = "SHA1:" + sha1(content);
        const Outcome outcome = f.run({ item });
        QVERIFY(outcome.finished);
        QCOMPARE(outcome.item(QStringLiteral("was-a-dir"))->_status, SyncFileItem::Success);
        QCOMPARE(f.server.requests("DELETE").size(), 1);
        // The e-tag known for this path belonged to the folder. After the DELETE there is nothing
        // left for a precondition to match, so the new file has to go up without one.
        QVERIFY(!puts(f).value(0).headers.contains("If-Match"));
        // Compares the times at which the server received the two requests. The reverse order
        // would put a file where the folder still stands.
        QVERIFY(f.server.requests("DELETE")[0].receivedNs < puts(f).value(0).receivedNs);
        verifyUploaded(f, QStringLiteral("was-a-dir"), content);
        // The folder's content is gone from the journal too.
        SyncJournalFileRecord inner;
        QVERIFY(f.journal->getFileRecord(QStringLiteral("was-a-dir/inner.txt"), &inner));
        QVERIFY(!inner.isValid());
    }

    // A file written into the folder on the server after discovery keeps the
    // folder: its DELETE fails its precondition, nothing is uploaded, and the
    // next run sees the new file.
    void typeChangeKeepsWhatTheServerGotSinceDiscovery()
    {
        Fixture f;
        f.server.createFile(user, QStringLiteral("was-a-dir/inner.txt"), "inner");
        auto item = upload(f, QStringLiteral("was-a-dir"), "local file", TREELAY_INSTRUCTION_TYPE_CHANGE);
        // Has to come after upload(): the item is then built on the folder's earlier state, and
        // this file is a change it does not know of.
        f.server.createFile(user, QStringLiteral("was-a-dir/new.txt"), "written by another client");

        const Outcome outcome = f.run({ item });
        QVERIFY(outcome.finished);
        // A soft error together with the resync request leaves the decision to a fresh discovery.
        // The DELETE is expected in the log because the precondition is judged by the server, not
        // by the client beforehand.
        QCOMPARE(outcome.item(QStringLiteral("was-a-dir"))->_status, SyncFileItem::SoftError);
        QVERIFY(outcome.resyncNeeded);
        QCOMPARE(f.server.requests("DELETE").size(), 1);
        QVERIFY(puts(f).isEmpty());
        QCOMPARE(f.server.content(user, QStringLiteral("was-a-dir/new.txt")), QByteArray("written by another client"));
    }

    void chunkSizeOfNoneFallsBack_data()
    {
        QTest::addColumn<qint64>("configured");
        QTest::newRow("zero") << qint64(0);
        QTest::newRow("negative") << qint64(-5);
    }
    void chunkSizeOfNoneFallsBack()
    {
        QFETCH(qint64, configured);
        Fixture f;
        // Zero and negative sizes cannot split a file. Both rows expect the header to show
        // 10000000, and the 1000 bytes to go up as one plain PUT.
        f.options._initialChunkSize = configured;
        auto item = upload(f, QStringLiteral("f.bin"), QByteArray(1000, 'x'));
        const Outcome outcome = f.run({ item });
        QCOMPARE(outcome.item(QStringLiteral("f.bin"))->_status, SyncFileItem::Success);
        const auto sent = puts(f);
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent[0].headers.value("FH-Chunk-Size"), QByteArray("10000000"));
        verifyUploaded(f, QStringLiteral("f.bin"), QByteArray(1000, 'x'));
    }

    void quotaGuessBoundaries()
    {
        Fixture f;
        // One job at a time keeps the changes to the quota guess in a fixed order.
        f.options._parallelNetworkJobs = 1;
        f.server.createDirectory(user, QStringLiteral("q"));
        auto exact = upload(f, QStringLiteral("q/exact.bin"), QByteArray(100, 'e'));
        auto root = upload(f, QStringLiteral("root.bin"), QByteArray(10, 'r'));
        QHash<QString, qint64> guessesAfter;
        f.prepare = [&guessesAfter](FarhavenPropagator &p) {
            // The guess equals the file size, 100 bytes for 100 bytes, which is the boundary: a
            // file that just fits must still be sent.
            p._folderQuotaGuess.insert(QStringLiteral("q"), 100);
            // The map is copied when the propagator reports that it has finished, so it includes
            // the changes of both uploads. The target is captured by reference and therefore
            // declared outside the hook.
            QObject::connect(&p, &FarhavenPropagator::finished, [&guessesAfter, &p] { guessesAfter = p._folderQuotaGuess; });
        };
        const Outcome outcome = f.run({ root, exact });
        QCOMPARE(outcome.item(QStringLiteral("q/exact.bin"))->_status, SyncFileItem::Success);
        QCOMPARE(outcome.item(QStringLiteral("root.bin"))->_status, SyncFileItem::Success);
        // A successful upload lowers the guess it had; it makes none where there was none.
        QCOMPARE(guessesAfter, (QHash<QString, qint64> { { QStringLiteral("q"), 0 } }));
    }

    void lastRequestTimeout_data()
    {
        QTest::addColumn<qint64>("fileSize");
        QTest::addColumn<qint64>("timeout");
        // The rows fit 3 minutes for each 1000000000 bytes. For 1 GB that gives 180000 ms, less
        // than the 300000 ms already set, so the longer value stays. For 2 GB it gives 360000 ms.
        // For 20 GB it would be 3600000 ms and is cut to 1800000 ms.
        QTest::newRow("1 GB keeps the current") << qint64(1000000000) << qint64(300000);
        QTest::newRow("2 GB") << qint64(2000000000) << qint64(360000);
        QTest::newRow("20 GB at most 30 minutes") << qint64(20000000000) << qint64(1800000);
    }
    void lastRequestTimeout()
    {
        QFETCH(qint64, fileSize);
        QFETCH(qint64, timeout);
        auto account = Account::create();
        // The job is never started. It serves as a holder for the timeout, so neither a server nor
        // a file of that size is needed.
        PUTFileJob job(account, QStringLiteral("f"), new QBuffer, {}, 0);
        // This is the value the adjustment starts from and must not go below, as the 1 GB row
        // shows.
        job.setTimeout(300000);
        PropagateUploadFileCommon::adjustLastJobTimeout(&job, fileSize);
        QCOMPARE(job.timeoutMsec(), timeout);
    }

    // Small new files wait for the main tree and go up together in one bulk request.
    void heldBackSmallFilesGoInBulk()
    {
        Fixture f;
        // The bulk upload capability is the switch: without it on the account, these files would
        // have to go up as separate PUTs.
        f.account->setCapabilities({ { QStringLiteral("dav"), QVariantMap { { QStringLiteral("bulkupload"), QStringLiteral("1.0") } } } });
        auto a = upload(f, QStringLiteral("a.txt"), "a");
        auto b = upload(f, QStringLiteral("b.txt"), "bb");
        const Outcome outcome = f.run({ a, b });
        QCOMPARE(outcome.item(QStringLiteral("a.txt"))->_status, SyncFileItem::Success);
        QCOMPARE(outcome.item(QStringLiteral("b.txt"))->_status, SyncFileItem::Success);
        QCOMPARE(puts(f).size(), 0);
        // One POST for two items proves that they were collected. Two POSTs would also upload both
        // files, so the results of the items alone would not show the difference.
        QCOMPARE(f.requests("POST").size(), 1);
        verifyUploaded(f, QStringLiteral("a.txt"), "a");
        verifyUploaded(f, QStringLiteral("b.txt"), "bb");
    }

    void resumableChunksAboveTheChunkSize_data()
    {
        QTest::addColumn<qint64>("configured");
        QTest::addColumn<qint64>("chunkSize");
        QTest::newRow("configured chunk size") << qint64(10) << qint64(10);
        // No size at all means the default, for the choice and for the chunks alike.
        QTest::newRow("zero chunk size") << qint64(0) << qint64(10000000);
    }
    void resumableChunksAboveTheChunkSize()
    {
        QFETCH(qint64, configured);
        QFETCH(qint64, chunkSize);
        Fixture f;
        f.options._initialChunkSize = configured;
        f.account->setCapabilities({ { QStringLiteral("dav"), QVariantMap { { QStringLiteral("chunking"), QStringLiteral("1.0") } } } });
        // One byte above the chunk size is the smallest file that needs chunks. With size 10 the
        // large file has 11 bytes and is split into 10 and 1, while the small one has exactly 10
        // and stays a single PUT.
        const QByteArray largeContent(int(chunkSize) + 1, 'l');
        auto large = upload(f, QStringLiteral("large.bin"), largeContent);
        auto small = upload(f, QStringLiteral("small.bin"), QByteArray(int(chunkSize), 's'));
        const Outcome outcome = f.run({ large, small });
        QCOMPARE(outcome.item(QStringLiteral("large.bin"))->_status, SyncFileItem::Success);
        QCOMPARE(outcome.item(QStringLiteral("small.bin"))->_status, SyncFileItem::Success);
        // The two path prefixes separate the kinds of upload: whole files go to files/, chunks go
        // to uploads/. The large file must not show up under files/ as a PUT.
        QCOMPARE(puts(f, QStringLiteral("^/remote.php/dav/files/")).size(), 1);
        QCOMPARE(puts(f, QStringLiteral("^/remote.php/dav/files/"))[0].path, QStringLiteral("/remote.php/dav/files/alice/small.bin"));
        // In chunk order: both chunks are in flight at once.
        auto chunks = puts(f, QStringLiteral("^/remote.php/dav/uploads/"));
        std::sort(chunks.begin(), chunks.end(), [](const auto &x, const auto &y) { return x.path < y.path; });
        QCOMPARE(chunks.size(), 2);
        // In the row configured as zero the expected size is 10000000, which shows that the
        // default is used for cutting the chunks as well and not just for choosing the method.
        QCOMPARE(chunks[0].bodySize, chunkSize);
        QCOMPARE(chunks[1].bodySize, qint64(1));
        verifyUploaded(f, QStringLiteral("large.bin"), largeContent);
    }

    // ---- legacy chunks --------------------------------------------------

    void legacyChunksInParallelFinalAlone()
    {
        Fixture f;
        f.options._initialChunkSize = 10;
        const QByteArray content = "0123456789abcdefghijKLMNO"; // 25 bytes: 10, 10, 5
        auto item = upload(f, QStringLiteral("d/big.bin"), content);
        f.server.createDirectory(user, QStringLiteral("d"));
        // Holds chunks 0 and 1 of 3 and leaves the final chunk 2 free. If the final one were sent
        // too early, nothing would stop it and it would show up in the log.
        const int gate = f.server.addGate("PUT", QStringLiteral("-chunking-\\d+-3-[01]$"));
        // Starts at -1 so that a handler that never ran cannot be mistaken for the expected count
        // of 0.
        int finalSeenWhileHeld = -1;
        QObject::connect(&f.server, &TestServer::Server::requestHeld, &f.server, [&](int id) {
            // Waits until both chunks are held. If the client sent them one after the other, the
            // second would never come while the first is held, the gate would stay closed and the
            // test could not pass.
            if (id != gate || f.server.heldRequests(gate) != 2)
                return;
            finalSeenWhileHeld = f.server.requests("PUT", QStringLiteral("-3-2$")).size();
            // The release is put off to the next turn of the event loop, so the server does not
            // continue the held requests while it is still emitting the signal about them.
            QTimer::singleShot(0, &f.server, [&] { f.server.releaseGate(gate); });
        });

        const Outcome outcome = f.run({ item });
        QCOMPARE(outcome.item(QStringLiteral("d/big.bin"))->_status, SyncFileItem::Success);
        QCOMPARE(finalSeenWhileHeld, 0); // both earlier chunks were in flight at once, the final one not yet
        const auto sent = puts(f);
        QCOMPARE(sent.size(), 3);
        // The first group is the transfer id and the second the chunk index. The number between
        // them is the chunk count, fixed at 3 for 25 bytes in chunks of 10.
        const QRegularExpression name(QStringLiteral("^/remote.php/dav/files/alice/d/big.bin-chunking-(\\d+)-3-(\\d)$"));
        QSet<QString> transferIds;
        // Collects the time of the last answer byte among the non-final chunks, whichever of them
        // was answered last.
        qint64 earlierAnswered = 0;
        for (const auto &request : sent) {
            const auto match = name.match(request.path);
            QVERIFY2(match.hasMatch(), qPrintable(request.path));
            transferIds.insert(match.captured(1));
            QCOMPARE(request.headers.value("FH-Chunked"), QByteArray("1"));
            QCOMPARE(request.headers.value("FH-Total-Length"), QByteArray("25"));
            QCOMPARE(request.headers.value("FH-Chunk-Size"), QByteArray("10"));
            const bool final = match.captured(2) == QLatin1String("2");
            // The checksum covers the whole file, so it belongs to the request that completes the
            // file and has to be missing on the chunks before it.
            QCOMPARE(request.headers.contains("FH-Checksum"), final);
            QCOMPARE(request.bodySize, final ? qint64(5) : qint64(10));
            if (!final)
                earlierAnswered = qMax(earlierAnswered, request.lastAnswerByteNs);
        }
        // All chunks must share one transfer id, because that id is what ties the separate
        // requests together to one file.
        QCOMPARE(transferIds.size(), 1);
        QVERIFY(sent.last().path.endsWith(QLatin1String("-3-2")));
        // The final chunk may be sent only after the server has answered all the others, since it
        // is the one that makes the server put the file together.
        QVERIFY(sent.last().receivedNs > earlierAnswered);
        verifyUploaded(f, QStringLiteral("d/big.bin"), content);
    }

    void parallelChunkRules_data()
    {
        QTest::addColumn<QByteArray>("env");
        QTest::addColumn<QString>("serverVersion");
        QTest::addColumn<bool>("disabledByServer");
        QTest::addColumn<bool>("parallel");
        // The first three rows show the variable overruling the server version in both directions.
        // The next two leave it unset and place the limit between 8.0.2 and 8.0.3. The last one
        // shows that the server's capability overrules the variable.
        QTest::newRow("switched on, old server") << QByteArray("1") << "8.0.2" << false << true;
        QTest::newRow("switched off") << QByteArray("0") << "9.0.0" << false << false;
        QTest::newRow("switched off by word") << QByteArray("false") << "9.0.0" << false << false;
        QTest::newRow("server 8.0.3") << QByteArray() << "8.0.3" << false << true;
        QTest::newRow("server 8.0.2") << QByteArray() << "8.0.2" << false << false;
        QTest::newRow("the server's word wins") << QByteArray("1") << "9.0.0" << true << false;
    }
    void parallelChunkRules()
    {
        QFETCH(QByteArray, env);
        QFETCH(QString, serverVersion);
        QFETCH(bool, disabledByServer);
        QFETCH(bool, parallel);
        // An empty value in the table means that the variable is not set at all, which leaves the
        // decision to the server version. It is not the same case as a value of 0.
        if (env.isEmpty())
            qunsetenv("FARHAVEN_PARALLEL_CHUNK");
        else
            qputenv("FARHAVEN_PARALLEL_CHUNK", env);
        Fixture f;
        f.options._initialChunkSize = 10;
        f.account->setServerVersion(serverVersion);
        f.account->setCapabilities({ { QStringLiteral("dav"), QVariantMap { { QStringLiteral("chunkingParallelUploadDisabled"), disabledByServer } } } });
        // 35 bytes in chunks of 10 give 10, 10, 10 and 5, hence the 4 in the gate's pattern and
        // the four PUTs expected below.
        const QByteArray content(35, 'p');
        auto item = upload(f, QStringLiteral("p.bin"), content);
        bool twoHeld = false;
        // The gate is added only where parallel chunks are expected. In the sequential rows it
        // would wait for a second request that cannot come before the first is answered.
        if (parallel) {
            // Chunks 0 and 1 are both out before either is answered.
            const int gate = f.server.addGate("PUT", QStringLiteral("-chunking-\\d+-4-[01]$"));
            // The gate's id by value: the connection outlives this block.
            QObject::connect(&f.server, &TestServer::Server::requestHeld, &f.server, [&, gate](int id) {
                if (id != gate || f.server.heldRequests(gate) != 2)
                    return;
                twoHeld = true;
                QTimer::singleShot(0, &f.server, [&f, gate] { f.server.releaseGate(gate); });
            });
        }
        const Outcome outcome = f.run({ item });
        // Put back before the checks, because a failing QCOMPARE returns from the function and
        // would leave the row's value to the tests that follow.
        qputenv("FARHAVEN_PARALLEL_CHUNK", "1");
        QCOMPARE(outcome.item(QStringLiteral("p.bin"))->_status, SyncFileItem::Success);
        verifyUploaded(f, QStringLiteral("p.bin"), content);
        const auto sent = puts(f);
        QCOMPARE(sent.size(), 4);
        if (parallel) {
            QVERIFY(twoHeld);
        } else {
            // Sequential means that each chunk arrives only after the last answer byte of the one
            // before it. The loop starts at 1 because the first chunk has no predecessor.
            for (int i = 1; i < sent.size(); ++i)
                QVERIFY(sent[i].receivedNs > sent[i - 1].lastAnswerByteNs);
        }
    }

    void legacyChunksResumeAfterDrop()
    {
        qputenv("FARHAVEN_PARALLEL_CHUNK", "0");
        Fixture f;
        f.options._initialChunkSize = 10;
        const QByteArray content = QByteArray("0123456789abcdefghijKLMNOPQRSTuvwxy"); // 4 chunks
        // Twice: the network layer itself sends a request once more on a closed connection.
        Fault drop = Fault::closeConnection("PUT", QStringLiteral("-chunking-\\d+-4-2$"));
        drop.times = 2;
        f.server.addFault(drop);
        auto item = upload(f, QStringLiteral("big.bin"), content);
        const Outcome first = f.run({ item });
        qputenv("FARHAVEN_PARALLEL_CHUNK", "1");
        QCOMPARE(first.item(QStringLiteral("big.bin"))->_status, SyncFileItem::NormalError);
        const auto info = f.journal->getUploadInfo(QStringLiteral("big.bin"));
        QVERIFY(info._valid);
        // The stored number is the first chunk still to be sent: 2 says that chunks 0 and 1 have
        // arrived.
        QCOMPARE(info._chunk, 2);
        QVERIFY(!f.server.find(user, QStringLiteral("big.bin")));
        QVERIFY(!f.row(QStringLiteral("big.bin")).isValid());

        // Without clearing, the count of PUTs below would include those of the first run.
        f.server.log().clear();
        // Same path and same content, so the stored entry still describes this file and the upload
        // can continue from it.
        item = upload(f, QStringLiteral("big.bin"), content);
        const Outcome second = f.run({ item });
        QCOMPARE(second.item(QStringLiteral("big.bin"))->_status, SyncFileItem::Success);
        const auto sent = puts(f);
        QCOMPARE(sent.size(), 2); // chunks 2 and 3 only
        // The id in the URL is not the stored one but the stored one XORed with 10, the chunk size
        // set in this test. The resumed chunks must use the same id as before, or the server could
        // not join them with the earlier ones.
        const QString remoteId = QString::number(info._transferid ^ 10u);
        QCOMPARE(sent[0].path, QStringLiteral("/remote.php/dav/files/alice/big.bin-chunking-%1-4-2").arg(remoteId));
        QCOMPARE(sent[1].path, QStringLiteral("/remote.php/dav/files/alice/big.bin-chunking-%1-4-3").arg(remoteId));
        verifyUploaded(f, QStringLiteral("big.bin"), content);
    }

    // The connection drops while the body is on its way: nothing is recorded
    // beyond what the server holds, and the next run completes the upload.
    void connectionDropMidBody_data()
    {
        QTest::addColumn<qint64>("chunkSize");
        QTest::addColumn<bool>("onServer");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<int>("droppedChunk"); // -1: one PUT
        QTest::newRow("one PUT, new file") << qint64(0) << false << QStringLiteral("f\\.bin$") << -1;
        QTest::newRow("one PUT, changed file") << qint64(0) << true << QStringLiteral("f\\.bin$") << -1;
        QTest::newRow("legacy, middle chunk") << qint64(10) << false << QStringLiteral("-chunking-\\d+-4-1$") << 1;
        QTest::newRow("legacy, final chunk") << qint64(10) << false << QStringLiteral("-chunking-\\d+-4-3$") << 3;
    }
    void connectionDropMidBody()
    {
        QFETCH(qint64, chunkSize);
        QFETCH(bool, onServer);
        QFETCH(QString, pattern);
        QFETCH(int, droppedChunk);
        qputenv("FARHAVEN_PARALLEL_CHUNK", "0");
        Fixture f;
        // A chunk size of 0 in the table means that the fixture's option stays as it is, so the 35
        // bytes go up in one PUT.
        if (chunkSize > 0)
            f.options._initialChunkSize = chunkSize;
        if (onServer)
            f.server.createFile(user, QStringLiteral("f.bin"), "old content");
        const QByteArray content = "0123456789abcdefghijKLMNOPQRSTuvwxy"; // 35 bytes
        // The fault stays active for the whole run, so a repeated request is cut off as well and
        // the first run cannot succeed by a silent retry.
        f.server.addFault(always(Fault::closeMidRequestBody("PUT", pattern, 4)));
        const SyncInstructions instruction = onServer ? TREELAY_INSTRUCTION_SYNC : TREELAY_INSTRUCTION_NEW;
        auto item = upload(f, QStringLiteral("f.bin"), content, instruction);
        const Outcome first = f.run({ item });
        QCOMPARE(first.item(QStringLiteral("f.bin"))->_status, SyncFileItem::NormalError);
        QVERIFY(!f.row(QStringLiteral("f.bin")).isValid());
        // A body that was cut off must not be stored in part: the server still has the old
        // version, or no file at all if there was none.
        if (onServer)
            QCOMPARE(f.server.content(user, QStringLiteral("f.bin")), QByteArray("old content"));
        else
            QVERIFY(!f.server.find(user, QStringLiteral("f.bin")));
        const auto entry = f.journal->getUploadInfo(QStringLiteral("f.bin"));
        if (droppedChunk >= 0) {
            QVERIFY(entry._valid);
            // The entry may lag behind but must not point past the chunk that was lost. Otherwise
            // the next run would skip data the server never got.
            QVERIFY(entry._chunk <= droppedChunk);
        }

        f.server.clearFaults();
        f.server.log().clear();
        item = upload(f, QStringLiteral("f.bin"), content, instruction);
        const Outcome second = f.run({ item });
        qputenv("FARHAVEN_PARALLEL_CHUNK", "1");
        QCOMPARE(second.item(QStringLiteral("f.bin"))->_status, SyncFileItem::Success);
        if (droppedChunk >= 0)
            QCOMPARE(puts(f).size(), 4 - entry._chunk);
        verifyUploaded(f, QStringLiteral("f.bin"), content);
    }

    void etagOnEarlyChunkEndsTheUpload()
    {
        qputenv("FARHAVEN_PARALLEL_CHUNK", "0");
        Fixture f;
        f.options._initialChunkSize = 10;
        // An e-tag in an answer means that the server has the complete file. Here it is added to
        // the answer for chunk 0 of 3, long before the last one.
        f.server.addFault(Fault::setHeader("PUT", QStringLiteral("-chunking-\\d+-3-0$"), "ETag", "\"early\""));
        auto item = upload(f, QStringLiteral("big.bin"), QByteArray(25, 'z'));
        const Outcome outcome = f.run({ item });
        qputenv("FARHAVEN_PARALLEL_CHUNK", "1");
        QCOMPARE(outcome.item(QStringLiteral("big.bin"))->_status, SyncFileItem::Success);
        // 25 bytes would need three chunks. One PUT shows that the upload ended with the e-tag, so
        // the usual check of the server's content is not made here.
        QCOMPARE(puts(f).size(), 1);
        // The header value was quoted, while the journal keeps the e-tag without the quotes.
        QCOMPARE(f.row(QStringLiteral("big.bin"))._etag, QByteArray("early"));
    }

    // ---- asynchronous completion ----------------------------------------

    void asynchronousCompletion_data()
    {
        QTest::addColumn<bool>("relativeLocation");
        QTest::newRow("absolute location") << false;
        // The server names the address to poll in its answer. This row leaves out the leading
        // slash, so the client has to resolve it to the same address as the absolute form.
        QTest::newRow("location without leading slash") << true;
    }
    void asynchronousCompletion()
    {
        QFETCH(bool, relativeLocation);
        Fixture f;
        f.server.setAsyncUploads(true);
        f.server.setAsyncLocationRelative(relativeLocation);
        // These are the answers given before the job is done. "init" and "started" both count as
        // pending and make the client ask again.
        f.server.setAsyncScript({ pollDoc(QStringLiteral("init")), pollDoc(QStringLiteral("started")) });
        f.prepare = [](FarhavenPropagator &p) {
            PollJob::Timing timing;
            // Shortens the wait between two polls to 20 ms so that the test does not sit through
            // the normal interval.
            timing.pendingInterval = std::chrono::milliseconds(20);
            p.setPollTiming(timing);
        };
        auto item = upload(f, QStringLiteral("later.txt"), "stored later");
        const Outcome outcome = f.run({ item });
        QCOMPARE(outcome.item(QStringLiteral("later.txt"))->_status, SyncFileItem::Success);
        // Two pending answers from the script and one that reports the result make three requests.
        QCOMPARE(f.server.requests("GET", QStringLiteral("job-status")).size(), 3);
        // The poll record exists so that a later run can ask again. Once the result is known it
        // has to be gone.
        QVERIFY(f.journal->getPollInfos().isEmpty());
        verifyUploaded(f, QStringLiteral("later.txt"), "stored later");
        // One entry means that the item completed once, and the 0 in it that no job was still
        // counted as active at that moment.
        QCOMPARE(outcome.activeJobsAtCompletion, QVector<int> { 0 });
    }

    void asynchronousFailure()
    {
        Fixture f;
        f.server.setAsyncUploads(true);
        f.server.setAsyncScript({ pollDoc(QStringLiteral("started")),
            QJsonObject { { QStringLiteral("status"), QStringLiteral("error") }, { QStringLiteral("errorCode"), 423 },
                { QStringLiteral("errorMessage"), QStringLiteral("locked by someone") } } });
        f.prepare = [](FarhavenPropagator &p) {
            PollJob::Timing timing;
            timing.pendingInterval = std::chrono::milliseconds(20);
            p.setPollTiming(timing);
        };
        auto item = upload(f, QStringLiteral("later.txt"), "never stored");
        const Outcome outcome = f.run({ item });
        QCOMPARE(outcome.item(QStringLiteral("later.txt"))->_status, SyncFileItem::FileLocked);
        QCOMPARE(outcome.item(QStringLiteral("later.txt"))->_errorString, QStringLiteral("locked by someone"));
        QVERIFY(!f.row(QStringLiteral("later.txt")).isValid());
        QVERIFY(f.journal->getPollInfos().isEmpty());
    }

    void acceptedWithoutPollUrl()
    {
        Fixture f;
        f.server.setAsyncUploads(true);
        // The upload is accepted for later, but the answer lacks the address to ask at. The result
        // can then never be learned, so the item fails and no poll record without an address is
        // stored.
        f.server.addFault(Fault::dropHeader("PUT", QStringLiteral("later\\.txt$"), "FH-JobStatus-Location"));
        auto item = upload(f, QStringLiteral("later.txt"), "stored later");
        const Outcome outcome = f.run({ item });
        verifyFailure(outcome, QStringLiteral("later.txt"), SyncFileItem::NormalError, QStringLiteral("Poll URL missing"), false);
        QVERIFY(f.journal->getPollInfos().isEmpty());
        QVERIFY(!f.row(QStringLiteral("later.txt")).isValid());
    }

    void runStoppedWhilePollingKeepsThePollRecord()
    {
        Fixture f;
        f.server.setAsyncUploads(true);
        // The first GET in this run is the poll after the accepted PUT, so the run is stopped when
        // the server has the data but the client does not know the outcome.
        f.abortWhenHeld = "GET";
        auto item = upload(f, QStringLiteral("later.txt"), "stored later");
        const Outcome outcome = f.run({ item });
        QVERIFY(outcome.finished);
        QVERIFY(!outcome.success);
        // The record is all that is left of the upload after the stop. It holds the file, the
        // address, the time and the size, which a later run needs to finish without sending the
        // data again.
        const auto polls = f.journal->getPollInfos();
        QCOMPARE(polls.size(), 1);
        QCOMPARE(polls[0]._file, QStringLiteral("later.txt"));
        // Stored as a path without scheme and host.
        QVERIFY(polls[0]._url.startsWith(QLatin1String("/remote.php/dav/job-status/alice/")));
        QCOMPARE(polls[0]._modtime, mtime);
        // "stored later" has 12 bytes.
        QCOMPARE(polls[0]._fileSize, qint64(12));
        QVERIFY(!f.row(QStringLiteral("later.txt")).isValid());
    }

    void abortWhilePutInFlight_data()
    {
        QTest::addColumn<qint64>("chunkSize");
        QTest::newRow("one PUT") << qint64(0);
        QTest::newRow("legacy chunks") << qint64(10);
    }
    void abortWhilePutInFlight()
    {
        QFETCH(qint64, chunkSize);
        Fixture f;
        if (chunkSize > 0)
            f.options._initialChunkSize = chunkSize;
        f.abortWhenHeld = "PUT";
        // A final PUT whose body went out whole is left to answer; the abort's time-out ends the wait.
        f.prepare = [](FarhavenPropagator &p) { p.setAbortTimeout(std::chrono::milliseconds(200)); };
        auto item = upload(f, QStringLiteral("f.bin"), QByteArray(25, 'a'));
        const Outcome outcome = f.run({ item });
        // A stopped run still has to report its end, only without success. A run that waited for
        // the held PUT forever would fail here.
        QVERIFY(outcome.finished);
        QVERIFY(!outcome.success);
        // Whatever the server made of the request, the journal records nothing.
        QVERIFY(!f.row(QStringLiteral("f.bin")).isValid());
    }

    // ---- errors ---------------------------------------------------------

    void failedPut_data()
    {
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("resync");
        const QString pattern = QStringLiteral("f\\.txt$");
        // Resync is expected for 423 and 412, where the server's state differs from what the
        // client assumed. The other rows expect none.
        QTest::newRow("423") << Fault::davError("PUT", pattern, 423, QStringLiteral("Sabre\\DAV\\Exception\\Locked"), QStringLiteral("locked"))
                             << int(SyncFileItem::FileLocked) << QString() << true;
        // No HTTP status is received in this case, which is why it leaves no blacklist entry below
        // although the item also ends as NormalError.
        QTest::newRow("connection closed") << always(Fault::closeConnection("PUT", pattern)) << int(SyncFileItem::NormalError) << QString() << false;
        QTest::newRow("412") << Fault::davError("PUT", pattern, 412, QStringLiteral("Sabre\\DAV\\Exception\\PreconditionFailed"), QStringLiteral("changed"))
                             << int(SyncFileItem::SoftError) << QString() << true;
        QTest::newRow("500") << Fault::davError("PUT", pattern, 500, QStringLiteral("Sabre\\DAV\\Exception"), QStringLiteral("internal"))
                             << int(SyncFileItem::NormalError) << QString() << false;
        // This row and the next have the same status and the same exception name. Only the message
        // separates maintenance, which is fatal for the whole run, from one storage that is not
        // available, which fails just this item.
        QTest::newRow("503 maintenance marker") << Fault::davError("PUT", pattern, 503, QStringLiteral("Sabre\\DAV\\Exception\\ServiceUnavailable"), QStringLiteral("maintenance"))
                                                << int(SyncFileItem::FatalError) << QString() << false;
        QTest::newRow("503 storage not available") << Fault::davError("PUT", pattern, 503, QStringLiteral("Sabre\\DAV\\Exception\\ServiceUnavailable"), QStringLiteral("Storage is temporarily not available"))
                                                   << int(SyncFileItem::NormalError) << QString() << false;
    }
    void failedPut()
    {
        QFETCH(Fault, fault);
        QFETCH(int, status);
        QFETCH(QString, error);
        QFETCH(bool, resync);
        Fixture f;
        f.server.addFault(fault);
        auto item = upload(f, QStringLiteral("f.txt"), "data");
        const Outcome outcome = f.run({ item });
        verifyFailure(outcome, QStringLiteral("f.txt"), status, error, resync);
        QVERIFY(!f.row(QStringLiteral("f.txt")).isValid());
        // Server errors are remembered, so the next runs back off.
        const bool serverError = outcome.item(QStringLiteral("f.txt"))->_httpErrorCode != 0;
        // A blacklist entry needs both an HTTP status and a normal or soft error. By this rule
        // 412, 500 and the storage 503 are remembered, while 423 (FileLocked), the maintenance 503
        // (FatalError) and the closed connection are not.
        const bool blacklisted = serverError && (status == int(SyncFileItem::NormalError) || status == int(SyncFileItem::SoftError));
        const SyncJournalErrorBlacklistRecord entry = f.journal->errorBlacklistEntry(QStringLiteral("f.txt"));
        QCOMPARE(entry.isValid(), blacklisted);
        if (blacklisted)
            QCOMPARE(entry._errorString, outcome.item(QStringLiteral("f.txt"))->_errorString);
    }

    // A folder the server lost while the journal still lists it (409): its
    // row is marked, so that the next run lists it again.
    void putIntoFolderGoneOnServer()
    {
        Fixture f;
        f.server.createDirectory(user, QStringLiteral("p"));
        f.record(QStringLiteral("p"), ItemTypeDirectory);
        // Removed on the server only, after the journal row was written, so that the client still
        // takes the folder for existing when it sends the PUT.
        QVERIFY(f.server.removeItem(user, QStringLiteral("p")));
        auto item = upload(f, QStringLiteral("p/f.txt"), "data");
        const Outcome outcome = f.run({ item });
        QVERIFY(outcome.finished);
        QCOMPARE(int(outcome.item(QStringLiteral("p/f.txt"))->_httpErrorCode), 409);
        // The marker cannot equal an e-tag of the server, so the folder counts as changed at the
        // next discovery.
        QCOMPARE(f.row(QStringLiteral("p"))._etag, QByteArray("_invalid_"));
    }

    void quotaGuessStopsLargerFiles()
    {
        Fixture f;
        f.options._parallelNetworkJobs = 1; // one after the other
        // Covers everything below q, so if the second file were sent it would get the same 507.
        // The request counts below, not the status, show that it was stopped before sending.
        f.server.addFault(always(Fault::davError("PUT", QStringLiteral("^/remote.php/dav/files/alice/q/"), 507,
            QStringLiteral("Sabre\\DAV\\Exception\\InsufficientStorage"), QStringLiteral("full"))));
        f.server.createDirectory(user, QStringLiteral("q"));
        auto a = upload(f, QStringLiteral("q/a.bin"), QByteArray(100, 'a'));
        auto b = upload(f, QStringLiteral("q/b.bin"), QByteArray(100, 'b'));
        auto elsewhere = upload(f, QStringLiteral("other.bin"), QByteArray(100, 'o'));
        int insufficientCount = 0;
        f.prepare = [&insufficientCount](FarhavenPropagator &p) {
            QObject::connect(&p, &FarhavenPropagator::insufficientRemoteStorage, [&insufficientCount] { ++insufficientCount; });
        };
        // Order matters with one job at a time: a.bin has to fail first, since its 507 is what
        // tells the client how little space is left before b.bin is looked at.
        const Outcome outcome = f.run({ elsewhere, a, b });
        for (const QString &path : { QStringLiteral("q/a.bin"), QStringLiteral("q/b.bin") }) {
            QCOMPARE(outcome.item(path)->_status, SyncFileItem::DetailError);
            // Also true for b.bin, which never reached the server: an upload stopped by the guess
            // reports the same status and text as one the server refused.
            QCOMPARE(int(outcome.item(path)->_httpErrorCode), 507);
            QCOMPARE(outcome.item(path)->_errorString, QStringLiteral("Upload of 100 B exceeds the quota for the folder"));
        }
        QCOMPARE(puts(f, QStringLiteral("q/a.bin")).size(), 1);
        QCOMPARE(puts(f, QStringLiteral("q/b.bin")).size(), 0);
        QCOMPARE(outcome.item(QStringLiteral("other.bin"))->_status, SyncFileItem::Success);
        // One signal for each of the two files, whether the server or the guess stopped it.
        QCOMPARE(insufficientCount, 2);
    }

    void repeatedResettingErrorsDropTheUploadEntry()
    {
        qputenv("FARHAVEN_PARALLEL_CHUNK", "0");
        Fixture f;
        f.options._initialChunkSize = 10;
        const QByteArray content(30, 'r');
        f.server.addFault(always(Fault::davError("PUT", QStringLiteral("-chunking-"), 412,
            QStringLiteral("Sabre\\DAV\\Exception\\PreconditionFailed"), QStringLiteral("no"))));
        SyncJournalDb::UploadInfo stored;
        stored._valid = true;
        stored._chunk = 1;
        stored._transferid = 42;
        // Size and modification time are those of the file uploaded in the loop, so the entry is
        // accepted for resuming. The URL checked below would otherwise not show the stored
        // transfer id.
        stored._size = content.size();
        stored._modtime = mtime;
        f.journal->setUploadInfo(QStringLiteral("r.bin"), stored);
        for (int attempt = 1; attempt <= 4; ++attempt) {
            f.server.log().clear();
            f.journal->wipeErrorBlacklistEntry(QStringLiteral("r.bin")); // or the repeated soft error escalates
            auto item = upload(f, QStringLiteral("r.bin"), content);
            const Outcome outcome = f.run({ item });
            QCOMPARE(outcome.item(QStringLiteral("r.bin"))->_status, SyncFileItem::SoftError);
            // 42 XOR 10 is 32, and 30 bytes in chunks of 10 make 3, so the first request goes to
            // r.bin-chunking-32-3-1. Starting at chunk 1 in each attempt shows that the entry was
            // still in use.
            QCOMPARE(puts(f).value(0).path, QStringLiteral("/remote.php/dav/files/alice/r.bin-chunking-%1-3-1").arg(42u ^ 10u));
            const auto info = f.journal->getUploadInfo(QStringLiteral("r.bin"));
            // The count of errors is 1, 2 and 3 after the first three attempts, and the fourth
            // removes the entry. The next upload then starts anew instead of resuming a transfer
            // the server keeps refusing.
            QCOMPARE(info._valid, attempt < 4);
            if (attempt < 4)
                QCOMPARE(info._errorCount, attempt);
        }
        qputenv("FARHAVEN_PARALLEL_CHUNK", "1");
    }

    // ---- the local file moves on during the upload ----------------------

    void localChangeWhileHeld_data()
    {
        QTest::addColumn<qint64>("chunkSize");
        QTest::addColumn<bool>("remove");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        // With a single PUT the local change cannot affect the request being held, so the item
        // succeeds and only the resync flag tells of the change. With chunks, the file is checked
        // again before the next one and the item ends with a soft error.
        QTest::newRow("one PUT, changed") << qint64(0) << false << int(SyncFileItem::Success) << QString();
        QTest::newRow("one PUT, removed") << qint64(0) << true << int(SyncFileItem::Success) << QString();
        QTest::newRow("between chunks, changed") << qint64(10) << false << int(SyncFileItem::SoftError) << QStringLiteral("Local file changed during sync.");
        QTest::newRow("between chunks, removed") << qint64(10) << true << int(SyncFileItem::SoftError) << QStringLiteral("The local file was removed during sync.");
    }
    void localChangeWhileHeld()
    {
        QFETCH(qint64, chunkSize);
        QFETCH(bool, remove);
        QFETCH(int, status);
        QFETCH(QString, error);
        qputenv("FARHAVEN_PARALLEL_CHUNK", "0");
        Fixture f;
        if (chunkSize > 0)
            f.options._initialChunkSize = chunkSize;
        const QByteArray first(25, '1');
        const QByteArray final = "the final content, longer than before";
        auto item = upload(f, QStringLiteral("f.bin"), first);
        // For chunks just the first one is held, so the change falls between chunk 0 and chunk 1.
        const int gate = f.server.addGate("PUT", chunkSize > 0 ? QStringLiteral("-chunking-\\d+-3-0$") : QStringLiteral("f\\.bin$"));
        whenHeld(f, gate, [&] {
            if (remove) {
                QVERIFY(QFile::remove(f.localPath(QStringLiteral("f.bin"))));
            } else {
                f.writeLocal(QStringLiteral("f.bin"), final);
                // The time is moved on explicitly, as the rewrite could otherwise leave the test
                // with an arbitrary one. The third upload argument below, mtime + 100, has to
                // agree with it.
                FileSystem::setModTime(f.localPath(QStringLiteral("f.bin")), mtime + 100);
            }
        });
        const Outcome outcome = f.run({ item });
        qputenv("FARHAVEN_PARALLEL_CHUNK", "1");
        QCOMPARE(int(outcome.item(QStringLiteral("f.bin"))->_status), status);
        if (!error.isEmpty())
            QCOMPARE(outcome.item(QStringLiteral("f.bin"))->_errorString, error);
        QVERIFY(outcome.resyncNeeded);
        // The local removal must not be passed on by the upload itself, even when the server
        // already holds the file.
        QVERIFY(f.server.requests("DELETE").isEmpty());
        // Three chunks were planned for 25 bytes. After the first, the change is noticed and no
        // more are sent.
        if (chunkSize > 0)
            QCOMPARE(puts(f).size(), 1);

        if (remove) {
            // What the server holds stays: the next discovery decides about it.
            if (chunkSize == 0)
                QCOMPARE(f.server.content(user, QStringLiteral("f.bin")), first);
            return;
        }
        // The next run sends what the file holds now.
        auto again = upload(f, QStringLiteral("f.bin"), final, chunkSize == 0 ? TREELAY_INSTRUCTION_SYNC : TREELAY_INSTRUCTION_NEW, mtime + 100);
        const Outcome next = f.run({ again });
        QCOMPARE(next.item(QStringLiteral("f.bin"))->_status, SyncFileItem::Success);
        verifyUploaded(f, QStringLiteral("f.bin"), final);
    }

    void minimumAge_data()
    {
        QTest::addColumn<qint64>("ageMs");
        QTest::addColumn<bool>("uploaded");
        // The age is the clock minus the file's time, and a negative one means that the file's
        // time lies ahead. Files are held back from 9999 ms ahead up to 1999 ms old. At 2000 ms
        // the file counts as settled, and at 10000 ms or more ahead waiting would not help, so it
        // is sent.
        QTest::newRow("1999 ms") << qint64(1999) << false;
        QTest::newRow("2000 ms") << qint64(2000) << true;
        QTest::newRow("just written") << qint64(0) << false;
        QTest::newRow("9999 ms ahead") << qint64(-9999) << false;
        QTest::newRow("10000 ms ahead") << qint64(-10000) << true;
        QTest::newRow("a day ahead") << qint64(-86400000) << true;
    }
    void minimumAge()
    {
        QFETCH(qint64, ageMs);
        QFETCH(bool, uploaded);
        Fixture f;
        // mtime is in seconds and the age in milliseconds, so the time is scaled before the age is
        // added. The conversion to local time below changes how the moment is expressed, not the
        // moment.
        const QDateTime now = QDateTime::fromMSecsSinceEpoch(mtime * 1000 + ageMs, Qt::UTC);
        f.prepare = [now](FarhavenPropagator &p) { p.setDateTimeProvider(std::make_shared<FixedClock>(now.toLocalTime())); };
        auto item = upload(f, QStringLiteral("young.txt"), "young");
        const Outcome outcome = f.run({ item });
        const auto done = outcome.item(QStringLiteral("young.txt"));
        if (uploaded) {
            QCOMPARE(done->_status, SyncFileItem::Success);
            QVERIFY(!outcome.resyncNeeded);
            QCOMPARE(puts(f).size(), 1);
        } else {
            QCOMPARE(done->_status, SyncFileItem::SoftError);
            QCOMPARE(done->_errorString, QStringLiteral("Local file changed during sync."));
            // The file was not sent but is not lost either: the resync request makes a later run
            // look at it again.
            QVERIFY(outcome.resyncNeeded);
            QVERIFY(puts(f).isEmpty());
        }
    }

    // ---- encrypted folders ----------------------------------------------

    void encryptedUploadCarriesTheToken_data()
    {
        QTest::addColumn<int>("unlockStatus");
        QTest::newRow("unlocked") << 200;
        // The content is already stored when the unlock is tried, so a refused unlock must not
        // turn the upload into a failure.
        QTest::newRow("unlock refused") << 500;
    }
    void encryptedUploadCarriesTheToken()
    {
        QFETCH(int, unlockStatus);
        Fixture f;
        f.enableEncryption();
        auto factory = std::make_shared<FakeFactory>();
        factory->copyPath = f.dbDir.filePath(QStringLiteral("encrypted-copy"));
        factory->unlockStatus = unlockStatus;
        f.factory = factory;
        f.server.createDirectory(user, QStringLiteral("MANGLED"));
        // Links the local folder enc with its name on the server. The upload has to use that name
        // in the URL, while the journal row keeps the local path.
        f.recordEncryptedFolder(QStringLiteral("enc"), "MANGLED");
        auto item = upload(f, QStringLiteral("enc/secret.txt"), "plain text");
        const Outcome outcome = f.run({ item });
        QCOMPARE(outcome.item(QStringLiteral("enc/secret.txt"))->_status, SyncFileItem::Success);
        const auto sent = puts(f);
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent[0].path, QStringLiteral("/remote.php/dav/files/alice/MANGLED/RANDOM"));
        QCOMPARE(sent[0].headers.value("e2e-token"), QByteArray("tok-7"));
        QCOMPARE(f.server.content(user, QStringLiteral("MANGLED/RANDOM")), QByteArray("txet nialp"));
        // The exact list shows that one job was created and that the folder was unlocked once,
        // also in the row where the unlock is refused.
        QCOMPARE(factory->calls, (QStringList { QStringLiteral("upload MANGLED"), QStringLiteral("unlock") }));
        QVERIFY(f.row(QStringLiteral("enc/secret.txt")).isValid());
        QCOMPARE(f.row(QStringLiteral("enc/secret.txt"))._e2eMangledName, QByteArray("MANGLED/RANDOM"));
    }

    // The folder is unlocked before the item reports, also when the copy is gone.
    void encryptedCopyGoneUnlocksFirst()
    {
        Fixture f;
        f.enableEncryption();
        auto factory = std::make_shared<FakeFactory>();
        factory->copyPath = f.dbDir.filePath(QStringLiteral("encrypted-copy"));
        factory->writeCopy = false; // the copy to send is gone
        f.factory = factory;
        f.recordEncryptedFolder(QStringLiteral("enc"), "MANGLED");
        auto item = upload(f, QStringLiteral("enc/secret.txt"), "plain text");
        QStringList callsAtCompletion;
        // The log is copied at the moment the item reports. Reading it after the run could not
        // show whether the unlock came before or after the report.
        f.onCompleted = [&](const SyncFileItemPtr &) { callsAtCompletion = factory->calls; };
        const Outcome outcome = f.run({ item });
        QCOMPARE(outcome.item(QStringLiteral("enc/secret.txt"))->_status, SyncFileItem::SoftError);
        // The message ends with the path of the copy, not of the user's file, because the copy is
        // what could not be found.
        QCOMPARE(outcome.item(QStringLiteral("enc/secret.txt"))->_errorString, QStringLiteral("File Removed (start upload) ") + factory->copyPath);
        QCOMPARE(callsAtCompletion, (QStringList { QStringLiteral("upload MANGLED"), QStringLiteral("unlock") }));
        QVERIFY(puts(f).isEmpty());
    }

    void encryptionSetupFailure()
    {
        Fixture f;
        f.enableEncryption();
        auto factory = std::make_shared<FakeFactory>();
        // The job then emits error() without ever holding a lock. The item has to fail for good,
        // and the plain file must not be sent in place of the encrypted one.
        factory->failSetup = true;
        f.factory = factory;
        f.recordEncryptedFolder(QStringLiteral("enc"), "MANGLED");
        auto item = upload(f, QStringLiteral("enc/secret.txt"), "plain text");
        const Outcome outcome = f.run({ item });
        QCOMPARE(outcome.item(QStringLiteral("enc/secret.txt"))->_status, SyncFileItem::FatalError);
        QCOMPARE(outcome.item(QStringLiteral("enc/secret.txt"))->_errorString, QStringLiteral("Failed to upload encrypted file."));
        QVERIFY(puts(f).isEmpty());
    }

    void encryptedFolderWithoutServerEncryption()
    {
        Fixture f;
        auto factory = std::make_shared<FakeFactory>();
        // A factory is installed although it should not be used. Its empty call log at the end
        // proves that the upload was refused before any encryption job was created.
        f.factory = factory;
        f.server.createDirectory(user, QStringLiteral("enc"));
        // The journal marks the folder as encrypted but has no mangled name for it, and
        // enableEncryption() is not called here. The file could only go up in plain text, so the
        // item has to fail without a request.
        f.recordEncryptedFolder(QStringLiteral("enc"), QByteArray());
        auto item = upload(f, QStringLiteral("enc/secret.txt"), "plain text");
        const Outcome outcome = f.run({ item });
        QCOMPARE(outcome.item(QStringLiteral("enc/secret.txt"))->_status, SyncFileItem::NormalError);
        QVERIFY(outcome.item(QStringLiteral("enc/secret.txt"))->_errorString.contains(QLatin1String("end-to-end encrypt")));
        QVERIFY(puts(f).isEmpty());
        QVERIFY(factory->calls.isEmpty());
        QVERIFY(!f.server.find(user, QStringLiteral("enc/secret.txt")));
    }
};

// Starts the tests with a QCoreApplication, which gives the event loop that the network, the
// timers and the queued signals need without requiring a display.
QTEST_GUILESS_MAIN(TestPropagateUpload)
#include "testpropagateupload.moc"
