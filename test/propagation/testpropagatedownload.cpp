// PropagateDownloadFile against the loopback server and a real journal.

#include "common/checksums/checksums.h"
#include "common/journal/syncjournaldb.h"
#include "common/remotepermissions.h"
#include "config/filesystem.h"
#include "e2e/propagatedownloadencrypted.h"
#include "fixtures/downloadfixture.h"
#include "propagation/downloadtmpfilename.h"
#include "propagation/encryptionjobfactory.h"
#include "propagation/propagatedownloadfile.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QtTest>

using namespace DownloadTest;

namespace {

/// Draws the names it is given, then fresh ones; remembers every draw.
class ScriptedNameDownload : public PropagateDownloadFile
{
public:
    // The job writes through the drawn pointer during the run, so the list it points to must
    // outlive the job. The list of names may be empty, in which case each draw falls through to
    // the base class.
    ScriptedNameDownload(FarhavenPropagator *propagator, const SyncFileItemPtr &item, QStringList names, bool repeatLast, QStringList *drawn)
        : PropagateDownloadFile(propagator, item)
        , _names(std::move(names))
        , _repeatLast(repeatLast)
        , _drawn(drawn)
    {
    }

protected:
    // The base class asks for a name whenever it needs a new temporary file, so overriding this
    // one call lets a test force a collision while the rest of the download runs unchanged.
    QString drawTemporaryName() const override
    {
        QString name;
        // With one name left and repeatLast set, the name is returned without being taken, so it
        // comes up on each further draw. Without repeatLast, a list of one gives that name once,
        // and the second draw already comes from the base class.
        if (!_names.isEmpty())
            name = _repeatLast && _names.size() == 1 ? _names.first() : _names.takeFirst();
        else
            name = PropagateDownloadFile::drawTemporaryName();
        // Recorded for scripted and fresh names alike, so the length of the list is the number of
        // attempts the job made.
        _drawn->append(name);
        return name;
    }

private:
    // Mutable because the overridden draw is const, yet has to use up the list.
    mutable QStringList _names;
    bool _repeatLast;
    // Borrowed from the test, which reads it after the run.
    QStringList *_drawn;
};

/// Finds the file under a mangled name (or not), and "decrypts" by reversing the bytes.
class ReversingDownloadEncrypted : public PropagateDownloadEncrypted
{
public:
    // The mangled name carries three cases: a null string means the metadata cannot be had, an
    // empty but non-null one means metadata without a name for this file, and any other value is
    // the name on the server.
    ReversingDownloadEncrypted(FarhavenPropagator *propagator, const QString &parentPath, const SyncFileItemPtr &item, QObject *parent,
        QString mangledName, bool decrypts)
        : PropagateDownloadEncrypted(propagator, parentPath, item, parent)
        , _mangledName(std::move(mangledName))
        , _decrypts(decrypts)
    {
    }

    // Stands in for the metadata lookup and reports back through one of two signals, failed or
    // fileMetadataFound. The downloader can go on to its GET only after the second.
    void start() override
    {
        // The test has to be isNull, not isEmpty: QString() is null, while QStringLiteral("") is
        // empty but not null, and that second case must go on to report metadata found.
        if (_mangledName.isNull()) {
            // Queued, so the signal is emitted from the event loop after start() has returned, as
            // an answer from a network would be. With this object as context, the call is dropped
            // if the object is destroyed first.
            QMetaObject::invokeMethod(this, [this] { emit failed(); }, Qt::QueuedConnection);
            return;
        }
        // The name must be in the item before the signal is delivered, since that is where the
        // downloader can find it. An empty name leaves the field null although success is
        // signalled, so refusing that case is left to the downloader.
        _item->_encryptedFileName = _mangledName.isEmpty() ? QString() : _parentPath + QLatin1Char('/') + _mangledName;
        QMetaObject::invokeMethod(this, [this] { emit fileMetadataFound(); }, Qt::QueuedConnection);
    }

    // On entry the file names the downloaded ciphertext. On success it names the decrypted file
    // and the ciphertext is gone from disk; when decryption is scripted to fail, the error string
    // carries the text that the test expects on the item.
    bool decryptFile(QFile &file) override
    {
        if (!_decrypts) {
            _errorString = QStringLiteral("cannot decrypt");
            return false;
        }
        QByteArray content = readFile(file.fileName());
        std::reverse(content.begin(), content.end());
        // The plaintext also goes under a temporary name made from the item's own path, not
        // straight to the target, so putting it in place remains the downloader's step.
        const QString plain = _propagator->fullLocalPath(createDownloadTmpFileName(_item->_file));
        if (!writeFile(plain, content) || !QFile::remove(file.fileName()))
            return false;
        // The caller keeps using the same QFile, so it has to be pointed at the plaintext; the
        // path it held before was removed just above.
        file.setFileName(plain);
        return true;
    }

private:
    QString _mangledName;
    bool _decrypts;
};

// Makes the propagator use the reversing double in place of the real decryption job. Each job it
// creates gets the same mangled name and the same decryption outcome, so one factory describes one
// row of the test table.
class ReversingFactory : public EncryptionJobFactory
{
public:
    ReversingFactory(QString mangledName, bool decrypts)
        : _mangledName(std::move(mangledName))
        , _decrypts(decrypts)
    {
    }
    // Only the scripted values are added here; propagator, path, item and parent pass through
    // unchanged, so the double's lifetime follows the parent it is given.
    PropagateDownloadEncrypted *createDownloadEncrypted(
        FarhavenPropagator *propagator, const QString &parentPath, const SyncFileItemPtr &item, QObject *parent) override
    {
        return new ReversingDownloadEncrypted(propagator, parentPath, item, parent, _mangledName, _decrypts);
    }

private:
    QString _mangledName;
    bool _decrypts;
};

} // namespace

// QtTest calls a slot once for each row that the slot of the same name with the suffix _data has
// filled in. Each call builds its own Fixture, so a row does not depend on what an earlier one
// left in the server, the journal or the local folder.
class TestPropagateDownload : public QObject
{
    Q_OBJECT

private slots:
    // The content goes into a hidden temporary file beside the target, named
    // in the journal before the GET; one rename puts it in place with the
    // server's time, and the journal records it without a download entry.
    void landsViaHiddenTemporary_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("existsLocally");

        QTest::newRow("new") << "new.txt" << false;
        QTest::newRow("new in directory") << "dir/sub/new.txt" << false;
        QTest::newRow("changed") << "dir/changed.txt" << true;
    }
    void landsViaHiddenTemporary()
    {
        QFETCH(QString, path);
        QFETCH(bool, existsLocally);

        Fixture f;
        const QByteArray content = patterned(5000);
        f.server.createFile(user, path, content, serverMtime);
        const QString target = f.localPath(path);
        // The run contains only the file's item and none for its folders, so the test creates the
        // parent directories itself.
        QDir().mkpath(QFileInfo(target).path());
        SyncFileItemPtr item = downItem(f, path, existsLocally ? TREELAY_INSTRUCTION_SYNC : TREELAY_INSTRUCTION_NEW);
        // For a changed file the item has to carry the size and time that discovery would have
        // seen. They are read after the write, because the propagator refuses to replace a file
        // that no longer matches them.
        if (existsLocally) {
            f.writeLocal(path, "old local content");
            // Owner-only permissions are stricter than the usual default for new files, so finding
            // them again at the end shows that they were carried over and did not just happen to
            // match.
            QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
            item->_previousSize = QFileInfo(target).size();
            item->_previousModtime = FileSystem::getModTime(target);
        }

        SyncJournalDb::DownloadInfo during;
        QByteArray targetDuring;
        bool tmpExistedDuring = false;
        // The gate holds the GET at the server, which gives a fixed moment to look at the journal
        // and the disk before the body arrives. The path is escaped so that its dot matches only a
        // dot.
        const int gate = f.server.addGate("GET", QRegularExpression::escape(path));
        // The state is copied into locals here and checked after the run, because the verify
        // macros return only from the function they stand in. The request must be released at the
        // end, or the download would wait for its answer.
        QObject::connect(&f.server, &TestServer::Server::requestHeld, [&](int id) {
            during = f.journal->getDownloadInfo(path);
            tmpExistedDuring = QFileInfo::exists(f.localPath(during._tmpfile));
            targetDuring = readFile(target);
            f.server.releaseOne(id);
        });

        const Outcome outcome = f.run({ item });
        f.server.releaseGate(gate);
        QVERIFY(outcome.finished);
        QCOMPARE(int(outcome.item(path)->_status), int(SyncFileItem::Success));

        QVERIFY(during._valid);
        QCOMPARE(during._etag, f.serverEtag(path));
        // The test learns the temporary name from the journal entry, as a later run would, so this
        // also shows that the stored name is one the downloader will recognise as its own.
        QVERIFY2(PropagateDownloadFile::isOwnTemporaryName(path, during._tmpfile), qPrintable(during._tmpfile));
        QVERIFY(QFileInfo(during._tmpfile).fileName().startsWith(QLatin1Char('.')));
        QVERIFY(tmpExistedDuring);
        // The marker is what readFile gives for a file that it cannot open. In the new cases it
        // shows that nothing stood under the target's name during the GET; in the changed case the
        // old content was still there.
        QCOMPARE(targetDuring, existsLocally ? QByteArray("old local content") : QByteArray("<unreadable>"));

        QCOMPARE(readFile(target), content);
        QCOMPARE(FileSystem::getModTime(target), serverMtime);
        QVERIFY(!QFileInfo::exists(f.localPath(during._tmpfile)));
        QCOMPARE(leftoverTemporaries(QFileInfo(target).path()), QStringList());
        // Qt also reports a group of bits for the current user, 0x0700, which repeats rights
        // already counted elsewhere. The mask drops it: a file the owner can read and write may
        // report 0x6600, and 0x6600 & 0x7077 leaves 0x6000, which is ReadOwner | WriteOwner.
        if (existsLocally)
            {
            // Owner, group and other bits: the replaced file's survive.
            QCOMPARE(int(QFileInfo(target).permissions()) & 0x7077, int(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        }

        const SyncJournalFileRecord rec = f.row(path);
        QVERIFY(rec.isValid());
        QCOMPARE(rec._etag, f.serverEtag(path));
        QCOMPARE(rec._fileSize, qint64(content.size()));
        QCOMPARE(rec._modtime, serverMtime);
        QVERIFY(!f.journal->getDownloadInfo(path)._valid);
        // One entry, with the value 0: the single item completed once, and by then its job was no
        // longer counted as active.
        QCOMPARE(outcome.activeJobsAtCompletion, QVector<int> { 0 });
    }

    // A connection closed mid-body keeps the partial file and its entry; the
    // next run asks for the rest from the partial file's size and the result
    // is the server's file byte for byte.
    // A body that stops part way, whether the connection drops or the run is
    // aborted while pieces are in flight (and, for a large body, still
    // waiting for the hash), leaves nothing under the file's name: only the
    // hidden temporary file, which the next run resumes with a range.
    void interruptedBodyResumes_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("abort");
        // The connection closes after two fifths of the body: 120000 of 300000 bytes here, and
        // 1258291 of 3145728 in the next row. The size column lets the same steps cover a small
        // body and one large enough to be hashed while it is written.
        QTest::newRow("connection closed") << 300000 << false;
        QTest::newRow("connection closed, hashed while written") << 3 * 1024 * 1024 << false;
        QTest::newRow("aborted, hashed while written") << 3 * 1024 * 1024 << true;
    }
    void interruptedBodyResumes()
    {
        QFETCH(int, size);
        QFETCH(bool, abort);
        Fixture f;
        const QString path = QStringLiteral("dir/big.bin");
        const QByteArray content = patterned(size);
        // With a checksum from the server, the second run can succeed only if the hash covers the
        // resumed beginning as well as the newly fetched rest.
        f.server.createFile(user, path, content, serverMtime)->checksums = "SHA1:" + QCryptographicHash::hash(content, QCryptographicHash::Sha1).toHex();
        QDir().mkpath(f.localPath(QStringLiteral("dir")));
        const QString pattern = QRegularExpression::escape(path);
        if (abort) {
            // Slowing the body keeps the transfer going long enough for the abort to fall inside
            // it. Without this the loopback server could deliver everything before the abort was
            // handled.
            f.server.addFault(Fault::throttle("GET", pattern, 4 * 1024 * 1024));
            f.prepare = [size](FarhavenPropagator &p) {
                QObject::connect(&p, &FarhavenPropagator::progress, &p, [&p, size](const SyncFileItem &, qint64 bytes) {
                    // For 3145728 bytes the abort is asked for once 1048576 have been reported.
                    // Progress comes repeatedly, hence the check of the abort flag, and the call
                    // is queued so that the propagator is not aborted from inside its own signal.
                    if (bytes >= size / 3 && !p._abortStarted)
                        QMetaObject::invokeMethod(&p, [&p] { p.abort(); }, Qt::QueuedConnection);
                });
            };
        } else {
            f.server.addFault(Fault::closeMidBody("GET", pattern, size * 2 / 5));
        }

        const Outcome first = f.run({ downItem(f, path) });
        QVERIFY(first.finished);
        QVERIFY(first.item(path)->_status != SyncFileItem::Success);
        // The filter leaves out QDir::Hidden, so the dot-named temporary file is not listed. An
        // empty list therefore means that nothing visible was left, while the partial file itself
        // is checked through the journal below.
        QCOMPARE(QDir(f.localPath(QStringLiteral("dir"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
        const SyncJournalDb::DownloadInfo info = f.journal->getDownloadInfo(path);
        QVERIFY(info._valid);
        QVERIFY(!f.row(path).isValid());
        // How much reached the disk depends on timing and buffering, so the size is measured and
        // not assumed. The test asks only that it lies strictly between nothing and everything,
        // and that the bytes are a true beginning of the content.
        const qint64 partial = QFileInfo(f.localPath(info._tmpfile)).size();
        QVERIFY2(partial > 0 && partial < content.size(), qPrintable(QString::number(partial)));
        QCOMPARE(readFile(f.localPath(info._tmpfile)), content.left(partial));

        // Both the fault and the prepare hook outlast a run. If they stayed, the second download
        // would be cut off or aborted like the first.
        f.server.clearFaults();
        f.prepare = nullptr;
        const Outcome second = f.run({ downItem(f, path) });
        QVERIFY(second.finished);
        QCOMPARE(int(second.item(path)->_status), int(SyncFileItem::Success));
        const auto gets = f.requests("GET");
        // The request list spans both runs: the first entry is the interrupted GET, which asked
        // for the whole file, and the last is the resuming one.
        QCOMPARE(gets.size(), 2);
        QVERIFY(gets.first().headers.value("Range").isEmpty());
        // Byte offsets start at 0, so a partial file of N bytes holds 0 to N-1 and the first
        // missing one is N. The open end asks for everything from there on.
        QCOMPARE(gets.last().headers.value("Range"), "bytes=" + QByteArray::number(partial) + '-');
        QCOMPARE(readFile(f.localPath(path)), content);
        QCOMPARE(f.row(path)._checksumHeader, "SHA1:" + QCryptographicHash::hash(content, QCryptographicHash::Sha1).toHex());
        QCOMPARE(leftoverTemporaries(f.localPath(QStringLiteral("dir"))), QStringList());
        QVERIFY(!f.journal->getDownloadInfo(path)._valid);
    }

    void resumeAnswerIsChecked_data()
    {
        const QString pattern = QStringLiteral("r\\.bin");
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<int>("status");

        // The answer here is the whole body from its first byte. Appending it to the 2000 bytes
        // already on disk would give 11000 bytes in place of 9000, so the old part must not be
        // kept in front of it.
        QTest::newRow("range ignored") << Fault::ignoreRange("GET", pattern) << int(SyncFileItem::Success);
        // A Content-Range that is off by 10 does not continue at byte 2000. Appending it would
        // misplace the rest, so the item fails and the partial file must still hold exactly its
        // 2000 bytes afterwards.
        QTest::newRow("range shifted") << Fault::shiftContentRange("GET", pattern, 10) << int(SyncFileItem::NormalError);
    }
    void resumeAnswerIsChecked()
    {
        QFETCH(Fault, fault);
        QFETCH(int, status);

        Fixture f;
        const QString path = QStringLiteral("r.bin");
        const QByteArray content = patterned(9000);
        f.server.createFile(user, path, content, serverMtime);
        // Leaves the first 2000 bytes in a temporary file with a journal entry for it, and returns
        // that file's path relative to the sync folder. The next run then starts as a resume.
        const QString tmpName = leavePartialDownload(f, path, content.left(2000));
        f.server.addFault(fault);

        const Outcome outcome = f.run({ downItem(f, path) });
        QCOMPARE(int(outcome.item(path)->_status), status);
        QCOMPARE(f.requests("GET").first().headers.value("Range"), QByteArray("bytes=2000-"));
        if (status == SyncFileItem::Success) {
            QCOMPARE(readFile(f.localPath(path)), content);
            QCOMPARE(leftoverTemporaries(f.localPath()), QStringList());
        } else {
            QVERIFY(!QFileInfo::exists(f.localPath(path)));
            QCOMPARE(readFile(f.localPath(tmpName)), content.left(2000));
        }
    }

    // A stored entry that cannot be resumed: an own temporary file of another
    // ETag is deleted; a stored name of another form or directory is never
    // touched nor appended to. Either way the file downloads whole.
    void unusableEntryStartsAfresh_data()
    {
        QTest::addColumn<QString>("storedName");
        QTest::addColumn<bool>("sameEtag");
        QTest::addColumn<bool>("removed");

        // The only row where the stored file may be deleted: its name has the downloader's own
        // form and it lies beside the target, so the changed ETag makes it a stale leftover and
        // not somebody's file.
        QTest::newRow("own name, ETag changed") << "dir/.f.txt.~1a2b" << false << true;
        QTest::newRow("user file, ETag changed") << "dir/notes.txt" << false << false;
        // The same ETag would allow a resume, so the form of the name alone has to rule this entry
        // out. Otherwise the download would be appended to a user's file.
        QTest::newRow("user file, same ETag") << "dir/notes.txt" << true << false;
        QTest::newRow("other directory, same ETag") << "other/.f.txt.~1a2b" << true << false;
        // The string begins with the target's directory but resolves to the folder above it.
        // Comparing only the beginning of the path would accept it.
        QTest::newRow("parent by dots, same ETag") << "dir/../.f.txt.~1a2b" << true << false;
    }
    void unusableEntryStartsAfresh()
    {
        QFETCH(QString, storedName);
        QFETCH(bool, sameEtag);
        QFETCH(bool, removed);

        Fixture f;
        const QString path = QStringLiteral("dir/f.txt");
        const QByteArray content = patterned(4000);
        f.server.createFile(user, path, content, serverMtime);
        QDir().mkpath(f.localPath(QStringLiteral("dir")));
        // These 14 bytes make a wrong resume visible: the GET would carry a range from byte 14,
        // and the content of the file would change.
        f.writeLocal(storedName, "precious bytes");
        // The server's ETag can be read only after createFile. The fixed value stands for an entry
        // written for an earlier version of the file.
        recordResumeEntry(f, path, storedName, sameEtag ? f.serverEtag(path) : QByteArray("older-etag"));

        const Outcome outcome = f.run({ downItem(f, path) });
        QVERIFY(outcome.finished);
        QCOMPARE(int(outcome.item(path)->_status), int(SyncFileItem::Success));
        QCOMPARE(readFile(f.localPath(path)), content);
        QVERIFY(f.requests("GET").last().headers.value("Range").isEmpty());
        if (removed)
            QVERIFY(!QFileInfo::exists(f.localPath(storedName)));
        else
            QCOMPARE(readFile(f.localPath(storedName)), QByteArray("precious bytes"));
        QVERIFY(!f.journal->getDownloadInfo(path)._valid);
    }

    // A failed GET: its status, and whether the partial file and its entry
    // stay for a resume. What cannot be resumed is dropped.
    void failedRequest_data()
    {
        const QString pattern = QStringLiteral("f\\.bin");
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<bool>("partial");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("resync");
        QTest::addColumn<bool>("kept");

        // The file no longer exists on the server, so its partial content has nothing left to
        // continue and goes together with the journal entry.
        QTest::newRow("404") << Fault::respond("GET", pattern, 404) << true << int(SyncFileItem::SoftError)
                             << QStringLiteral("File was deleted from server") << false << false;
        // The server cannot satisfy the range, and the same partial file would lead to the same
        // request again. Dropping it lets the resync start from the first byte.
        QTest::newRow("416 to a range") << Fault::respond("GET", pattern, 416) << true << int(SyncFileItem::SoftError) << QString() << true
                                        << false;
        QTest::newRow("412") << Fault::respond("GET", pattern, 412) << true << int(SyncFileItem::SoftError) << QString() << false << true;
        QTest::newRow("423") << Fault::davError("GET", pattern, 423, QStringLiteral("Sabre\\DAV\\Exception\\Locked"), QStringLiteral("locked"))
                             << true << int(SyncFileItem::FileLocked) << QString() << true << true;
        // This row and the next differ only in the flag given to the fault: both are 503 answers,
        // but maintenance is fatal for the run, while unavailable storage is an error of this item
        // alone. The partial file stays in both.
        QTest::newRow("503 maintenance") << Fault::maintenance("GET", pattern, true) << true << int(SyncFileItem::FatalError) << QString()
                                         << false << true;
        QTest::newRow("503 storage unavailable")
            << Fault::maintenance("GET", pattern, false) << true << int(SyncFileItem::NormalError) << QString() << false << true;
        // The same failure is run with and without earlier bytes. A fresh temporary file is still
        // empty and not worth resuming, so it goes; the 1000 bytes of the next row stay.
        QTest::newRow("closed before the body, fresh") << always(Fault::closeConnection("GET", pattern)) << false << int(SyncFileItem::NormalError)
                                                       << QString() << false << false;
        QTest::newRow("closed before the body, resuming") << always(Fault::closeConnection("GET", pattern)) << true
                                                          << int(SyncFileItem::NormalError) << QString() << false << true;
    }
    void failedRequest()
    {
        QFETCH(Fault, fault);
        QFETCH(bool, partial);
        QFETCH(int, status);
        QFETCH(QString, error);
        QFETCH(bool, resync);
        QFETCH(bool, kept);

        Fixture f;
        const QString path = QStringLiteral("f.bin");
        const QByteArray content = patterned(8000);
        f.server.createFile(user, path, content, serverMtime);
        // Without a partial file there is neither a temporary file nor an entry beforehand, and
        // the check of the Range header further down is skipped.
        const QString tmpName = partial ? leavePartialDownload(f, path, content.left(1000)) : QString();
        f.server.addFault(fault);

        const Outcome outcome = f.run({ downItem(f, path) });
        verifyFailure(outcome, path, status, error, resync);
        QVERIFY(!QFileInfo::exists(f.localPath(path)));
        if (partial)
            QCOMPARE(f.requests("GET").first().headers.value("Range"), QByteArray("bytes=1000-"));
        // The entry is read again after the run, because file and entry must agree: a kept entry
        // has to name a file with the unchanged beginning, and a dropped one must leave no
        // temporary file.
        const SyncJournalDb::DownloadInfo after = f.journal->getDownloadInfo(path);
        QCOMPARE(after._valid, kept);
        if (kept) {
            QCOMPARE(readFile(f.localPath(after._tmpfile)), content.left(partial ? 1000 : 0));
        } else {
            QCOMPARE(leftoverTemporaries(f.localPath()), QStringList());
        }
    }

    // A partial file that is already whole is put in place without a request.
    void completeTemporaryNeedsNoRequest()
    {
        Fixture f;
        const QString path = QStringLiteral("whole.txt");
        const QByteArray content = patterned(4096);
        f.server.createFile(user, path, content, serverMtime);
        // The partial file holds all 4096 bytes, offsets 0 to 4095. A resume would have to ask for
        // bytes from 4096 on, which do not exist, so the job has to notice this before it sends a
        // request.
        const QString tmpName = leavePartialDownload(f, path, content);

        const Outcome outcome = f.run({ downItem(f, path) });
        QVERIFY(outcome.finished);
        QCOMPARE(int(outcome.item(path)->_status), int(SyncFileItem::Success));
        QVERIFY(f.requests("GET").isEmpty());
        QCOMPARE(readFile(f.localPath(path)), content);
        QVERIFY(!QFileInfo::exists(f.localPath(tmpName)));
        QVERIFY(!f.journal->getDownloadInfo(path)._valid);
    }

    // A server time of 0 leaves nothing behind: no file, no temporary, no record.
    void invalidModificationTimeIsRefused()
    {
        Fixture f;
        const QString path = QStringLiteral("t.txt");
        f.server.createFile(user, path, "content", 0);
        SyncFileItemPtr item = downItem(f, path);
        // Set on the item as well as on the server's file, so the refusal does not depend on which
        // of the two times the downloader looks at.
        item->_modtime = 0;

        const Outcome outcome = f.run({ item });
        QVERIFY(outcome.finished);
        QCOMPARE(int(outcome.item(path)->_status), int(SyncFileItem::NormalError));
        QCOMPARE(outcome.item(path)->_errorString, QStringLiteral("File t.txt has invalid modified time reported by server. Do not save it."));
        QVERIFY(!QFileInfo::exists(f.localPath(path)));
        QCOMPARE(leftoverTemporaries(f.localPath()), QStringList());
        QVERIFY(!f.row(path).isValid());
    }

    // A local file changed after discovery is not overwritten; the finished
    // temporary file waits for the next run, which needs no GET.
    void localChangeSinceDiscoveryIsKept()
    {
        Fixture f;
        const QString path = QStringLiteral("edited.txt");
        const QByteArray content = patterned(3000);
        f.server.createFile(user, path, content, serverMtime);
        f.writeLocal(path, "as discovery saw it");
        SyncFileItemPtr item = downItem(f, path, TREELAY_INSTRUCTION_SYNC);
        // Size and time are taken between the two writes, which makes the item describe a file
        // that has since changed. The texts are 19 and 28 bytes long, so the change shows in the
        // size even if both writes get the same time.
        item->_previousSize = QFileInfo(f.localPath(path)).size();
        item->_previousModtime = FileSystem::getModTime(f.localPath(path));
        f.writeLocal(path, "edited by the user meanwhile");

        const Outcome outcome = f.run({ item });
        verifyFailure(outcome, path, SyncFileItem::SoftError, QStringLiteral("File has changed since discovery"), true);
        QCOMPARE(readFile(f.localPath(path)), QByteArray("edited by the user meanwhile"));
        const SyncJournalDb::DownloadInfo waiting = f.journal->getDownloadInfo(path);
        QVERIFY(waiting._valid);
        QCOMPARE(readFile(f.localPath(waiting._tmpfile)), content);

        // The next discovery sees both sides changed: the edit becomes a
        // conflict copy and the waiting file takes its place, with no GET.
        SyncFileItemPtr next = downItem(f, path, TREELAY_INSTRUCTION_CONFLICT);
        // The expected size and time now describe the user's edit. With the old values the second
        // run would again stop because the file has changed since discovery.
        next->_previousSize = QFileInfo(f.localPath(path)).size();
        next->_previousModtime = FileSystem::getModTime(f.localPath(path));
        const Outcome second = f.run({ next });
        QCOMPARE(int(second.item(path)->_status), int(SyncFileItem::Conflict));
        // The count covers both runs, so 1 means that only the first one fetched anything and the
        // second used the waiting temporary file.
        QCOMPARE(f.requests("GET").size(), 1);
        QCOMPARE(readFile(f.localPath(path)), content);
        const QStringList copies = QDir(f.localPath()).entryList({ QStringLiteral("edited*conflict*") }, QDir::Files);
        QCOMPARE(copies.size(), 1);
        QCOMPARE(readFile(f.localPath(copies.first())), QByteArray("edited by the user meanwhile"));
        QCOMPARE(leftoverTemporaries(f.localPath()), QStringList());
    }

    // Remote permissions without W leave the file read-only; with W writable.
    void remotePermissionsSetWritability_data()
    {
        QTest::addColumn<QString>("permissions");
        QTest::addColumn<bool>("writable");

        QTest::newRow("read-only share") << "S" << false;
        QTest::newRow("writable") << "WDNVS" << true;
        // No permission information is not the same as permissions without W: the file must stay
        // writable when nothing is known about it.
        QTest::newRow("unknown") << QString() << true;
    }
    void remotePermissionsSetWritability()
    {
        QFETCH(QString, permissions);
        QFETCH(bool, writable);

        Fixture f;
        const QString path = QStringLiteral("p.txt");
        f.server.createFile(user, path, "content", serverMtime);
        SyncFileItemPtr item = downItem(f, path);
        // The empty string is turned into a default-constructed value and is not parsed, which
        // keeps the unknown case apart from a permission string that the server did send.
        item->_remotePerm = permissions.isEmpty() ? RemotePermissions() : RemotePermissions::fromServerString(permissions);

        const Outcome outcome = f.run({ item });
        QCOMPARE(int(outcome.item(path)->_status), int(SyncFileItem::Success));
        QCOMPARE(bool(QFileInfo(f.localPath(path)).permissions() & QFileDevice::WriteOwner), writable);
    }

    // A directory where the file goes: an empty one is removed, one with
    // content (hidden content too) is moved aside as a conflict copy.
    void directoryInTheWay_data()
    {
        QTest::addColumn<QString>("inside");
        QTest::addColumn<bool>("movedAside");
        QTest::addColumn<int>("instruction");
        QTest::addColumn<bool>("folderThere");

        // The column is declared as int, so the instruction is stored as one and cast back when
        // the item is made.
        const int typeChange = TREELAY_INSTRUCTION_TYPE_CHANGE;
        QTest::newRow("empty") << QString() << false << typeChange << true;
        // A directory listing leaves out dot files unless it is asked for them. Judging by such a
        // listing, the folder would look empty and the user's file would be removed with it.
        QTest::newRow("hidden file inside") << ".hidden" << true << typeChange << true;
        QTest::newRow("file inside") << "kept.txt" << true << typeChange << true;
        // Nothing stands in the way on disk, but the journal still lists the folder and its
        // contents, so those rows have to be cleaned up even without a folder to remove.
        QTest::newRow("folder already gone") << QString() << false << typeChange << false;
        QTest::newRow("conflict, file inside") << "kept.txt" << true << int(TREELAY_INSTRUCTION_CONFLICT) << true;
    }
    void directoryInTheWay()
    {
        QFETCH(QString, inside);
        QFETCH(bool, movedAside);
        QFETCH(int, instruction);
        QFETCH(bool, folderThere);

        Fixture f;
        const QString path = QStringLiteral("thing");
        f.server.createFile(user, path, "now a file", serverMtime);
        if (folderThere)
            QVERIFY(QDir().mkpath(f.localPath(path)));
        if (!inside.isEmpty())
            f.writeLocal(path + QLatin1Char('/') + inside, "user data");
        // What the journal knew of the folder: nothing of it is here any more.
        for (const char *known : { "thing", "thing/synced.txt", "thing/sub", "thing/sub/deep.txt" }) {
            // These rows describe the folder as it was last synced: itself, a file, a subfolder
            // and a file in that. If they survived, the journal would list children below
            // something that is now a file.
            SyncJournalFileRecord record;
            record._path = known;
            // The type follows from the name: "thing/sub/deep.txt" is recorded as a file,
            // "thing/sub" as a directory.
            record._type = QByteArray(known).endsWith(".txt") ? ItemTypeFile : ItemTypeDirectory;
            record._modtime = serverMtime;
            record._etag = "old";
            QVERIFY(f.journal->setFileRecord(record));
        }

        const Outcome outcome = f.run({ downItem(f, path, static_cast<SyncInstructions>(instruction)) });
        QVERIFY(outcome.finished);
        // The status follows the instruction, not whether something was moved aside: a type change
        // with a file inside makes a conflict copy too, yet ends in Success.
        const auto expectedStatus = instruction == TREELAY_INSTRUCTION_CONFLICT ? SyncFileItem::Conflict : SyncFileItem::Success;
        QCOMPARE(int(outcome.item(path)->_status), int(expectedStatus));
        QCOMPARE(readFile(f.localPath(path)), QByteArray("now a file"));
        SyncJournalFileRecord record;
        QVERIFY(f.journal->getFileRecord(path, &record));
        QCOMPARE(int(record._type), int(ItemTypeFile));
        QStringList below;
        QVERIFY(f.journal->getFilesBelowPath(path.toUtf8(), [&](const SyncJournalFileRecord &r) {
            // The path itself is allowed to have a row, since the new file has just been recorded
            // there. Only rows beneath it count as leftovers.
            if (r._path != path.toUtf8())
                below.append(QString::fromUtf8(r._path));
        }));
        QCOMPARE(below, QStringList());
        // Only directories are listed, because the folder is moved aside as a whole; its content
        // is then looked up inside the copy.
        const QStringList copies = QDir(f.localPath()).entryList({ QStringLiteral("thing*conflict*") }, QDir::Dirs | QDir::NoDotAndDotDot);
        QCOMPARE(copies.size(), movedAside ? 1 : 0);
        if (movedAside)
            QCOMPARE(readFile(f.localPath(copies.first() + QLatin1Char('/') + inside)), QByteArray("user data"));
    }

    // An encrypted folder whose metadata cannot be had: the download is
    // refused rather than the encrypted bytes being put in place.
    void encryptedFolderIsRefused()
    {
        Fixture f;
        f.enableEncryption();
        const QString path = QStringLiteral("secret/f.txt");
        f.server.createFile(user, path, "ciphertext", serverMtime);
        f.recordEncryptedFolder(QStringLiteral("secret"), "mangled");
        QDir().mkpath(f.localPath(QStringLiteral("secret")));

        const Outcome outcome = f.run({ downItem(f, path) });
        verifyFailure(outcome, path, SyncFileItem::NormalError,
            QStringLiteral("File secret/f.txt cannot be downloaded because encryption information is missing."), false);
        // The pattern limits the check to the WebDAV path. What must not happen is a fetch of the
        // encrypted body; a GET elsewhere on the server would not fail the test.
        QVERIFY(f.server.requests("GET", QStringLiteral("^/remote\\.php/dav/")).isEmpty());
        QVERIFY(!QFileInfo::exists(f.localPath(path)));
    }

    // Inside an encrypted folder the body is fetched under its server-side
    // name and decrypted before it is put in place; any failure leaves no file.
    void encryptedDownload_data()
    {
        QTest::addColumn<QString>("mangledName");
        QTest::addColumn<bool>("decrypts");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        const QString missing = QStringLiteral("File secret/f.txt cannot be downloaded because encryption information is missing.");
        QTest::newRow("decrypted") << QStringLiteral("A1B2") << true << int(SyncFileItem::Success) << QString();
        QTest::newRow("no metadata") << QString() << true << int(SyncFileItem::NormalError) << missing;
        // QStringLiteral("") is empty but not null, so the double reports metadata found without
        // setting a name. The item has to end with the same error as in the row before, though it
        // gets there by the other signal.
        QTest::newRow("metadata without a name") << QStringLiteral("") << true << int(SyncFileItem::NormalError) << missing;
        // Here the body is fetched first and the failure comes afterwards, so this row shows that
        // ciphertext already on disk is not put in place.
        QTest::newRow("decryption fails") << QStringLiteral("A1B2") << false << int(SyncFileItem::NormalError) << QStringLiteral("cannot decrypt");
    }
    void encryptedDownload()
    {
        QFETCH(QString, mangledName);
        QFETCH(bool, decrypts);
        QFETCH(int, status);
        QFETCH(QString, error);
        Fixture f;
        f.enableEncryption();
        f.factory = std::make_shared<ReversingFactory>(mangledName, decrypts);
        const QString path = QStringLiteral("secret/f.txt");
        // The server knows the file only under its mangled name. Its body is the expected text
        // backwards, so the double's reversal turns "txetrehpic" into "ciphertext"; putting the
        // body in place undecrypted would fail the comparison.
        f.server.createFile(user, QStringLiteral("secret/A1B2"), "txetrehpic", serverMtime);
        f.recordEncryptedFolder(QStringLiteral("secret"), "mangled");
        QDir().mkpath(f.localPath(QStringLiteral("secret")));
        // The server has no file under the plain path, so direction, size and time are set by
        // hand. The size is that of the 10-byte body.
        SyncFileItemPtr item = f.makeItem(path, TREELAY_INSTRUCTION_NEW, ItemTypeFile);
        item->_direction = SyncFileItem::Down;
        item->_size = 10;
        item->_modtime = serverMtime;

        const Outcome outcome = f.run({ item });
        QCOMPARE(outcome.item(path)->_status, SyncFileItem::Status(status));
        if (status == SyncFileItem::Success) {
            QCOMPARE(readFile(f.localPath(path)), QByteArray("ciphertext"));
            QCOMPARE(f.requests("GET").size(), 1);
            QVERIFY(f.requests("GET").first().path.endsWith(QLatin1String("/secret/A1B2")));
        } else {
            QCOMPARE(outcome.item(path)->_errorString, error);
            QVERIFY(!QFileInfo::exists(f.localPath(path)));
        }
        // True for the null and the empty name alike: without a name to ask for, the item must end
        // before any GET.
        if (mangledName.isEmpty())
            QVERIFY(f.requests("GET").isEmpty());
    }

    // An abort while the GET is in flight ends the item without putting anything in place.
    void abortDuringTransfer()
    {
        Fixture f;
        const QString path = QStringLiteral("a.bin");
        f.server.createFile(user, path, patterned(5000), serverMtime);
        // The run is aborted while the server holds the GET, before any of the body has been sent.
        // The temporary file is still empty, so unlike an abort in the middle of a body this one
        // leaves nothing to resume.
        f.abortWhenHeld = "GET";

        const Outcome outcome = f.run({ downItem(f, path) });
        QVERIFY(outcome.finished);
        QVERIFY(!outcome.success);
        QVERIFY(outcome.item(path)->_status != SyncFileItem::Success);
        QVERIFY(!QFileInfo::exists(f.localPath(path)));
        QVERIFY(!f.row(path).isValid());
        QCOMPARE(leftoverTemporaries(f.localPath()), QStringList());
    }

    // Too little free space ends the item before any request; a fresh empty
    // temporary file goes, a partial one being resumed stays; only "low"
    // tells the user interface that local storage is short. The limits are
    // read once per process: CTest runs this with them set.
    void lowDiskSpace_data()
    {
        QTest::addColumn<bool>("partial");
        QTest::newRow("fresh") << false;
        QTest::newRow("resuming") << true;
    }
    void lowDiskSpace()
    {
        QFETCH(bool, partial);
        // The variable serves as switch and expectation in one: unset, the test is skipped; "low"
        // expects the limit that fails a single item, and any other value the one that stops the
        // run.
        const QString expected = qEnvironmentVariable("QUAYSTONE_EXPECT_DISK_SPACE");
        if (expected.isEmpty())
            QSKIP("runs with free-space limits set in its environment");

        Fixture f;
        const QString path = QStringLiteral("d.bin");
        const QByteArray content = patterned(6000);
        f.server.createFile(user, path, content, serverMtime);
        const QString tmpName = partial ? leavePartialDownload(f, path, content.left(100)) : QString();
        int signalled = 0;
        // The signal belongs to the propagator, so it has to be connected in the prepare hook,
        // before the items run. A counter is used so that a repeated signal would also be noticed.
        f.prepare = [&](FarhavenPropagator &p) {
            QObject::connect(&p, &FarhavenPropagator::insufficientLocalStorage, [&] { ++signalled; });
        };

        const Outcome outcome = f.run({ downItem(f, path) });
        QVERIFY(outcome.finished);
        const auto done = outcome.item(path);
        QCOMPARE(signalled, expected == QLatin1String("low") ? 1 : 0);
        // In the low case the item fails with a detail error and the user interface is told once.
        // In the other case the status is fatal and there is no signal.
        if (expected == QLatin1String("low")) {
            QCOMPARE(int(done->_status), int(SyncFileItem::DetailError));
            QCOMPARE(done->_errorString, QStringLiteral("The download would reduce free local disk space below the limit"));
        } else {
            QCOMPARE(int(done->_status), int(SyncFileItem::FatalError));
            // Only the beginning is compared, because the text goes on with the limit, which
            // depends on the environment.
            QVERIFY2(done->_errorString.startsWith(QStringLiteral("Free space on disk is less than ")), qPrintable(done->_errorString));
        }
        QVERIFY(f.requests("GET").isEmpty());
        QVERIFY(!QFileInfo::exists(f.localPath(path)));
        if (partial)
            QCOMPARE(readFile(f.localPath(tmpName)), content.left(100));
        else
            QCOMPARE(leftoverTemporaries(f.localPath()), QStringList());
    }

    // A conflict of equal size may need no transfer: a strong checksum, or a
    // weak one with equal times, that matches the local file keeps it and
    // only takes the server's time. Otherwise the file is downloaded, and it
    // is a conflict only when the content differs.
    void conflictWithoutTransfer_data()
    {
        QTest::addColumn<QByteArray>("local");
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<bool>("sameTime");
        QTest::addColumn<int>("gets");
        QTest::addColumn<int>("status");

        const QByteArray same("0123456789");
        QTest::newRow("SHA1 matches, times differ") << same << QByteArray("SHA1") << false << 0 << int(SyncFileItem::Success);
        QTest::newRow("MD5 matches, times differ") << same << QByteArray("MD5") << false << 0 << int(SyncFileItem::Success);
        // The local text has the same 10 bytes as the server's, in another order, so size cannot
        // tell them apart. The checksum can; the file is fetched, and the different content makes
        // it a conflict.
        QTest::newRow("SHA1 differs") << QByteArray("9876543210") << QByteArray("SHA1") << false << 1 << int(SyncFileItem::Conflict);
        // A weak checksum is not enough while the times differ, so one GET is made. The fetched
        // content then equals the local file, which is why the result is Success without a
        // conflict copy.
        QTest::newRow("Adler32 matches, times differ") << same << QByteArray("Adler32") << false << 1 << int(SyncFileItem::Success);
        QTest::newRow("Adler32 matches, times equal") << same << QByteArray("Adler32") << true << 0 << int(SyncFileItem::Success);
    }
    void conflictWithoutTransfer()
    {
        QFETCH(QByteArray, local);
        QFETCH(QByteArray, type);
        QFETCH(bool, sameTime);
        QFETCH(int, gets);
        QFETCH(int, status);

        Fixture f;
        const QString path = QStringLiteral("both.txt");
        const QByteArray content("0123456789");
        f.server.createFile(user, path, content, serverMtime);
        f.writeLocal(path, local);
        // When the times are to differ, the local file is made 500 older than the server's. The
        // item's previous time is read after this; otherwise the file would seem to have changed
        // since discovery.
        QVERIFY(FileSystem::setModTime(f.localPath(path), sameTime ? serverMtime : serverMtime - 500));
        SyncFileItemPtr item = downItem(f, path, TREELAY_INSTRUCTION_CONFLICT);
        item->_previousSize = local.size();
        item->_previousModtime = FileSystem::getModTime(f.localPath(path));
        QByteArray bytes = content;
        // The checksum functions read from a device, and a QBuffer needs a byte array that it may
        // modify, hence the copy of the constant content. Only one of the three functions runs, so
        // the buffer is read once from its start.
        QBuffer buffer(&bytes);
        QVERIFY(buffer.open(QIODevice::ReadOnly));
        // The header describes the server's content, never the local file's. Whether the two match
        // is for the propagator to find out by hashing the local file.
        item->_checksumHeader = type + ':' + (type == "SHA1" ? calcSha1(&buffer) : type == "MD5" ? calcMd5(&buffer) : calcAdler32(&buffer));

        const Outcome outcome = f.run({ item });
        QVERIFY(outcome.finished);
        QCOMPARE(int(outcome.item(path)->_status), status);
        QCOMPARE(f.requests("GET").size(), gets);
        QCOMPARE(readFile(f.localPath(path)), content);
        // The server's time is expected in all rows, including those where the local file is kept
        // and only its time is changed.
        QCOMPARE(FileSystem::getModTime(f.localPath(path)), serverMtime);
        const QStringList copies = QDir(f.localPath()).entryList({ QStringLiteral("both*conflict*") }, QDir::Files);
        QCOMPARE(copies.size(), status == SyncFileItem::Conflict ? 1 : 0);
        QVERIFY(f.row(path).isValid());
        QCOMPARE(outcome.activeJobsAtCompletion, QVector<int> { 0 });
    }

    // A conflict on a name near the 255-byte limit: the conflict copy's name
    // fits, so the copy is made, the server's file lands and no temporary
    // file stays behind.
    void conflictOnLongName_data()
    {
        QTest::addColumn<QString>("name");

        // Counted in UTF-8: six Cyrillic letters of 2 bytes and a space make 13 bytes, 19 times 13
        // is 247, and "x.txt" brings it to 252. As a QString it has only 138 characters, so a
        // limit checked in characters would miss the problem.
        QTest::newRow("cyrillic") << QString::fromUtf8("\xd0\xb4\xd0\xb0\xd0\xbd\xd0\xbd\xd1\x8b\xd0\xb5 ").repeated(19) + "x.txt";
        // Two characters of 3 bytes each, 42 times, make 252 bytes with no space or extension
        // where the name could be cut conveniently.
        QTest::newRow("cjk") << QString::fromUtf8("\xe6\x96\x87\xe4\xbb\xb6").repeated(42);
        // Each repetition is 6 + 4 + 1 = 11 bytes, so 22 of them and "end" make 245. The emoji
        // takes two UTF-16 units in a QString, so shortening must not split it.
        QTest::newRow("emoji") << QString::fromUtf8("emoji \xf0\x9f\x8c\x8a ").repeated(22) + "end";
    }
    void conflictOnLongName()
    {
        QFETCH(QString, name);
        // Guards the rows themselves: the name has to be valid on disk, yet so long that adding
        // even the 15 bytes of "conflicted copy" would pass 255. The conflict copy can then exist
        // only if its name is shortened.
        QVERIFY(name.toUtf8().size() > 240 && name.toUtf8().size() <= 255);

        Fixture f;
        const QString path = QStringLiteral("dir/") + name;
        const QByteArray content("from the server");
        f.server.createFile(user, path, content, serverMtime);
        QDir().mkpath(f.localPath(QStringLiteral("dir")));
        f.writeLocal(path, "edited here");
        SyncFileItemPtr item = downItem(f, path, TREELAY_INSTRUCTION_CONFLICT);
        item->_previousSize = QFileInfo(f.localPath(path)).size();
        item->_previousModtime = FileSystem::getModTime(f.localPath(path));

        const Outcome outcome = f.run({ item });
        QVERIFY(outcome.finished);
        QCOMPARE(int(outcome.item(path)->_status), int(SyncFileItem::Conflict));
        QCOMPARE(readFile(f.localPath(path)), content);
        // The pattern starts with a wildcard because the copy's name need not contain the whole
        // original name. The copy is then recognised by its content.
        const QStringList copies = QDir(f.localPath(QStringLiteral("dir"))).entryList({ QStringLiteral("*conflicted copy*") }, QDir::Files);
        QCOMPARE(copies.size(), 1);
        QVERIFY(copies.first().toUtf8().size() <= 255);
        QCOMPARE(readFile(f.localPath(QStringLiteral("dir/") + copies.first())), QByteArray("edited here"));
        QCOMPARE(leftoverTemporaries(f.localPath(QStringLiteral("dir"))), QStringList());
        QVERIFY(!f.journal->getDownloadInfo(path)._valid);
    }

    // A direct download URL is fetched with its cookies; when it fails the
    // file comes through WebDAV; a URL that is not http(s) is never fetched.
    void directDownload_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("served");
        QTest::addColumn<QStringList>("getPaths");

        const QString dav = QStringLiteral("/remote.php/dav/files/alice/dd.txt");
        QTest::newRow("served") << "/direct/dd" << true << QStringList { QStringLiteral("/direct/dd") };
        // Both requests are expected, in this order: the direct URL first, then the WebDAV path
        // once that has failed.
        QTest::newRow("fails, retried through WebDAV") << "/direct/gone" << false << QStringList { QStringLiteral("/direct/gone"), dav };
        // The local path must not appear among the requests or be read as a source; the download
        // goes to WebDAV at once and still succeeds.
        QTest::newRow("file scheme") << "file:///etc/hostname" << false << QStringList { dav };
    }
    void directDownload()
    {
        QFETCH(QString, url);
        QFETCH(bool, served);
        QFETCH(QStringList, getPaths);

        Fixture f;
        const QString path = QStringLiteral("dd.txt");
        const QByteArray content = patterned(1500);
        f.server.createFile(user, path, content, serverMtime);
        // A url that begins with a slash is a path on the test server and is made absolute; the
        // file URL is passed on unchanged.
        const QString fullUrl = url.startsWith(QLatin1Char('/')) ? f.server.url().toString() + url : url;
        // Only the served row registers the URL at the server. For "/direct/gone" nothing is
        // registered, so the GET fails there and forces the second attempt.
        if (served)
            QVERIFY(f.server.setDirectDownload(user, path, fullUrl, QStringLiteral("grant=1")));
        SyncFileItemPtr item = downItem(f, path);
        item->_directDownloadUrl = fullUrl;
        item->_directDownloadCookies = QStringLiteral("grant=1");

        const Outcome outcome = f.run({ item });
        QVERIFY(outcome.finished);
        QCOMPARE(int(outcome.item(path)->_status), int(SyncFileItem::Success));
        QCOMPARE(readFile(f.localPath(path)), content);
        QStringList seen;
        for (const auto &request : f.requests("GET"))
            seen.append(request.path);
        // Comparing the whole list checks the order and also that no further GET was made.
        QCOMPARE(seen, getPaths);
        if (served)
            QVERIFY(f.requests("GET").first().headers.value("Cookie").contains("grant=1"));
    }

    // The conflict headers of the answer become the journal's conflict
    // record once the file is in place.
    void conflictHeadersAreRecorded()
    {
        Fixture f;
        const QString path = QStringLiteral("doc (conflicted copy).txt");
        TestServer::FileNode *node = f.server.createFile(user, path, "theirs", serverMtime);
        // The headers are attached to the server's file and travel with the GET's answer; the item
        // itself is not given any of these values.
        node->conflictHeaders.set("FH-Conflict", "1");
        node->conflictHeaders.set("FH-ConflictBaseFileId", "4242");
        node->conflictHeaders.set("FH-ConflictBaseEtag", "base-etag");
        node->conflictHeaders.set("FH-ConflictBaseMtime", "1600000000");
        node->conflictHeaders.set("FH-ConflictInitialBasePath", "doc.txt");

        const Outcome outcome = f.run({ downItem(f, path) });
        QCOMPARE(int(outcome.item(path)->_status), int(SyncFileItem::Success));
        const ConflictRecord record = f.journal->conflictRecord(path.toUtf8());
        QCOMPARE(record._path, path.toUtf8());
        QCOMPARE(record._baseFileId, QByteArray("4242"));
        QCOMPARE(record._baseEtag, QByteArray("base-etag"));
        // The header carries the time as text, while the record holds a number, so this also
        // checks the conversion.
        QCOMPARE(record._baseModtime, qint64(1600000000));
        QCOMPARE(record._basePath, QByteArray("doc.txt"));
    }

    // An empty answer for a file the server listed as non-empty is not put in place.
    void emptyBodyForNonEmptyFile()
    {
        Fixture f;
        const QString path = QStringLiteral("e.txt");
        f.server.createFile(user, path, QByteArray(), serverMtime);
        SyncFileItemPtr item = downItem(f, path);
        // The server really holds an empty file, but the item claims 10 bytes as if discovery had
        // listed them. The transfer itself therefore succeeds, and only the comparison with the
        // announced size can refuse the result.
        item->_size = 10;

        const Outcome outcome = f.run({ item });
        QCOMPARE(int(outcome.item(path)->_status), int(SyncFileItem::NormalError));
        QVERIFY2(outcome.item(path)->_errorString.startsWith(QStringLiteral("The downloaded file is empty, but the server said it should have been ")),
            qPrintable(outcome.item(path)->_errorString));
        QVERIFY(!QFileInfo::exists(f.localPath(path)));
        QCOMPARE(leftoverTemporaries(f.localPath()), QStringList());
    }

    // A stored temporary name that is a link is neither appended through nor
    // removed: the file it points at keeps its content.
    void storedTemporaryLinkIsNotFollowed()
    {
        Fixture f;
        const QString path = QStringLiteral("l.txt");
        const QByteArray content = patterned(3000);
        f.server.createFile(user, path, content, serverMtime);
        // The link's target lies outside the sync folder, so any write or removal that followed
        // the link would reach a file that has nothing to do with the sync.
        QTemporaryDir outside;
        const QString victim = outside.filePath(QStringLiteral("victim.txt"));
        QVERIFY(writeFile(victim, "keep me"));
        // The name comes from the same function that makes real temporary names, so it has the
        // accepted form and only the fact that it is a link can rule it out.
        const QString tmpName = createDownloadTmpFileName(path);
        QVERIFY(QFile::link(victim, f.localPath(tmpName)));
        recordResumeEntry(f, path, tmpName);

        const Outcome outcome = f.run({ downItem(f, path) });
        QCOMPARE(int(outcome.item(path)->_status), int(SyncFileItem::Success));
        QCOMPARE(readFile(victim), QByteArray("keep me"));
        QVERIFY(QFileInfo(f.localPath(tmpName)).isSymLink());
        QCOMPARE(readFile(f.localPath(path)), content);
        // Renaming the link into place would have made the target a link to the outside file, with
        // the wrong content behind it. The target has to be a regular file of its own.
        QVERIFY(!QFileInfo(f.localPath(path)).isSymLink());
    }

    // The transmission checksum guards the content: a mismatch removes the
    // temporary file, leaves the target alone and asks for another run. A
    // base64 Content-MD5 is understood as well as a hex one.
    void checksumValidation_data()
    {
        const QByteArray content = patterned(3000);
        // The raw 16-byte digest is kept, because the rows below encode it both ways: 24
        // characters in base64, 32 in hex.
        const QByteArray md5 = QCryptographicHash::hash(content, QCryptographicHash::Md5);
        const QByteArray otherMd5 = QCryptographicHash::hash("other", QCryptographicHash::Md5);
        const QString pattern = QStringLiteral("c\\.txt");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QByteArray>("storedChecksums");
        // A QVariant lets a row do without a fault: a default-constructed one is invalid, and the
        // test then adds nothing to the server.
        QTest::addColumn<QVariant>("fault");
        QTest::addColumn<int>("status");

        const QByteArray sha1 = QCryptographicHash::hash(content, QCryptographicHash::Sha1).toHex();
        QTest::newRow("SHA1 right") << content << ("SHA1:" + sha1) << QVariant() << int(SyncFileItem::Success);
        // Forty hex digits are a well-formed SHA1, so the row fails on the value and not on the
        // form.
        QTest::newRow("SHA1 wrong") << content << QByteArray("SHA1:" + QByteArray(40, '0')) << QVariant() << int(SyncFileItem::SoftError);
        QTest::newRow("Content-MD5 base64 right")
            << content << QByteArray() << QVariant::fromValue(Fault::setHeader("GET", pattern, "Content-MD5", md5.toBase64()))
            << int(SyncFileItem::Success);
        QTest::newRow("Content-MD5 base64 wrong")
            << content << QByteArray() << QVariant::fromValue(Fault::setHeader("GET", pattern, "Content-MD5", otherMd5.toBase64()))
            << int(SyncFileItem::SoftError);
        QTest::newRow("no checksum") << content << QByteArray() << QVariant() << int(SyncFileItem::Success);
        QTest::newRow("Content-MD5 hex right") << content << QByteArray()
                                               << QVariant::fromValue(Fault::setHeader("GET", pattern, "Content-MD5", md5.toHex()))
                                               << int(SyncFileItem::Success);

        // Large bodies are hashed while they are written, with the account's type beside the answer's.
        const QByteArray large = patterned(3 * 1024 * 1024);
        const QByteArray largeSha1 = QCryptographicHash::hash(large, QCryptographicHash::Sha1).toHex();
        const QByteArray largeMd5 = QCryptographicHash::hash(large, QCryptographicHash::Md5).toHex();
        QTest::newRow("large, SHA1 right") << large << ("SHA1:" + largeSha1) << QVariant() << int(SyncFileItem::Success);
        // This is the correct SHA1 of the small content, a valid checksum that belongs to other
        // bytes.
        QTest::newRow("large, SHA1 wrong") << large << ("SHA1:" + sha1) << QVariant() << int(SyncFileItem::SoftError);
        // The answer carries MD5 but the journal is to record SHA1, so this row needs both hashes
        // of the same body: one to check the answer, the other to keep.
        QTest::newRow("large, MD5 right") << large << ("MD5:" + largeMd5) << QVariant() << int(SyncFileItem::Success);
        QTest::newRow("large, MD5 wrong") << large << ("MD5:" + md5.toHex()) << QVariant() << int(SyncFileItem::SoftError);
        QTest::newRow("large, no checksum") << large << QByteArray() << QVariant() << int(SyncFileItem::Success);
    }
    void checksumValidation()
    {
        QFETCH(QByteArray, content);
        QFETCH(QByteArray, storedChecksums);
        QFETCH(QVariant, fault);
        QFETCH(int, status);

        Fixture f;
        const QString path = QStringLiteral("c.txt");
        f.server.createFile(user, path, content, serverMtime)->checksums = storedChecksums;
        if (fault.isValid())
            f.server.addFault(fault.value<Fault>());

        const Outcome outcome = f.run({ downItem(f, path) });
        QVERIFY(outcome.finished);
        const auto done = outcome.item(path);
        QCOMPARE(int(done->_status), status);
        // Checked for both outcomes. After a mismatch the bytes are known to be wrong, so unlike
        // an interrupted body they must not stay for a resume.
        QCOMPARE(leftoverTemporaries(f.localPath()), QStringList());
        if (status == SyncFileItem::Success) {
            QCOMPARE(readFile(f.localPath(path)), content);
            // The journal keeps the account's preferred type, computed when the answer carried another.
            QCOMPARE(f.row(path)._checksumHeader, "SHA1:" + QCryptographicHash::hash(content, QCryptographicHash::Sha1).toHex());
            return;
        }
        QVERIFY(!QFileInfo::exists(f.localPath(path)));
        QVERIFY(!done->_errorString.isEmpty());
        QVERIFY(outcome.resyncNeeded);
        QVERIFY(!f.row(path).isValid());
    }

    // The temporary file is created exclusively: a file that already has the
    // drawn name is neither written nor put in place; another name is drawn,
    // and when none can be had the item fails.
    void temporaryFileIsCreatedExclusively_data()
    {
        QTest::addColumn<bool>("alwaysTaken");
        QTest::addColumn<int>("status");

        QTest::newRow("taken once") << false << int(SyncFileItem::Success);
        QTest::newRow("always taken") << true << int(SyncFileItem::NormalError);
    }
    void temporaryFileIsCreatedExclusively()
    {
        QFETCH(bool, alwaysTaken);
        QFETCH(int, status);

        Fixture f;
        const QString path = QStringLiteral("x.txt");
        const QByteArray content = patterned(2000);
        f.server.createFile(user, path, content, serverMtime);
        // Made by the same function as real temporary names, so the collision is with a file that
        // looks just like the downloader's own. Its content shows later whether it was opened for
        // writing.
        const QString taken = createDownloadTmpFileName(path);
        f.writeLocal(taken, "someone else's file");
        QStringList drawn;
        // The hook replaces the job for this one path and returns null for any other item. The
        // list of drawn names is declared outside, so it is still there after the job is gone.
        f.makeJob = [&](FarhavenPropagator *p, const SyncFileItemPtr &item) -> PropagateItemJob * {
            if (item->_file != path)
                return nullptr;
            return new ScriptedNameDownload(p, item, { taken }, alwaysTaken, &drawn);
        };

        const Outcome outcome = f.run({ downItem(f, path) });
        QVERIFY(outcome.finished);
        QCOMPARE(int(outcome.item(path)->_status), status);
        QCOMPARE(readFile(f.localPath(taken)), QByteArray("someone else's file"));
        QCOMPARE(drawn.first(), taken);
        // More than one draw shows that the job tried again after the collision. In the row where
        // the name is always taken, the run finishing at all shows that the number of attempts is
        // limited.
        QVERIFY(drawn.size() > 1);
        if (alwaysTaken) {
            // The temporary file has to exist before the request goes out, so without one there is
            // no GET and no journal entry.
            QVERIFY(f.requests("GET").isEmpty());
            QVERIFY(!QFileInfo::exists(f.localPath(path)));
            QVERIFY(!f.journal->getDownloadInfo(path)._valid);
        } else {
            QCOMPARE(drawn.size(), 2);
            QCOMPARE(readFile(f.localPath(path)), content);
            // The one file left with a temporary name is the other party's, still under the name
            // it had. The list holds bare file names, hence the fileName() call.
            QCOMPARE(leftoverTemporaries(f.localPath()), QStringList { QFileInfo(taken).fileName() });
        }
    }
};

// Runs the tests with a QCoreApplication, which provides the event loop that the queued signals
// and the loopback network need, without requiring a display.
QTEST_GUILESS_MAIN(TestPropagateDownload)
#include "testpropagatedownload.moc"
