// Properties of a whole discovery run rather than of single decisions: how many
// listings run at once, which journal rows a run may write, and how ETags gate
// what the server side is asked.

#include "fixtures/discoveryfixture.h"
#include "fixtures/rawsqlite.h"

#include <QTimer>

using namespace FHC;
using namespace DiscoveryTest;

namespace {

const qint64 later = syncedMtime + 100;

// Every row of every table of the journal file; metadata rows keyed by path.
QMap<QString, QString> journalRows(Fixture &f)
{
    const QString path = f.journal->databaseFilePath();
    f.journal->close();
    QMap<QString, QString> result;
    {
        RawSqlite db(path);
        const QStringList tables = db.rows("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
        for (const QString &table : tables) {
            if (table == QLatin1String("metadata")) {
                for (const QString &row : db.rows("SELECT path, * FROM metadata"))
                    result.insert(QStringLiteral("metadata:") + row.section(QLatin1Char('|'), 0, 0), row.section(QLatin1Char('|'), 1));
            } else {
                for (const QString &row : db.rows(qPrintable(QStringLiteral("SELECT * FROM \"%1\"").arg(table))))
                    result.insert(table + QLatin1Char(':') + row, row);
            }
        }
    }
    [&] { QVERIFY(f.journal->open()); }();
    return result;
}

// "-key" for a row gone, "+key" for a new one, "~key" for a changed one.
QStringList difference(const QMap<QString, QString> &before, const QMap<QString, QString> &after)
{
    QStringList result;
    for (auto it = before.begin(); it != before.end(); ++it) {
        if (!after.contains(it.key()))
            result << QLatin1Char('-') + it.key();
        else if (after.value(it.key()) != it.value())
            result << QLatin1Char('~') + it.key();
    }
    for (auto it = after.begin(); it != after.end(); ++it) {
        if (!before.contains(it.key()))
            result << QLatin1Char('+') + it.key();
    }
    return result;
}

// top.txt, dir/f.txt, dir/sub/g.txt, other/h.txt, all in sync.
void syncedTree(Fixture &f)
{
    f.addFile(QStringLiteral("top.txt"), "top");
    f.addFile(QStringLiteral("dir/f.txt"), "f");
    f.addFile(QStringLiteral("dir/sub/g.txt"), "g");
    f.addFile(QStringLiteral("other/h.txt"), "h");
    f.recordInSync();
}

} // namespace

class TestDiscoveryInvariants : public QObject
{
    Q_OBJECT

private slots:
    // The server holds every listing a while, so that all the client allows pile up.
    void listingsInFlightStayWithinTheLimit_data()
    {
        QTest::addColumn<int>("limit");
        QTest::newRow("one") << 1;
        QTest::newRow("three") << 3;
        QTest::newRow("six") << 6;
    }
    void listingsInFlightStayWithinTheLimit()
    {
        QFETCH(int, limit);
        Fixture f;
        QVERIFY(f.server.seedTree(user, QString(), 14, 2, 1, syncedMtime));
        QVERIFY(f.server.seedTree(user, QStringLiteral("d0003"), 4, 1, 1, syncedMtime));
        // The top folders' listings are held until the limit of them is in
        // flight, which shows that the measure sees parallel listings at all.
        const int gate = f.server.addGate("PROPFIND", QStringLiteral("alice/d[0-9]+$"));
        QTimer releaseAtLimit;
        QObject::connect(&releaseAtLimit, &QTimer::timeout, [&] {
            if (f.server.heldRequests(gate) < limit)
                return;
            releaseAtLimit.stop();
            f.server.releaseGate(gate);
        });
        releaseAtLimit.start(5);
        f.server.resetPeakRequestsInFlight();

        const Run run = f.discover([&](DiscoveryPhase &phase) { phase._syncOptions._parallelNetworkJobs = limit; });
        QVERIFY(run.finished);
        QVERIFY(!releaseAtLimit.isActive());
        QCOMPARE(f.server.requests("PROPFIND").size(), 1 + 14 + 4);
        QCOMPARE(f.server.requestsInFlight(), 0);
        QCOMPARE(f.server.peakRequestsInFlight(), limit);
    }

    // A run writes the journal only to drop a row gone on both sides, to take in
    // the server's side of an upload whose answer was lost, and to drop a move
    // source that may neither move nor go (marking its folder to be listed next
    // time); every other decision leaves the rows as they were.
    void journalWrites_data()
    {
        QTest::addColumn<Change>("change");
        QTest::addColumn<QStringList>("decisions");
        QTest::addColumn<QStringList>("rowChanges");
        QTest::addColumn<bool>("readOnlyFolder"); // "ro", where no file may be added

        QTest::newRow("nothing changed") << Change([](Fixture &) {}) << QStringList() << QStringList() << false;
        QTest::newRow("changes on each side") << Change([](Fixture &f) {
            f.writeLocal(QStringLiteral("top.txt"), "edited", later);
            f.writeLocal(QStringLiteral("new-local.txt"), "n", later);
            f.server.createFile(user, QStringLiteral("dir/sub/g.txt"), "changed", later);
            f.server.createFile(user, QStringLiteral("other/new-remote.txt"), "r", later);
            QVERIFY(f.server.removeItem(user, QStringLiteral("dir/f.txt")));
            QVERIFY(QFile::rename(f.localPath(QStringLiteral("other/h.txt")), f.localPath(QStringLiteral("other/h2.txt"))));
        }) << QStringList({
            "new-local.txt NEW Up File",
            "top.txt SYNC Up File",
            "dir/f.txt REMOVE Down File",
            "dir/sub/g.txt SYNC Down File",
            "dir/sub UPDATE_METADATA Down Directory",
            "other/h.txt->other/h2.txt RENAME Up File",
            "other/new-remote.txt NEW Down File",
            "dir UPDATE_METADATA Down Directory",
            "other UPDATE_METADATA Down Directory",
        }) << QStringList() << false;
        QTest::newRow("gone on both sides") << Change([](Fixture &f) {
            QVERIFY(QFile::remove(f.localPath(QStringLiteral("other/h.txt"))));
            QVERIFY(f.server.removeItem(user, QStringLiteral("other/h.txt")));
        }) << QStringList("other UPDATE_METADATA Down Directory")
                                            << QStringList("-metadata:other/h.txt") << false;
        QTest::newRow("lost upload answer") << Change([](Fixture &f) {
            f.server.createFile(user, QStringLiteral("up.txt"), "uploaded", later);
            QVERIFY(f.server.setChecksums(user, QStringLiteral("up.txt"), "SHA1:0123"));
            f.writeLocal(QStringLiteral("up.txt"), "uploaded", later);
            SyncJournalDb::UploadInfo upload;
            upload._valid = true;
            upload._contentChecksum = "SHA1:0123";
            upload._modtime = later;
            upload._size = 8;
            f.journal->setUploadInfo(QStringLiteral("up.txt"), upload);
        }) << QStringList() << QStringList({ "+checksumtype:1|SHA1", "+metadata:up.txt" }) << false;
        QTest::newRow("lost upload answer of a folder turned file") << Change([](Fixture &f) {
            QVERIFY(QDir(f.localPath(QStringLiteral("dir"))).removeRecursively());
            f.writeLocal(QStringLiteral("dir"), "uploaded", later);
            QVERIFY(f.server.removeItem(user, QStringLiteral("dir")));
            f.server.createFile(user, QStringLiteral("dir"), "uploaded", later);
            QVERIFY(f.server.setChecksums(user, QStringLiteral("dir"), "SHA1:0123"));
            SyncJournalDb::UploadInfo upload;
            upload._valid = true;
            upload._contentChecksum = "SHA1:0123";
            upload._modtime = later;
            upload._size = 8;
            f.journal->setUploadInfo(QStringLiteral("dir"), upload);
        }) << QStringList() << QStringList({ "~metadata:dir", "-metadata:dir/f.txt", "-metadata:dir/sub", "-metadata:dir/sub/g.txt", "+checksumtype:1|SHA1" }) << false;
        QTest::newRow("forbidden move source") << Change([](Fixture &f) {
            QVERIFY(QFile::rename(f.localPath(QStringLiteral("dir/f.txt")), f.localPath(QStringLiteral("ro/f.txt"))));
        }) << QStringList("ro/f.txt ERROR Up File \"Not allowed because you don't have permission to add files in that folder\"") << QStringList({ "~metadata:dir", "-metadata:dir/f.txt" }) << true;
    }
    void journalWrites()
    {
        QFETCH(bool, readOnlyFolder);
        QFETCH(Change, change);
        QFETCH(QStringList, decisions);
        QFETCH(QStringList, rowChanges);
        Fixture f;
        if (readOnlyFolder) {
            f.addDirectory(QStringLiteral("ro"));
            QVERIFY(f.server.setPermissions(user, QStringLiteral("ro"), QStringLiteral("DNVR")));
        }
        syncedTree(f);
        change(f);
        const auto before = journalRows(f);
        QVERIFY(!before.isEmpty());

        const Run run = f.discover();
        QVERIFY(run.finished);
        QCOMPARE(run.decisions(), decisions);
        QCOMPARE(difference(before, journalRows(f)), rowChanges);
        // A changed directory row is one marked to be listed next time.
        for (const QString &change : qAsConst(rowChanges)) {
            if (change.startsWith(QLatin1String("~metadata:")) && f.record(change.mid(qstrlen("~metadata:"))).isDirectory())
                QCOMPARE(f.record(change.mid(qstrlen("~metadata:")))._etag, QByteArray("_invalid_"));
        }
    }

    // Metadata changed on the server without a new ETag: inside an unchanged
    // directory nothing is seen, as the directory is not listed; in the root's
    // listing the permissions and the file id still count.
    void metadataWithoutNewEtag_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QStringList>("decisions");

        const QStringList fields { "permissions", "fileId", "checksums", "mtime" };
        for (const QString &field : fields)
            QTest::addRow("inside a directory, %s", qPrintable(field)) << "dir/f.txt" << field << QStringList();
        QTest::newRow("in the root, permissions") << "top.txt" << "permissions" << QStringList("top.txt UPDATE_METADATA Down File");
        QTest::newRow("in the root, file id") << "top.txt" << "fileId" << QStringList("top.txt UPDATE_METADATA Down File");
        QTest::newRow("in the root, checksums") << "top.txt" << "checksums" << QStringList();
        QTest::newRow("in the root, mtime") << "top.txt" << "mtime" << QStringList();
    }
    void metadataWithoutNewEtag()
    {
        QFETCH(QString, path);
        QFETCH(QString, field);
        QFETCH(QStringList, decisions);
        Fixture f;
        syncedTree(f);
        TestServer::Server::Metadata m;
        if (field == QLatin1String("permissions"))
            m.permissions = QStringLiteral("S");
        else if (field == QLatin1String("fileId"))
            m.fileId = 987654;
        else if (field == QLatin1String("checksums"))
            m.checksums = QByteArray("SHA1:feed");
        else
            m.mtime = later;
        QVERIFY(f.server.setMetadata(user, path, m));
        f.server.log().clear();

        const Run run = f.discover();
        QVERIFY(run.finished);
        QCOMPARE(run.decisions(), decisions);
        QCOMPARE(f.server.requests("PROPFIND").size(), 1); // the root only
    }

    // A new ETag with the same content: a directory is listed again and updated
    // in the journal only, its unchanged children ask for nothing; a file counts
    // as changed on the server (whether bytes move is for the propagation to see).
    void newEtagSameContent_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QStringList>("decisions");
        QTest::addColumn<QStringList>("listed");
        QTest::newRow("directory") << "dir" << QStringList("dir UPDATE_METADATA Down Directory") << QStringList({ "/", "/dir" });
        // Below a parent whose ETag stayed, the new one is never asked for.
        QTest::newRow("below an unchanged directory") << "dir/sub" << QStringList() << QStringList("/");
        QTest::newRow("file") << "top.txt" << QStringList("top.txt SYNC Down File") << QStringList("/");
    }
    void newEtagSameContent()
    {
        QFETCH(QString, path);
        QFETCH(QStringList, decisions);
        QFETCH(QStringList, listed);
        Fixture f;
        syncedTree(f);
        QVERIFY(f.server.setEtag(user, path, "staged-etag"));
        f.server.log().clear();

        const Run run = f.discover();
        QVERIFY(run.finished);
        QCOMPARE(run.decisions(), decisions);
        QStringList paths;
        for (const auto &request : f.server.requests("PROPFIND"))
            paths << request.path.mid(f.server.davUrl(user).path().size() - 1);
        for (QString &p : paths) {
            if (p.size() > 1 && p.endsWith(QLatin1Char('/')))
                p.chop(1);
        }
        QCOMPARE(paths, listed);
    }
};

QTEST_GUILESS_MAIN(TestDiscoveryInvariants)
#include "testdiscoveryinvariants.moc"
