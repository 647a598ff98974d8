// Uploads of large files in resumable chunks (upload directory, chunk PUTs,
// assembling MOVE) through the propagator, against the loopback server and a
// real journal.

#include "common/utility.h"
#include "config/filesystem.h"
#include "fixtures/remotejobfixture.h"
#include "propagation/propagateuploadencrypted.h"
#include "propagation/propagateuploadfileng.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QtTest>

using namespace RemoteJobTest;

namespace {

constexpr qint64 mtime = 1600000000;
const QString uploadsRoot = QStringLiteral("/remote.php/dav/uploads/alice/");

QByteArray sha1(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex();
}

/// 0123456789abcdefghij...: every chunk of ten bytes differs from the others.
QByteArray patterned(int size)
{
    QByteArray data;
    for (int i = 0; i < size; ++i)
        data.append("0123456789abcdefghijklmnopqrstuvwxyz"[i % 36]);
    return data;
}

/// The transfer id and chunk name of a request into the upload directories; empty when it is not one.
QPair<QString, QString> uploadParts(const QString &path)
{
    static const QRegularExpression re(QStringLiteral("^/remote.php/dav/uploads/alice/(\\d+)(?:/(.*))?$"));
    const auto m = re.match(path);
    return m.hasMatch() ? qMakePair(m.captured(1), m.captured(2)) : QPair<QString, QString>();
}

/// Sends a copy ten bytes longer than the file, as an encrypted copy with its tag would be, under RANDOM below the parent.
class PaddedUploadEncrypted : public PropagateUploadEncrypted
{
public:
    PaddedUploadEncrypted(FarhavenPropagator *propagator, const QString &remoteParentPath, const SyncFileItemPtr &item, QObject *parent,
        const QString &copyPath)
        : PropagateUploadEncrypted(propagator, remoteParentPath, item, parent)
        , _copyPath(copyPath)
    {
    }
    void start() override
    {
        QFile source(_propagator->fullLocalPath(_item->_file));
        QVERIFY(source.open(QIODevice::ReadOnly));
        const QByteArray copy = source.readAll() + QByteArray(10, 'T');
        QVERIFY(writeFile(_copyPath, copy));
        _folderToken = "tok-9";
        _folderId = "folder-1";
        const QString name = _remoteParentPath + QStringLiteral("/RANDOM");
        _item->_encryptedFileName = name;
        QMetaObject::invokeMethod(this, [this, name, copy] { emit finalized(_copyPath, name, quint64(copy.size())); }, Qt::QueuedConnection);
    }
    void unlockFolder() override
    {
        QMetaObject::invokeMethod(this, [this] {
            _folderToken.clear();
            emit folderUnlocked(_folderId, 200);
        }, Qt::QueuedConnection);
    }

private:
    QString _copyPath;
};

class PaddedFactory : public EncryptionJobFactory
{
public:
    PropagateUploadEncrypted *createUploadEncrypted(FarhavenPropagator *propagator, const QString &remoteParentPath, const SyncFileItemPtr &item, QObject *parent) override
    {
        return new PaddedUploadEncrypted(propagator, remoteParentPath, item, parent, copyPath);
    }
    QString copyPath;
};

} // namespace

class TestPropagateUploadNG : public QObject
{
    Q_OBJECT

    /// Resumable chunking on, chunks of a fixed size unless a test lets them adapt.
    static void chunked(Fixture &f, qint64 chunkSize = 10)
    {
        f.options._initialChunkSize = chunkSize;
        f.options._targetChunkUploadDuration = std::chrono::milliseconds(0);
        f.account->setCapabilities({ { QStringLiteral("dav"), QVariantMap { { QStringLiteral("chunking"), QStringLiteral("1.0") } } } });
    }

    static SyncFileItemPtr upload(Fixture &f, const QString &path, const QByteArray &content,
        SyncInstructions instruction = TREELAY_INSTRUCTION_NEW, qint64 modtime = mtime)
    {
        f.writeLocal(path, content);
        FileSystem::setModTime(f.localPath(path), modtime);
        auto item = f.makeItem(path, instruction, ItemTypeFile);
        item->_size = content.size();
        item->_modtime = modtime;
        return item;
    }

    static QList<TestServer::RecordedRequest> chunkPuts(Fixture &f)
    {
        return f.server.requests("PUT", QStringLiteral("^/remote.php/dav/uploads/"));
    }

    static void verifyUploaded(Fixture &f, const QString &path, const QByteArray &content)
    {
        QCOMPARE(sha1(f.server.content(user, path)), sha1(content));
        const SyncJournalFileRecord rec = f.row(path);
        QVERIFY(rec.isValid());
        const TestServer::FileNode *node = f.server.find(user, path);
        QVERIFY(node);
        QCOMPARE(rec._etag, node->etag);
        QCOMPARE(rec._fileId, f.server.treeContext().idForm(node->fileId).toLatin1());
        QCOMPARE(rec._fileSize, qint64(content.size()));
        QVERIFY(!f.journal->getUploadInfo(path)._valid);
    }

    /// Sends one request as another client would, and waits for its answer.
    static int send(Fixture &f, const QByteArray &verb, const QUrl &url, const QByteArray &data = QByteArray())
    {
        QNetworkReply *reply = f.account->sendRawRequest(verb, url, QNetworkRequest(), data);
        QSignalSpy finished(reply, &QNetworkReply::finished);
        if (!reply->isFinished())
            finished.wait(5000);
        reply->deleteLater();
        return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    }

    /// An upload directory of `transferId` on the server with these chunks.
    static void stageUpload(Fixture &f, uint transferId, const QList<QPair<QString, QByteArray>> &chunks)
    {
        const QUrl dir = PropagateUploadFileNG::uploadDirectoryUrl(f.account, transferId);
        const int created = send(f, "MKCOL", dir);
        QVERIFY(created == 201 || created == 405);
        for (const auto &chunk : chunks)
            QCOMPARE(send(f, "PUT", Utility::concatUrlPath(dir, chunk.first), chunk.second), 201);
        f.server.log().clear();
    }

    static void storeEntry(Fixture &f, const QString &path, uint transferId, qint64 size, qint64 modtime = mtime)
    {
        SyncJournalDb::UploadInfo info;
        info._valid = true;
        info._transferid = transferId;
        info._size = size;
        info._modtime = modtime;
        f.journal->setUploadInfo(path, info);
    }

    /// Calls `action` once the gate holds its first request, then lets the request go.
    static void whenHeld(Fixture &f, int gate, std::function<void()> action)
    {
        auto done = std::make_shared<bool>(false);
        QObject::connect(&f.server, &TestServer::Server::requestHeld, &f.server, [&f, gate, action, done](int id) {
            if (id != gate || *done)
                return;
            *done = true;
            action();
            QTimer::singleShot(0, &f.server, [&f, gate] { f.server.releaseGate(gate); });
        });
    }

private slots:
    void initTestCase() { qRegisterMetaType<SyncFileItemPtr>(); }

    // ---- the protocol ---------------------------------------------------

    void chunkedUpload_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("changed");
        QTest::addColumn<QList<qint64>>("chunkSizes");
        QTest::newRow("last chunk short") << "big.bin" << 25 << false << QList<qint64> { 10, 10, 5 };
        // No empty PUT after the last full chunk.
        QTest::newRow("exact multiple") << "big.bin" << 30 << false << QList<qint64> { 10, 10, 10 };
        QTest::newRow("changed file") << "Docs/a b.txt" << 21 << true << QList<qint64> { 10, 10, 1 };
    }
    void chunkedUpload()
    {
        QFETCH(QString, path);
        QFETCH(int, size);
        QFETCH(bool, changed);
        QFETCH(QList<qint64>, chunkSizes);
        Fixture f;
        chunked(f);
        if (changed)
            f.server.createFile(user, path, "old content");
        const QByteArray content = patterned(size);
        auto item = upload(f, path, content, changed ? TREELAY_INSTRUCTION_SYNC : TREELAY_INSTRUCTION_NEW);
        const QByteArray oldEtag = f.serverEtag(path);

        const Outcome outcome = f.run({ item });
        QCOMPARE(outcome.item(path)->_status, SyncFileItem::Success);
        QVERIFY(f.server.requests("PUT", QStringLiteral("^/remote.php/dav/files/")).isEmpty());

        const auto mkcols = f.server.requests("MKCOL");
        QCOMPARE(mkcols.size(), 1);
        const QString transferId = uploadParts(mkcols[0].path).first;
        QVERIFY(!transferId.isEmpty());
        QVERIFY(uploadParts(mkcols[0].path).second.isEmpty());
        QCOMPARE(mkcols[0].headers.value("FH-Total-Length"), QByteArray::number(size));

        const auto puts = chunkPuts(f);
        QCOMPARE(puts.size(), chunkSizes.size());
        qint64 offset = 0;
        qint64 previousAnswered = mkcols[0].lastAnswerByteNs;
        for (int i = 0; i < puts.size(); ++i) {
            QCOMPARE(puts[i].path, uploadsRoot + transferId + QStringLiteral("/%1").arg(i, 16, 10, QLatin1Char('0')));
            QCOMPARE(puts[i].headers.value("FH-Chunk-Offset"), QByteArray::number(offset));
            QCOMPARE(puts[i].bodySize, chunkSizes[i]);
            QCOMPARE(puts[i].bodySha1, sha1(content.mid(int(offset), int(chunkSizes[i]))));
            QVERIFY(!puts[i].headers.contains("FH-Checksum") && !puts[i].headers.contains("X-FH-Mtime"));
            // One after the other: never two chunks in flight.
            QVERIFY(puts[i].receivedNs > previousAnswered);
            previousAnswered = puts[i].lastAnswerByteNs;
            offset += chunkSizes[i];
        }

        const auto moves = f.server.requests("MOVE");
        QCOMPARE(moves.size(), 1);
        const auto &move = moves[0];
        QVERIFY(move.receivedNs > previousAnswered);
        QCOMPARE(move.path, uploadsRoot + transferId + QStringLiteral("/.file"));
        const QByteArray destination = "/remote.php/dav/files/alice/" + QUrl::toPercentEncoding(path, "/");
        QVERIFY2(move.headers.value("Destination").endsWith(destination), move.headers.value("Destination"));
        QCOMPARE(move.headers.value("FH-Total-Length"), QByteArray::number(size));
        QCOMPARE(move.headers.value("FH-Checksum"), "SHA1:" + sha1(content));
        QCOMPARE(move.headers.value("X-FH-Mtime"), QByteArray::number(mtime));
        QVERIFY(!move.headers.contains("If-Match"));
        QCOMPARE(move.headers.value("If"), changed ? "<" + destination + "> ([\"" + oldEtag + "\"])" : QByteArray());
        verifyUploaded(f, path, content);
        QCOMPARE(f.server.find(user, path)->mtime, mtime);
    }

    void chunkUrls()
    {
        Fixture f;
        chunked(f);
        const QUrl dir = PropagateUploadFileNG::uploadDirectoryUrl(f.account, 4294967295u);
        QCOMPARE(dir.path(), QStringLiteral("/remote.php/dav/uploads/alice/4294967295"));
        QVERIFY(dir.query().isEmpty());
    }

    void answerOfTheMove_data()
    {
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<QString>("error");
        const QString pattern = QStringLiteral("/\\.file$");
        QTest::newRow("no file id") << Fault::dropHeader("MOVE", pattern, "FH-FileID") << QStringLiteral("Missing File ID from server");
        Fault noEtag = Fault::dropHeader("MOVE", pattern, "ETag");
        noEtag.droppedHeaders.append("FH-ETag");
        QTest::newRow("no ETag") << noEtag << QStringLiteral("Missing ETag from server");
        QTest::newRow("200") << Fault::respond("MOVE", pattern, 200) << QStringLiteral("Unexpected return code from server (200)");
    }
    void answerOfTheMove()
    {
        QFETCH(Fault, fault);
        QFETCH(QString, error);
        Fixture f;
        chunked(f);
        f.server.addFault(fault);
        auto item = upload(f, QStringLiteral("big.bin"), patterned(25));
        const Outcome outcome = f.run({ item });
        verifyFailure(outcome, QStringLiteral("big.bin"), SyncFileItem::NormalError, error, false);
        QVERIFY(!f.row(QStringLiteral("big.bin")).isValid());
    }

    void asynchronousAssembly()
    {
        Fixture f;
        chunked(f);
        f.server.setAsyncUploads(true);
        f.prepare = [](FarhavenPropagator &p) {
            PollJob::Timing timing;
            timing.pendingInterval = std::chrono::milliseconds(20);
            p.setPollTiming(timing);
        };
        const QByteArray content = patterned(25);
        auto item = upload(f, QStringLiteral("later.bin"), content);
        const Outcome outcome = f.run({ item });
        QCOMPARE(outcome.item(QStringLiteral("later.bin"))->_status, SyncFileItem::Success);
        QVERIFY(!f.server.requests("GET", QStringLiteral("job-status")).isEmpty());
        QVERIFY(f.journal->getPollInfos().isEmpty());
        verifyUploaded(f, QStringLiteral("later.bin"), content);
        QCOMPARE(outcome.activeJobsAtCompletion, QVector<int> { 0 });
    }

    // The copy sent is longer than the file: the upload ends with the copy's
    // last byte, not when as many bytes as the file holds are out.
    void encryptedCopyOfAnotherSize()
    {
        Fixture f;
        chunked(f);
        f.account->setCapabilities({ { QStringLiteral("dav"), QVariantMap { { QStringLiteral("chunking"), QStringLiteral("1.0") } } },
            { QStringLiteral("end-to-end-encryption"), QVariantMap { { QStringLiteral("enabled"), true }, { QStringLiteral("api-version"), QStringLiteral("1.1") } } } });
        auto factory = std::make_shared<PaddedFactory>();
        factory->copyPath = f.dbDir.filePath(QStringLiteral("encrypted-copy"));
        f.factory = factory;
        f.server.createDirectory(user, QStringLiteral("MANGLED"));
        f.recordEncryptedFolder(QStringLiteral("enc"), "MANGLED");
        const QByteArray content = patterned(20);
        auto item = upload(f, QStringLiteral("enc/secret.bin"), content);
        const Outcome outcome = f.run({ item });
        QVERIFY(outcome.finished);
        QCOMPARE(outcome.item(QStringLiteral("enc/secret.bin"))->_status, SyncFileItem::Success);
        QCOMPARE(chunkPuts(f).size(), 3);
        const auto move = f.server.requests("MOVE").value(0);
        QCOMPARE(move.headers.value("e2e-token"), QByteArray("tok-9"));
        QCOMPARE(move.headers.value("FH-Total-Length"), QByteArray("30"));
        QCOMPARE(f.server.content(user, QStringLiteral("MANGLED/RANDOM")), content + QByteArray(10, 'T'));
        QVERIFY(f.row(QStringLiteral("enc/secret.bin")).isValid());
    }

    // ---- resuming -------------------------------------------------------

    // A drop in the middle of a chunk: the next run lists what arrived, deletes
    // what does not continue it, and sends only the rest.
    void resumeAfterDropMidChunk()
    {
        Fixture f;
        chunked(f);
        const QByteArray content = patterned(45); // chunks 0..4
        f.server.addFault(always(Fault::closeMidRequestBody("PUT", QStringLiteral("/0000000000000002$"), 4)));
        auto item = upload(f, QStringLiteral("big.bin"), content);
        const Outcome first = f.run({ item });
        QCOMPARE(first.item(QStringLiteral("big.bin"))->_status, SyncFileItem::NormalError);
        const SyncJournalDb::UploadInfo entry = f.journal->getUploadInfo(QStringLiteral("big.bin"));
        QVERIFY(entry._valid);
        QVERIFY(entry._transferid != 0);
        QVERIFY(!f.server.find(user, QStringLiteral("big.bin")));
        QVERIFY(!f.row(QStringLiteral("big.bin")).isValid());

        // Strays behind the gap: an old chunk 3, and a chunk 7 named without padding.
        f.server.clearFaults();
        stageUpload(f, entry._transferid, { { QStringLiteral("0000000000000003"), QByteArray(10, 'X') }, { QStringLiteral("7"), QByteArray(3, 'Y') } });

        item = upload(f, QStringLiteral("big.bin"), content);
        const Outcome second = f.run({ item });
        QCOMPARE(second.item(QStringLiteral("big.bin"))->_status, SyncFileItem::Success);
        const QString dir = uploadsRoot + QString::number(entry._transferid);
        const auto listings = f.server.requests("PROPFIND");
        QCOMPARE(listings.size(), 1);
        QCOMPARE(listings[0].path, dir);
        QVERIFY(f.server.requests("MKCOL").isEmpty());
        QStringList deleted;
        for (const auto &request : f.server.requests("DELETE"))
            deleted.append(request.path);
        deleted.sort();
        QCOMPARE(deleted, (QStringList { dir + QStringLiteral("/0000000000000003"), dir + QStringLiteral("/7") }));

        const auto puts = chunkPuts(f);
        QCOMPARE(puts.size(), 3);
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(puts[i].path, dir + QStringLiteral("/%1").arg(i + 2, 16, 10, QLatin1Char('0')));
            QCOMPARE(puts[i].headers.value("FH-Chunk-Offset"), QByteArray::number(20 + 10 * i));
        }
        for (const auto &request : f.server.requests("DELETE"))
            QVERIFY(request.lastAnswerByteNs < puts[0].receivedNs);
        verifyUploaded(f, QStringLiteral("big.bin"), content);
    }

    void resumeWithEverythingOnTheServer()
    {
        Fixture f;
        chunked(f);
        const QByteArray content = patterned(25);
        stageUpload(f, 4242, { { QStringLiteral("0000000000000000"), content.left(10) }, { QStringLiteral("0000000000000001"), content.mid(10, 10) },
                                 { QStringLiteral("0000000000000002"), content.mid(20) } });
        storeEntry(f, QStringLiteral("big.bin"), 4242, 25);
        auto item = upload(f, QStringLiteral("big.bin"), content);
        const Outcome outcome = f.run({ item });
        QCOMPARE(outcome.item(QStringLiteral("big.bin"))->_status, SyncFileItem::Success);
        QVERIFY(chunkPuts(f).isEmpty());
        QCOMPARE(f.server.requests("MOVE").value(0).path, uploadsRoot + QStringLiteral("4242/.file"));
        verifyUploaded(f, QStringLiteral("big.bin"), content);
    }

    void entryNotResumed_data()
    {
        QTest::addColumn<uint>("transferId");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<qint64>("modtime");
        QTest::addColumn<bool>("deletesOld");
        QTest::newRow("size differs") << 77u << qint64(24) << mtime << true;
        QTest::newRow("modification time differs") << 77u << qint64(25) << mtime - 1 << true;
        QTest::newRow("transfer id 0") << 0u << qint64(25) << mtime << false;
    }
    void entryNotResumed()
    {
        QFETCH(uint, transferId);
        QFETCH(qint64, size);
        QFETCH(qint64, modtime);
        QFETCH(bool, deletesOld);
        Fixture f;
        chunked(f);
        if (transferId != 0)
            stageUpload(f, transferId, { { QStringLiteral("0000000000000000"), QByteArray(10, 'O') } });
        storeEntry(f, QStringLiteral("big.bin"), transferId, size, modtime);
        const QByteArray content = patterned(25);
        auto item = upload(f, QStringLiteral("big.bin"), content);
        const Outcome outcome = f.run({ item });
        QCOMPARE(outcome.item(QStringLiteral("big.bin"))->_status, SyncFileItem::Success);
        QVERIFY(f.server.requests("PROPFIND").isEmpty());
        const auto deletes = f.server.requests("DELETE");
        QCOMPARE(deletes.size(), deletesOld ? 1 : 0);
        if (deletesOld) {
            QCOMPARE(deletes[0].path, uploadsRoot + QStringLiteral("77"));
            QCOMPARE(send(f, "PROPFIND", PropagateUploadFileNG::uploadDirectoryUrl(f.account, 77)), 404);
        }
        const QString newId = uploadParts(f.server.requests("MKCOL").value(0).path).first;
        QVERIFY(!newId.isEmpty());
        QVERIFY(newId != QString::number(transferId));
        verifyUploaded(f, QStringLiteral("big.bin"), content);
    }

    void listingOutcomes_data()
    {
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<QByteArray>("staged"); // chunk 0 on the server
        QTest::addColumn<bool>("deletesDirectory");
        QTest::addColumn<bool>("resync");
        const QString pattern = QStringLiteral("^/remote.php/dav/uploads/alice/55$");
        QTest::newRow("directory gone") << Fault() << QByteArray() << false << false;
        QTest::newRow("423") << Fault::davError("PROPFIND", pattern, 423, QStringLiteral("Sabre\\DAV\\Exception\\Locked"), QStringLiteral("locked"))
                             << QByteArray(10, 'O') << false << true;
        QTest::newRow("503") << Fault::maintenance("PROPFIND", pattern, true) << QByteArray(10, 'O') << false << false;
        QTest::newRow("more on the server than the file") << Fault() << QByteArray(30, 'O') << true << false;
    }
    void listingOutcomes()
    {
        QFETCH(Fault, fault);
        QFETCH(QByteArray, staged);
        QFETCH(bool, deletesDirectory);
        QFETCH(bool, resync);
        Fixture f;
        chunked(f);
        if (!staged.isEmpty())
            stageUpload(f, 55, { { QStringLiteral("0000000000000000"), staged } });
        if (!fault.method.isEmpty())
            f.server.addFault(fault);
        storeEntry(f, QStringLiteral("big.bin"), 55, 25);
        const QByteArray content = patterned(25);
        auto item = upload(f, QStringLiteral("big.bin"), content);
        const Outcome outcome = f.run({ item });
        QCOMPARE(outcome.item(QStringLiteral("big.bin"))->_status, SyncFileItem::Success);
        QCOMPARE(outcome.resyncNeeded, resync);
        QCOMPARE(f.server.requests("PROPFIND").size(), 1);
        QCOMPARE(f.server.requests("DELETE").size(), deletesDirectory ? 1 : 0);
        if (deletesDirectory)
            QCOMPARE(f.server.requests("DELETE")[0].path, uploadsRoot + QStringLiteral("55"));
        // A fresh directory, whatever was left in the old one.
        QCOMPARE(f.server.requests("MKCOL").size(), 1);
        QVERIFY(uploadParts(f.server.requests("MKCOL")[0].path).first != QStringLiteral("55"));
        QCOMPARE(chunkPuts(f).size(), 3);
        verifyUploaded(f, QStringLiteral("big.bin"), content);
    }

    // A left-over chunk that is gone already is as good as deleted; any other failure starts afresh.
    void deleteOfStrayChunk_data()
    {
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<bool>("startsAfresh");
        const QString pattern = QStringLiteral("/0000000000000005$");
        QTest::newRow("404") << Fault::davError("DELETE", pattern, 404, QStringLiteral("Sabre\\DAV\\Exception\\NotFound"), QStringLiteral("gone"))
                             << false;
        QTest::newRow("500") << Fault::davError("DELETE", pattern, 500, QStringLiteral("Sabre\\DAV\\Exception"), QStringLiteral("internal")) << true;
    }
    void deleteOfStrayChunk()
    {
        QFETCH(Fault, fault);
        QFETCH(bool, startsAfresh);
        Fixture f;
        chunked(f);
        const QByteArray content = patterned(25);
        stageUpload(f, 66, { { QStringLiteral("0000000000000000"), content.left(10) }, { QStringLiteral("0000000000000005"), QByteArray(2, 'S') } });
        storeEntry(f, QStringLiteral("big.bin"), 66, 25);
        f.server.addFault(fault);
        auto item = upload(f, QStringLiteral("big.bin"), content);
        const Outcome outcome = f.run({ item });
        QCOMPARE(outcome.item(QStringLiteral("big.bin"))->_status, startsAfresh ? SyncFileItem::Success : SyncFileItem::NormalError);
        if (startsAfresh) {
            QCOMPARE(f.server.requests("MKCOL").size(), 1);
            QCOMPARE(chunkPuts(f).size(), 3);
            verifyUploaded(f, QStringLiteral("big.bin"), content);
            return;
        }
        // Resumed after chunk 0; the assembly then meets the stray the 404 left behind.
        QVERIFY(f.server.requests("MKCOL").isEmpty());
        QCOMPARE(chunkPuts(f).size(), 2);
        QCOMPARE(chunkPuts(f)[0].headers.value("FH-Chunk-Offset"), QByteArray("10"));
        QVERIFY(!f.row(QStringLiteral("big.bin")).isValid());
    }

    // ---- chunk size -----------------------------------------------------

    void adaptedChunkSize_data()
    {
        QTest::addColumn<qint64>("target");
        QTest::addColumn<qint64>("minimum");
        QTest::addColumn<qint64>("maximum");
        QTest::addColumn<qint64>("current");
        QTest::addColumn<qint64>("pending");
        QTest::addColumn<qint64>("elapsed");
        QTest::addColumn<qint64>("expected");
        const qint64 minute = 60000;
        QTest::newRow("fast chunk grows") << minute << qint64(1000000) << qint64(1000000000) << qint64(10000000) << qint64(10000000) << qint64(5999) << qint64(55000000);
        QTest::newRow("slow chunk shrinks") << minute << qint64(1000000) << qint64(1000000000) << qint64(10000000) << qint64(10000000) << qint64(119999) << qint64(7500000);
        QTest::newRow("raised to the minimum") << minute << qint64(1000000) << qint64(1000000000) << qint64(1000000) << qint64(1000000) << qint64(599999) << qint64(1000000);
        QTest::newRow("cut to the maximum") << minute << qint64(1000000) << qint64(1000000000) << qint64(600000000) << qint64(600000000) << qint64(999) << qint64(1000000000);
        QTest::newRow("adaptation off") << qint64(0) << qint64(1000000) << qint64(1000000000) << qint64(10000000) << qint64(10000000) << qint64(1) << qint64(10000000);
        QTest::newRow("minimum above maximum wins") << minute << qint64(2000) << qint64(1000) << qint64(1500) << qint64(1500) << qint64(100000) << qint64(2000);
        // Bounds of 0 or less are no bounds: without the default the size would reach 0.
        QTest::newRow("minimum 0") << qint64(1) << qint64(0) << qint64(1000000000) << qint64(1) << qint64(1) << qint64(100) << qint64(1000000);
        QTest::newRow("negative minimum") << qint64(1) << qint64(-5) << qint64(1000000000) << qint64(1) << qint64(1) << qint64(100) << qint64(1000000);
        QTest::newRow("maximum 0") << minute << qint64(1000000) << qint64(0) << qint64(10000000) << qint64(10000000) << qint64(5999) << qint64(55000000);
        QTest::newRow("both 0") << qint64(1) << qint64(0) << qint64(0) << qint64(1) << qint64(1) << qint64(100) << qint64(1000000);
        // A product beyond 64 bits would wrap to a negative prediction.
        QTest::newRow("no overflow") << qint64(4294967295) << qint64(1000000) << qint64(4294967295) << qint64(4294967295) << qint64(4294967295) << qint64(0) << qint64(4294967295);
    }
    void adaptedChunkSize()
    {
        QFETCH(qint64, target);
        QFETCH(qint64, minimum);
        QFETCH(qint64, maximum);
        QFETCH(qint64, current);
        QFETCH(qint64, pending);
        QFETCH(qint64, elapsed);
        QFETCH(qint64, expected);
        SyncOptions options;
        options._targetChunkUploadDuration = std::chrono::milliseconds(target);
        options._minChunkSize = minimum;
        options._maxChunkSize = maximum;
        QCOMPARE(PropagateUploadFileNG::adaptedChunkSize(current, pending, elapsed, options), expected);
    }

    // Whatever the measured pace, every chunk keeps within the bounds and the file arrives whole.
    void chunkSizeWithinBoundsDuringUpload()
    {
        Fixture f;
        chunked(f, 15);
        f.options._minChunkSize = 10;
        f.options._maxChunkSize = 20;
        f.options._targetChunkUploadDuration = std::chrono::milliseconds(1);
        const QByteArray content = patterned(100);
        auto item = upload(f, QStringLiteral("big.bin"), content);
        const Outcome outcome = f.run({ item });
        QCOMPARE(outcome.item(QStringLiteral("big.bin"))->_status, SyncFileItem::Success);
        const auto puts = chunkPuts(f);
        QVERIFY(puts.size() >= 5);
        QCOMPARE(puts[0].bodySize, qint64(15));
        for (int i = 1; i + 1 < puts.size(); ++i)
            QVERIFY2(puts[i].bodySize >= 10 && puts[i].bodySize <= 20, qPrintable(QString::number(puts[i].bodySize)));
        QVERIFY(puts.last().bodySize > 0);
        verifyUploaded(f, QStringLiteral("big.bin"), content);
    }

    // ---- errors ---------------------------------------------------------

    void failures_data()
    {
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<bool>("changedOnServer");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("resync");
        const QString mkcol = QStringLiteral("^/remote.php/dav/uploads/");
        QTest::newRow("412 on the MOVE") << Fault() << true << int(SyncFileItem::SoftError) << true;
        QTest::newRow("423 on the MKCOL") << Fault::davError("MKCOL", mkcol, 423, QStringLiteral("Sabre\\DAV\\Exception\\Locked"), QStringLiteral("locked"))
                                          << false << int(SyncFileItem::FileLocked) << true;
        // The MKCOL's body is not read: the maintenance marker makes no fatal error of it.
        QTest::newRow("503 on the MKCOL") << Fault::maintenance("MKCOL", mkcol, true) << false << int(SyncFileItem::NormalError) << false;
        QTest::newRow("423 on a chunk") << Fault::davError("PUT", QStringLiteral("/0000000000000001$"), 423, QStringLiteral("Sabre\\DAV\\Exception\\Locked"), QStringLiteral("locked"))
                                        << false << int(SyncFileItem::FileLocked) << true;
        QTest::newRow("connection dropped mid-chunk") << always(Fault::closeMidRequestBody("PUT", QStringLiteral("/0000000000000001$"), 3))
                                                      << false << int(SyncFileItem::NormalError) << false;
    }
    void failures()
    {
        QFETCH(Fault, fault);
        QFETCH(bool, changedOnServer);
        QFETCH(int, status);
        QFETCH(bool, resync);
        Fixture f;
        chunked(f);
        f.server.createFile(user, QStringLiteral("big.bin"), "server content");
        auto item = upload(f, QStringLiteral("big.bin"), patterned(25), TREELAY_INSTRUCTION_SYNC);
        if (changedOnServer)
            f.server.createFile(user, QStringLiteral("big.bin"), "changed by someone else");
        if (!fault.method.isEmpty())
            f.server.addFault(fault);
        const Outcome outcome = f.run({ item });
        verifyFailure(outcome, QStringLiteral("big.bin"), status, QString(), resync);
        // Nothing is recorded that the server does not hold, and the server keeps what it had.
        QVERIFY(!f.row(QStringLiteral("big.bin")).isValid());
        QCOMPARE(f.server.content(user, QStringLiteral("big.bin")), changedOnServer ? QByteArray("changed by someone else") : QByteArray("server content"));
        if (changedOnServer)
            QVERIFY(f.server.requests("MOVE").value(0).headers.contains("If"));
    }

    void quotaGuessStopsLargerFiles()
    {
        Fixture f;
        chunked(f);
        f.options._parallelNetworkJobs = 1;
        f.server.createDirectory(user, QStringLiteral("q"));
        f.server.addFault(Fault::answerMidRequestBody("PUT", QStringLiteral("/0000000000000001$"), 507, 3));
        auto a = upload(f, QStringLiteral("q/a.bin"), patterned(25));
        auto b = upload(f, QStringLiteral("q/b.bin"), patterned(30));
        int insufficient = 0;
        f.prepare = [&insufficient](FarhavenPropagator &p) {
            QObject::connect(&p, &FarhavenPropagator::insufficientRemoteStorage, [&insufficient] { ++insufficient; });
        };
        const Outcome outcome = f.run({ a, b });
        for (const QString &path : { QStringLiteral("q/a.bin"), QStringLiteral("q/b.bin") }) {
            QCOMPARE(outcome.item(path)->_status, SyncFileItem::DetailError);
            QCOMPARE(int(outcome.item(path)->_httpErrorCode), 507);
            QVERIFY(!f.row(path).isValid());
        }
        QCOMPARE(outcome.item(QStringLiteral("q/a.bin"))->_errorString, QStringLiteral("Upload of 25 B exceeds the quota for the folder"));
        QCOMPARE(f.server.requests("MKCOL").size(), 1); // b.bin asked nothing
        QCOMPARE(insufficient, 2);
    }

    void resettingErrorsDropTheUploadEntry()
    {
        Fixture f;
        chunked(f);
        f.account->setCapabilities({ { QStringLiteral("dav"),
            QVariantMap { { QStringLiteral("chunking"), QStringLiteral("1.0") },
                { QStringLiteral("httpErrorCodesThatResetFailingChunkedUploads"), QVariantList { 500 } } } } });
        f.server.addFault(always(Fault::davError("PUT", QStringLiteral("/0000000000000001$"), 500, QStringLiteral("Sabre\\DAV\\Exception"), QStringLiteral("no"))));
        const QByteArray content = patterned(25);
        uint transferId = 0;
        for (int attempt = 1; attempt <= 4; ++attempt) {
            f.server.log().clear();
            f.journal->wipeErrorBlacklistEntry(QStringLiteral("r.bin"));
            auto item = upload(f, QStringLiteral("r.bin"), content);
            const Outcome outcome = f.run({ item });
            QCOMPARE(outcome.item(QStringLiteral("r.bin"))->_status, SyncFileItem::NormalError);
            // The first attempt creates the directory, the others resume it.
            QCOMPARE(f.server.requests("MKCOL").size(), attempt == 1 ? 1 : 0);
            const auto info = f.journal->getUploadInfo(QStringLiteral("r.bin"));
            QCOMPARE(info._valid, attempt < 4);
            if (attempt == 1)
                transferId = info._transferid;
            if (attempt < 4) {
                QCOMPARE(info._errorCount, attempt);
                QCOMPARE(info._transferid, transferId);
            }
        }
        // Without the entry, the next run starts a new directory.
        f.server.clearFaults();
        f.server.log().clear();
        f.journal->wipeErrorBlacklistEntry(QStringLiteral("r.bin"));
        auto item = upload(f, QStringLiteral("r.bin"), content);
        const Outcome last = f.run({ item });
        QCOMPARE(last.item(QStringLiteral("r.bin"))->_status, SyncFileItem::Success);
        QCOMPARE(f.server.requests("MKCOL").size(), 1);
        QVERIFY(uploadParts(f.server.requests("MKCOL")[0].path).first != QString::number(transferId));
        verifyUploaded(f, QStringLiteral("r.bin"), content);
    }

    // ---- the local file moves on during the upload ----------------------

    void localChangeBetweenChunks_data()
    {
        QTest::addColumn<QString>("heldChunk");
        QTest::addColumn<bool>("remove");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        QTest::newRow("changed before the last chunk") << "0000000000000000" << false << int(SyncFileItem::SoftError) << QStringLiteral("Local file changed during sync.");
        QTest::newRow("removed before the last chunk") << "0000000000000000" << true << int(SyncFileItem::SoftError) << QStringLiteral("The local file was removed during sync.");
        // Once all bytes are out, the server assembles what it got.
        QTest::newRow("changed after the last chunk") << "0000000000000002" << false << int(SyncFileItem::Success) << QString();
        QTest::newRow("removed after the last chunk") << "0000000000000002" << true << int(SyncFileItem::Success) << QString();
    }
    void localChangeBetweenChunks()
    {
        QFETCH(QString, heldChunk);
        QFETCH(bool, remove);
        QFETCH(int, status);
        QFETCH(QString, error);
        Fixture f;
        chunked(f);
        const QByteArray first = patterned(25);
        const QByteArray final = "the final content, longer than the first";
        auto item = upload(f, QStringLiteral("f.bin"), first);
        const int gate = f.server.addGate("PUT", QLatin1Char('/') + heldChunk + QLatin1Char('$'));
        whenHeld(f, gate, [&] {
            if (remove) {
                QVERIFY(QFile::remove(f.localPath(QStringLiteral("f.bin"))));
            } else {
                f.writeLocal(QStringLiteral("f.bin"), final);
                FileSystem::setModTime(f.localPath(QStringLiteral("f.bin")), mtime + 100);
            }
        });
        const Outcome outcome = f.run({ item });
        QCOMPARE(int(outcome.item(QStringLiteral("f.bin"))->_status), status);
        if (!error.isEmpty())
            QCOMPARE(outcome.item(QStringLiteral("f.bin"))->_errorString, error);
        QVERIFY(outcome.resyncNeeded);
        QVERIFY(f.server.requests("DELETE").isEmpty());
        const bool assembled = status == int(SyncFileItem::Success);
        QCOMPARE(f.server.requests("MOVE").size(), assembled ? 1 : 0);
        if (assembled)
            QCOMPARE(f.server.content(user, QStringLiteral("f.bin")), first);
        else
            QVERIFY(!f.server.find(user, QStringLiteral("f.bin")));
        if (remove)
            return;

        // The next run sends what the file holds now; nothing is deleted among the files.
        f.server.log().clear();
        auto again = upload(f, QStringLiteral("f.bin"), final, assembled ? TREELAY_INSTRUCTION_SYNC : TREELAY_INSTRUCTION_NEW, mtime + 100);
        const Outcome next = f.run({ again });
        QCOMPARE(next.item(QStringLiteral("f.bin"))->_status, SyncFileItem::Success);
        QVERIFY(f.server.requests("DELETE", QStringLiteral("^/remote.php/dav/files/")).isEmpty());
        verifyUploaded(f, QStringLiteral("f.bin"), final);
    }

    // ---- aborts ---------------------------------------------------------

    void abortDuringTransfer_data()
    {
        QTest::addColumn<QByteArray>("held");
        QTest::newRow("during a chunk") << QByteArray("PUT");
        QTest::newRow("during the MOVE") << QByteArray("MOVE");
    }
    void abortDuringTransfer()
    {
        QFETCH(QByteArray, held);
        Fixture f;
        chunked(f);
        f.abortWhenHeld = held;
        f.prepare = [](FarhavenPropagator &p) { p.setAbortTimeout(std::chrono::milliseconds(200)); };
        auto item = upload(f, QStringLiteral("f.bin"), patterned(25));
        const Outcome outcome = f.run({ item });
        QVERIFY(outcome.finished);
        QVERIFY(!outcome.success);
        QCOMPARE(chunkPuts(f).size(), held == "PUT" ? 1 : 3);
        QVERIFY(!f.row(QStringLiteral("f.bin")).isValid());
        // The entry stays for the next run to resume.
        QVERIFY(f.journal->getUploadInfo(QStringLiteral("f.bin"))._valid);
    }
};

QTEST_GUILESS_MAIN(TestPropagateUploadNG)
#include "testpropagateuploadng.moc"
