// A run killed with SIGKILL right after transfers were reported done: their
// files are in place on the other side, but the journal may not have
// committed their records yet. The next run must lose nothing, make no conflict copy and move no
// content a second time. A move the killed run never sent must still carry
// what the server changed below the moved folder.
//
// The run plays in a child process (this binary again, its test function
// runUntilKilled) against the server of this process; the child kills itself
// inside the completion report of its k-th transfer.

#include "common/utility.h"
#include "config/filesystem.h"
#include "treelay/excludedfiles.h"
#include "fixtures/enginefixture.h"
#include "scenarios/enginesetup.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QProcess>
#include <QtTest>

#include <csignal>
#include <cstdio>

#include <unistd.h>

using namespace FHC;
using namespace EngineTest;

namespace {

const char *urlKey = "QUAYSTONE_KILLED_RUN_URL";
const char *localKey = "QUAYSTONE_KILLED_RUN_LOCAL";
const char *journalKey = "QUAYSTONE_KILLED_RUN_JOURNAL";
const char *killAfterKey = "QUAYSTONE_KILLED_RUN_AFTER";

constexpr int fileCount = 8;
constexpr int killAfter = 3;

QString filePath(int i)
{
    return QStringLiteral("d/f%1.bin").arg(i);
}

QByteArray fileContent(int i)
{
    return QByteArray(4096, char('a' + i));
}

// What a changed file held when it was last in sync: another size, so a kept record shows.
QByteArray formerContent(int i)
{
    return QByteArray(1024, char('A' + i));
}

QByteArray fileContent(const QString &path)
{
    return fileContent(path.mid(qstrlen("d/f")).chopped(qstrlen(".bin")).toInt());
}

struct ChildResult
{
    bool killed = false;
    QStringList completed; // in the order the child reported them
    QString output;
};

// Plays one run in a child process, serving it from this thread until it ends.
ChildResult runChild(EngineFixture &f, const QString &journalPath, int killAfterTransfers = killAfter)
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(urlKey), f.server.url().toString());
    environment.insert(QString::fromLatin1(localKey), f.localPath());
    environment.insert(QString::fromLatin1(journalKey), journalPath);
    environment.insert(QString::fromLatin1(killAfterKey), QString::number(killAfterTransfers));
    child.setProcessEnvironment(environment);
    QEventLoop loop;
    QObject::connect(&child, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), &loop, &QEventLoop::quit);
    QObject::connect(&child, &QProcess::errorOccurred, &loop, [&](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            loop.quit();
    });
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    child.start(QCoreApplication::applicationFilePath(), { QStringLiteral("runUntilKilled") });
    loop.exec();
    if (child.state() != QProcess::NotRunning) {
        child.kill();
        child.waitForFinished();
    }
    ChildResult result;
    result.output = QString::fromLocal8Bit(child.readAllStandardOutput() + child.readAllStandardError());
    result.killed = child.exitStatus() == QProcess::CrashExit;
    for (const QString &line : result.output.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("completed ")))
            result.completed.append(line.mid(qstrlen("completed ")));
    }
    return result;
}

// New small files then take the single upload, whose record this test is about.
void dropBulkUpload(const AccountPtr &account)
{
    QVariantMap capabilities = account->capabilities().raw();
    QVariantMap dav = capabilities.value(QStringLiteral("dav")).toMap();
    dav.remove(QStringLiteral("bulkupload"));
    capabilities.insert(QStringLiteral("dav"), dav);
    account->setCapabilities(capabilities);
}

void withoutBulkUpload(EngineFixture &f)
{
    dropBulkUpload(f.account);
}

QStringList conflictCopies(const QString &root)
{
    QStringList copies;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        if (Utility::isConflictFile(it.next()))
            copies.append(it.filePath());
    }
    return copies;
}

QStringList temporaryDownloads(const QString &root)
{
    QStringList found;
    QDirIterator it(root, { QStringLiteral(".*.~*") }, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        found.append(it.next());
    return found;
}

} // namespace

class TestSyncKilledRun : public QObject
{
    Q_OBJECT

private slots:
    void killedAfterTransfers_data()
    {
        QTest::addColumn<bool>("upload");
        QTest::addColumn<bool>("serverChecksums");
        QTest::addColumn<bool>("changed");
        // Without a checksum the next run compares size and time; with one it hashes the local file.
        QTest::newRow("downloads, server without checksums") << false << false << false;
        QTest::newRow("downloads, server with checksums") << false << true << false;
        // The upload's entry, committed before it was sent, tells the next run what reached the server.
        QTest::newRow("uploads") << true << true << false;
        // Files in sync before: the kept record is the old one, so both sides look changed.
        QTest::newRow("changed downloads, server without checksums") << false << false << true;
        QTest::newRow("changed downloads, server with checksums") << false << true << true;
        QTest::newRow("changed uploads") << true << true << true;
    }

    void killedAfterTransfers()
    {
        QFETCH(bool, upload);
        QFETCH(bool, serverChecksums);
        QFETCH(bool, changed);
        EngineFixture f;
        if (changed) {
            for (int i = 0; i < fileCount; ++i)
                f.addFile(filePath(i), formerContent(i), syncedMtime - 100);
            f.recordInSync();
        }
        for (int i = 0; i < fileCount; ++i) {
            if (upload) {
                f.writeLocal(filePath(i), fileContent(i), syncedMtime);
                continue;
            }
            f.server.createFile(user, filePath(i), fileContent(i), syncedMtime);
            if (serverChecksums)
                QVERIFY(f.server.setChecksums(user, filePath(i), "SHA1:" + QCryptographicHash::hash(fileContent(i), QCryptographicHash::Sha1).toHex()));
        }
        // The child takes the journal's lock while it runs.
        const QString journalPath = f.journal->databaseFilePath();
        f.journal->close();

        const ChildResult child = runChild(f, journalPath);
        QVERIFY2(child.killed, qPrintable(child.output));
        QCOMPARE(child.completed.size(), killAfter);

        // The kill landed between the last transfer's end and the commit of its record.
        const QString last = child.completed.last();
        QCOMPARE(readFile(f.localPath(last)), fileContent(last));
        QCOMPARE(f.server.content(user, last), fileContent(last));
        if (changed)
            QCOMPARE(f.record(last)._fileSize, qint64(formerContent(0).size()));
        else
            QVERIFY(!f.record(last).isValid());
        const int getsBefore = f.server.requests("GET").size();
        const int putsBefore = f.server.requests("PUT").size();

        useRealPropagator(f);
        // The program's exclude list keeps the partial downloads of the killed run out of the upload.
        f.engine->excludedFiles().addExcludeFilePath(QStringLiteral(QUAYSTONE_SOURCE_DIR "/sync-exclude.lst"));
        f.engine->excludedFiles().reloadExcludeFiles();
        withoutBulkUpload(f);
        VERIFY_RUN_SUCCEEDED(f.runSync());
        QCOMPARE(conflictCopies(f.localPath()), QStringList());
        QCOMPARE(temporaryDownloads(f.localPath()), QStringList());
        for (int i = 0; i < fileCount; ++i) {
            QCOMPARE(readFile(f.localPath(filePath(i))), fileContent(i));
            QCOMPARE(f.server.content(user, filePath(i)), fileContent(i));
            QVERIFY2(f.record(filePath(i)).isValid(), qPrintable(filePath(i)));
            QCOMPARE(f.record(filePath(i))._fileSize, qint64(fileContent(i).size()));
        }
        // What was in place before the kill does not move again.
        const auto transfers = f.server.requests(upload ? "PUT" : "GET").mid(upload ? putsBefore : getsBefore);
        for (const auto &request : transfers) {
            for (const QString &completed : child.completed)
                QVERIFY2(!request.path.endsWith(QLatin1Char('/') + completed), qPrintable(request.path));
        }
        // And the run after finds nothing to move either (records written from a
        // listing may still gain their local details).
        const int transfersSoFar = f.server.requests("GET").size() + f.server.requests("PUT").size();
        VERIFY_RUN_SUCCEEDED(f.runSync());
        QCOMPARE(f.server.requests("GET").size() + f.server.requests("PUT").size(), transfersSoFar);
        QCOMPARE(conflictCopies(f.localPath()), QStringList());
    }

    // A folder moved here out of a folder the server changed: the server added
    // a file to the moved folder, and one of the same name was made here. The
    // run is killed before the move reaches the server, after a download
    // elsewhere. The next run must still look into the server's folder, or it
    // uploads the local file over the server's.
    void killedBeforeFolderMove()
    {
        EngineFixture f;
        f.addFile(QStringLiteral("a/d/keep.txt"), "k");
        f.addFile(QStringLiteral("m/f.txt"), "f");
        f.addFile(QStringLiteral("z/other.txt"), "o");
        f.recordInSync();
        f.server.createFile(user, QStringLiteral("a/d/new.txt"), "the server's", syncedMtime + 30);
        f.server.createFile(user, QStringLiteral("m/f.txt"), "changed", syncedMtime + 30);
        QVERIFY(QDir().rename(f.localPath(QStringLiteral("a/d")), f.localPath(QStringLiteral("z/d"))));
        f.writeLocal(QStringLiteral("z/d/new.txt"), "mine", syncedMtime + 40);
        const int gate = f.server.addGate("MOVE", QStringLiteral("/a/d$"));
        const QString journalPath = f.journal->databaseFilePath();
        f.journal->close();

        const ChildResult child = runChild(f, journalPath, 1);
        QVERIFY2(child.killed, qPrintable(child.output));
        QCOMPARE(child.completed, QStringList { QStringLiteral("m/f.txt") });
        // A move the child sent went with its connection.
        QTRY_COMPARE(f.server.heldRequests(gate), 0);
        f.server.releaseGate(gate);
        QCOMPARE(f.server.content(user, QStringLiteral("a/d/new.txt")), QByteArray("the server's"));

        useRealPropagator(f);
        f.engine->excludedFiles().addExcludeFilePath(QStringLiteral(QUAYSTONE_SOURCE_DIR "/sync-exclude.lst"));
        f.engine->excludedFiles().reloadExcludeFiles();
        VERIFY_RUN_SUCCEEDED(f.runSync());
        QCOMPARE(f.server.content(user, QStringLiteral("z/d/new.txt")), QByteArray("the server's"));
        QCOMPARE(readFile(f.localPath(QStringLiteral("z/d/new.txt"))), QByteArray("the server's"));
        const QStringList copies = conflictCopies(f.localPath());
        QCOMPARE(copies.size(), 1);
        QCOMPARE(readFile(copies.first()), QByteArray("mine"));
    }

    // The child's side: one run that kills itself in the report of its k-th completed transfer.
    void runUntilKilled()
    {
        if (!qEnvironmentVariableIsSet(urlKey))
            QSKIP("runs only in the child process of a killed run");
        QString error;
        const AccountPtr account = Scenarios::EngineSetUp::account(QUrl(qEnvironmentVariable(urlKey)), user, QStringLiteral("pw"), &error);
        QVERIFY2(account, qPrintable(error));
        dropBulkUpload(account);
        SyncJournalDb journal(qEnvironmentVariable(journalKey));
        SyncEngine engine(account, qEnvironmentVariable(localKey), QStringLiteral("/"), &journal);
        engine.excludedFiles().addExcludeFilePath(QStringLiteral(QUAYSTONE_SOURCE_DIR "/sync-exclude.lst"));
        engine.excludedFiles().reloadExcludeFiles();
        const int limit = qEnvironmentVariableIntValue(killAfterKey);
        int completed = 0;
        connect(&engine, &SyncEngine::itemCompleted, this, [&](const SyncFileItemPtr &item) {
            if (item->isDirectory() || item->_status != SyncFileItem::Success)
                return;
            std::printf("completed %s\n", qPrintable(item->destination()));
            std::fflush(stdout);
            if (++completed == limit)
                ::kill(::getpid(), SIGKILL);
        });
        QSignalSpy finished(&engine, &SyncEngine::finished);
        engine.startSync();
        QVERIFY(finished.wait(60000));
        QFAIL("the run ended before its transfers were reported");
    }
};

QTEST_GUILESS_MAIN(TestSyncKilledRun)
#include "testsynckilledrun.moc"
