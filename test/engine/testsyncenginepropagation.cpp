// Whole runs with the real propagator: what discovery decides is carried out
// on disk, on the server and in the journal, and the next run finds nothing
// left to do.

#include "common/utility.h"
#include "config/filesystem.h"
#include "engine/syncfilestatustracker.h"
#include "fixtures/enginefixture.h"
#include "fixtures/loggedlines.h"
#include "fixtures/rawentries.h"
#include "treelay/excludedfiles.h"

#include <QCryptographicHash>
#include <QtTest>

using namespace FHC;
using namespace EngineTest;

namespace {

// What both sides hold now, recorded as synced; runs from here on propagate for real.
void startInSync(EngineFixture &f)
{
    f.recordInSync();
    useRealPropagator(f);
}

// Synced files that no run changes: a run that removes a folder is then no removal of everything, which would ask first.
void addUntouchedFiles(EngineFixture &f)
{
    for (const QString &name : { QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("z") })
        f.addFile(QStringLiteral("other/") + name, "same");
}

// The list a folder loads, which keeps temporary downloads out of the sync.
void loadSystemExcludes(EngineFixture &f)
{
    f.engine->excludedFiles().addExcludeFilePath(QStringLiteral(QUAYSTONE_SYSTEM_EXCLUDE_LIST));
    QVERIFY(f.engine->excludedFiles().reloadExcludeFiles());
}

using EtagForm = TestServer::Server::EtagForm;

// The forms of ETag a server may give: strong, weak (W/"..."), and two
// that change again if normalised twice.
const QList<QPair<const char *, EtagForm>> etagForms { { "strong ETags", EtagForm::Strong }, { "weak ETags", EtagForm::Weak },
    { "ETags quoted twice", EtagForm::QuotedTwice }, { "ETags weak inside the quotes", EtagForm::WeakInsideQuotes } };

// A case against each form of ETag.
void addEtagFormRows()
{
    QTest::addColumn<int>("etagForm");
    for (const auto &form : etagForms)
        QTest::newRow(form.first) << int(form.second);
}

// A folder "a" in sync with a server that gives ETags in `form`.
void startInSyncGivingEtags(EngineFixture &f, int form)
{
    f.server.setEtagForm(EtagForm(form));
    f.addFile(QStringLiteral("a/keep.txt"), "k");
    startInSync(f);
}

// The ETag a record holds for the server's item at `path`: the tag as the
// server sends it, less a leading W/ and one pair of quotes.
QByteArray recordedEtag(EngineFixture &f, const QString &path)
{
    const QByteArray etag = f.server.find(user, path)->etag;
    switch (f.server.etagForm()) {
    case EtagForm::QuotedTwice:
        return '"' + etag + '"';
    case EtagForm::WeakInsideQuotes:
        return "W/" + etag;
    case EtagForm::Strong:
    case EtagForm::Weak:
        break;
    }
    return etag;
}

// New small files then take the single upload.
void withoutBulkUpload(EngineFixture &f)
{
    QVariantMap capabilities = f.account->capabilities().raw();
    QVariantMap dav = capabilities.value(QStringLiteral("dav")).toMap();
    dav.remove(QStringLiteral("bulkupload"));
    capabilities.insert(QStringLiteral("dav"), dav);
    f.account->setCapabilities(capabilities);
}

// Runs until a local file holds `content`, three runs at most; the contents of all local files then.
QStringList syncUntilLocalFileHolds(EngineFixture &f, const QString &content)
{
    QStringList contents;
    for (int run = 0; run < 3 && !contents.contains(content); ++run) {
        f.runSync();
        contents.clear();
        QDirIterator it(f.localPath(), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            contents.append(QString::fromUtf8(readFile(it.next())));
    }
    return contents;
}

// A conflict copy made here in "top/dir", which the server does not take, while the server deletes the folder.
const QString keptConflictCopy = QStringLiteral("top/dir/a (conflicted copy 2020-01-01 000000).txt");
void serverDeletesFolderHoldingConflictCopy(EngineFixture &f)
{
    f.writeLocal(keptConflictCopy, "mine", syncedMtime);
    QVERIFY(f.server.removeItem(user, QStringLiteral("top/dir")));
}

// The user moves `from` to `to`, then removes `folder` or puts a file in its place.
void moveOutThenDropFolder(EngineFixture &f, const QString &from, const QString &to, bool replacedByFile,
    const QString &folder = QStringLiteral("d"))
{
    QVERIFY(QDir().rename(f.localPath(from), f.localPath(to)));
    QVERIFY(QDir(f.localPath(folder)).removeRecursively());
    if (replacedByFile)
        f.writeLocal(folder, "now a file", syncedMtime + 60);
}

// The lines a whole run logs with the debug rule the program switches on by default.
QStringList linesOfRun(EngineFixture &f, Outcome *outcome)
{
    LoggedLines logged;
    *outcome = f.runSync();
    return logged.lines();
}

} // namespace

class TestSyncEnginePropagation : public QObject
{
    Q_OBJECT

private slots:
    void namespaceChangesOnBothSides()
    {
        EngineFixture f;
        f.addFile(QStringLiteral("gone-on-server.txt"), "s");
        f.addFile(QStringLiteral("gone-locally.txt"), "l");
        f.addFile(QStringLiteral("old/inner.txt"), "i");
        f.addFile(QStringLiteral("keep.txt"), "k");
        startInSync(f);

        QVERIFY(f.server.removeItem(user, QStringLiteral("gone-on-server.txt")));
        QVERIFY(QFile::remove(f.localPath(QStringLiteral("gone-locally.txt"))));
        QVERIFY(QDir().rename(f.localPath(QStringLiteral("old")), f.localPath(QStringLiteral("new"))));
        QVERIFY(QDir().mkpath(f.localPath(QStringLiteral("made/here"))));
        f.server.createDirectory(user, QStringLiteral("from-server"));

        const Outcome outcome = f.runSync();
        VERIFY_RUN_SUCCEEDED(outcome);

        QVERIFY(!QFile::exists(f.localPath(QStringLiteral("gone-on-server.txt"))));
        QVERIFY(!f.server.find(user, QStringLiteral("gone-locally.txt")));
        QVERIFY(f.server.find(user, QStringLiteral("new/inner.txt")));
        QVERIFY(!f.server.find(user, QStringLiteral("old")));
        QVERIFY(f.server.find(user, QStringLiteral("made/here")));
        QVERIFY(QFileInfo(f.localPath(QStringLiteral("from-server"))).isDir());

        QVERIFY(!f.record(QStringLiteral("gone-on-server.txt")).isValid());
        QVERIFY(!f.record(QStringLiteral("gone-locally.txt")).isValid());
        QVERIFY(!f.record(QStringLiteral("old/inner.txt")).isValid());
        QVERIFY(f.record(QStringLiteral("new/inner.txt")).isValid());
        QVERIFY(f.record(QStringLiteral("made/here")).isValid());
        QVERIFY(f.record(QStringLiteral("from-server")).isValid());

        // The next run only takes the server's ETags of the directories it
        // created; then nothing is left to do.
        const Outcome next = f.runSync();
        QVERIFY(next.success);
        QCOMPARE(next.events, (QStringList { QStringLiteral("aboutToPropagate"), QStringLiteral("started"), QStringLiteral("finished") }));
        QCOMPARE(f.record(QStringLiteral("made/here"))._etag, f.server.find(user, QStringLiteral("made/here"))->etag);
        const Outcome idle = f.runSync();
        QVERIFY(idle.success);
        QCOMPARE(idle.events, (QStringList { QStringLiteral("aboutToPropagate"), QStringLiteral("finished") }));
    }

    // A download kept for resume moves with its folder: the folder renamed
    // here carries the partial file along, and the run resumes it there
    // instead of leaving it behind for good.
    void downloadKeptForResumeFollowsItsFolder()
    {
        EngineFixture f;
        f.addFile(QStringLiteral("a/keep.txt"), "k");
        startInSync(f);
        loadSystemExcludes(f);
        const QByteArray content = QByteArray(3000, 'x') + QByteArray(3000, 'y');
        f.server.createFile(user, QStringLiteral("a/f.bin"), content, syncedMtime);
        QVERIFY(writeFile(f.localPath(QStringLiteral("a/.f.bin.~1a2b")), content.left(3000)));
        SyncJournalDb::DownloadInfo info;
        info._tmpfile = QStringLiteral("a/.f.bin.~1a2b");
        info._etag = f.server.find(user, QStringLiteral("a/f.bin"))->etag;
        info._valid = true;
        f.journal->setDownloadInfo(QStringLiteral("a/f.bin"), info);
        QVERIFY(QDir().rename(f.localPath(QStringLiteral("a")), f.localPath(QStringLiteral("b"))));

        const Outcome outcome = f.runSync();
        VERIFY_RUN_SUCCEEDED(outcome);
        QCOMPARE(readFile(f.localPath(QStringLiteral("b/f.bin"))), content);
        QVERIFY(!QFile::exists(f.localPath(QStringLiteral("b/.f.bin.~1a2b"))));
        QCOMPARE(f.journal->downloadInfoCount(), 0);
        const auto gets = f.server.requests("GET", QStringLiteral("f.bin"));
        QCOMPARE(gets.size(), 1);
        QCOMPARE(gets.first().headers.value("Range"), QByteArray("bytes=3000-"));
    }

    // A broken proxy answers a download with the listed ETag and a body cut
    // short under a matching Content-Length. The short file must not pass
    // for the server's version: deleting what the user sees here would then
    // delete the server's whole file. A later run fetches it in full. The
    // answer's ETag names the listed version in whatever form the server
    // gives it, listing and answer alike.
    void downloadCutShortIsNotTakenForTheServersFile_data()
    {
        QTest::addColumn<int>("etagForm");
        QTest::addColumn<bool>("syncedBefore");
        for (const auto &form : etagForms) {
            QTest::addRow("new on the server, %s", form.first) << int(form.second) << false;
            QTest::addRow("changed on the server, %s", form.first) << int(form.second) << true;
        }
    }
    void downloadCutShortIsNotTakenForTheServersFile()
    {
        QFETCH(int, etagForm);
        QFETCH(bool, syncedBefore);
        const QString path = QStringLiteral("a/report.txt");
        EngineFixture f;
        f.server.setEtagForm(EtagForm(etagForm));
        f.addFile(QStringLiteral("keep.txt"), "k");
        if (syncedBefore)
            f.addFile(path, "the version synced before");
        startInSync(f);
        QByteArray content;
        for (int line = 0; content.size() < 260417; ++line)
            content += "line " + QByteArray::number(line) + " of the report\n";
        content.truncate(260417);
        f.server.createFile(user, path, content, syncedMtime + 60);
        TestServer::Fault cut = TestServer::Fault::truncateBody("GET", QStringLiteral("/report\\.txt$"), 10);
        cut.times = -1;
        f.server.addFault(cut);

        QVERIFY(!f.runSync().success);
        const QByteArray before = syncedBefore ? QByteArray("the version synced before") : QByteArray();
        QCOMPARE(readFile(f.localPath(path)), syncedBefore ? before : QByteArray("<unreadable>"));
        QCOMPARE(f.record(path).isValid(), syncedBefore);
        QVERIFY(f.record(path)._etag != recordedEtag(f, path));
        QCOMPARE(QDir(f.localPath(QStringLiteral("a"))).entryList(QDir::Files | QDir::Hidden), syncedBefore ? QStringList { "report.txt" } : QStringList());
        QVERIFY(!f.journal->getDownloadInfo(path)._valid);

        // The user deletes what is here; the server's file stays whole.
        QFile::remove(f.localPath(path));
        f.runSync();
        f.journal->wipeErrorBlacklist(); // retried at once rather than after the wait
        f.runSync();
        QCOMPARE(f.server.content(user, path), content);

        f.server.clearFaults();
        f.journal->wipeErrorBlacklist();
        VERIFY_RUN_SUCCEEDED(f.runSync());
        QCOMPARE(readFile(f.localPath(path)), content);
        QCOMPARE(f.record(path)._etag, recordedEtag(f, path));
        QCOMPARE(f.record(path)._fileSize, qint64(content.size()));
    }

    // The server's file changes between the listing and the download, whose
    // body comes cut short under a matching Content-Length. No listing vouches
    // for that body: it stays under the listed ETag, so the next run sees the
    // server's new ETag and fetches the file whole.
    void downloadCutShortOfANewerVersionIsFetchedAgain_data()
    {
        addEtagFormRows();
    }
    void downloadCutShortOfANewerVersionIsFetchedAgain()
    {
        QFETCH(int, etagForm);
        const QString path = QStringLiteral("a/report.txt");
        const QString pattern = QStringLiteral("/report\\.txt$");
        EngineFixture f;
        startInSyncGivingEtags(f, etagForm);
        f.server.createFile(user, path, QByteArray(12000, 'o'), syncedMtime + 60);
        const QByteArray listedEtag = recordedEtag(f, path);
        const QByteArray newer(12000, 'n');
        const int gate = f.server.addGate("GET", pattern);
        QObject::connect(&f.server, &TestServer::Server::requestHeld, &f.server, [&](int id) {
            f.server.createFile(user, path, newer, syncedMtime + 120);
            f.server.releaseOne(id);
        });
        f.server.addFault(TestServer::Fault::truncateBody("GET", pattern, 10));

        f.runSync();
        f.server.releaseGate(gate);
        QCOMPARE(readFile(f.localPath(path)), newer.left(10));
        QCOMPARE(f.record(path)._etag, listedEtag);
        QVERIFY(listedEtag != recordedEtag(f, path));

        VERIFY_RUN_SUCCEEDED(f.runSync());
        QCOMPARE(readFile(f.localPath(path)), newer);
        QCOMPARE(f.record(path)._etag, recordedEtag(f, path));
        QCOMPARE(f.server.requests("GET", pattern).size(), 2);
    }

    // A download cut off mid-body keeps its temporary file, and the next run
    // asks for the rest: the answer's ETag, weak or strong, names the version
    // the partial file holds.
    void interruptedDownloadResumesInTheNextRun_data()
    {
        addEtagFormRows();
    }
    void interruptedDownloadResumesInTheNextRun()
    {
        QFETCH(int, etagForm);
        const QString path = QStringLiteral("a/big.bin");
        const QString pattern = QStringLiteral("/big\\.bin$");
        EngineFixture f;
        startInSyncGivingEtags(f, etagForm);
        loadSystemExcludes(f);
        QByteArray content;
        for (int i = 0; content.size() < 300000; ++i)
            content += QByteArray::number(i) + ' ';
        f.server.createFile(user, path, content, syncedMtime + 60);
        f.server.addFault(TestServer::Fault::closeMidBody("GET", pattern, 120000));

        QVERIFY(!f.runSync().success);
        const SyncJournalDb::DownloadInfo info = f.journal->getDownloadInfo(path);
        QVERIFY(info._valid);
        const qint64 partial = QFileInfo(f.localPath(info._tmpfile)).size();
        QVERIFY2(partial > 0 && partial < content.size(), qPrintable(QString::number(partial)));

        f.journal->wipeErrorBlacklist(); // retried at once rather than after the wait
        VERIFY_RUN_SUCCEEDED(f.runSync());
        QCOMPARE(readFile(f.localPath(path)), content);
        const auto gets = f.server.requests("GET", pattern);
        QCOMPARE(gets.size(), 2);
        QCOMPARE(gets.last().headers.value("Range"), "bytes=" + QByteArray::number(partial) + '-');
        QCOMPARE(f.journal->downloadInfoCount(), 0);
    }

    // Rows written while listings kept the W/ of weak ETags differ once from
    // the listing, as after any change of ETag: each such file is fetched
    // once, a local edit stays as a conflict copy, and the next run changes
    // nothing.
    void rowsKeepingWeakEtagMarksSettleInOneRun()
    {
        EngineFixture f;
        f.server.setEtagForm(EtagForm::Weak);
        f.addFile(QStringLiteral("a/same.txt"), "same");
        f.addFile(QStringLiteral("a/edited.txt"), "server");
        startInSync(f);
        for (const QString &path : { QStringLiteral("a"), QStringLiteral("a/same.txt"), QStringLiteral("a/edited.txt") }) {
            SyncJournalFileRecord rec = f.record(path);
            rec._etag = "W/\"" + rec._etag + '"';
            QVERIFY(f.journal->setFileRecord(rec));
        }
        f.writeLocal(QStringLiteral("a/edited.txt"), "mine", syncedMtime + 60);

        VERIFY_RUN_SUCCEEDED(f.runSync());
        QCOMPARE(f.server.requests("GET", QStringLiteral("/a/same\\.txt$")).size(), 1);
        QCOMPARE(readFile(f.localPath(QStringLiteral("a/same.txt"))), QByteArray("same"));
        QStringList contents;
        for (const QString &name : QDir(f.localPath(QStringLiteral("a"))).entryList({ QStringLiteral("edited*") }, QDir::Files))
            contents.append(QString::fromUtf8(readFile(f.localPath(QStringLiteral("a/") + name))));
        contents.sort();
        QCOMPARE(contents, (QStringList { QStringLiteral("mine"), QStringLiteral("server") }));
        for (const QString &path : { QStringLiteral("a"), QStringLiteral("a/same.txt"), QStringLiteral("a/edited.txt") })
            QCOMPARE(f.record(path)._etag, f.server.find(user, path)->etag);

        const int before = f.server.requests().size();
        VERIFY_RUN_SUCCEEDED(f.runSync());
        QStringList changes;
        for (const auto &request : f.server.requests().mid(before)) {
            if (request.method != "PROPFIND")
                changes.append(QString::fromLatin1(request.method) + QLatin1Char(' ') + request.path);
        }
        QCOMPARE(changes, QStringList());
    }

    // A folder made here where a file stood: its record carries the server's
    // ETag, not the mark its creation left, which no later run would look at
    // once the parents' records are current.
    void folderMadeWhereAFileStood_data()
    {
        QTest::addColumn<bool>("localFileInTheWay");
        QTest::newRow("the server turned the file into a folder") << false;
        QTest::newRow("a local file replaced a folder the server changed") << true;
    }

    void folderMadeWhereAFileStood()
    {
        QFETCH(bool, localFileInTheWay);
        EngineFixture f;
        f.addFile(QStringLiteral("top/keep.txt"), "k");
        if (localFileInTheWay)
            f.addFile(QStringLiteral("top/x/inner.txt"), "old");
        else
            f.addFile(QStringLiteral("top/x"), "file");
        startInSync(f);
        if (localFileInTheWay) {
            QVERIFY(QDir(f.localPath(QStringLiteral("top/x"))).removeRecursively());
            QVERIFY(writeFile(f.localPath(QStringLiteral("top/x")), "local file"));
        } else {
            QVERIFY(f.server.removeItem(user, QStringLiteral("top/x")));
        }
        f.server.createFile(user, QStringLiteral("top/x/inner.txt"), "inner", syncedMtime + 60);

        f.runSync();
        QVERIFY(QFileInfo(f.localPath(QStringLiteral("top/x"))).isDir());
        QCOMPARE(readFile(f.localPath(QStringLiteral("top/x/inner.txt"))), QByteArray("inner"));
        for (const QString &path : { QStringLiteral("top/x"), QStringLiteral("top/x/inner.txt") })
            QCOMPARE(f.record(path)._etag, f.server.find(user, path)->etag);
    }

    // A folder the server turned into a file is replaced in the deferred
    // phase, which a run stopped in its main tree skips: the folders above keep
    // their old ETags (or the mark of a folder made again here, when the tree
    // was deleted locally), so the next run looks again and makes the change.
    void typeChangeSkippedByAFailedRunComesNext_data()
    {
        QTest::addColumn<bool>("treeDeletedLocally");
        QTest::newRow("folders in place") << false;
        QTest::newRow("tree deleted locally") << true;
    }

    void typeChangeSkippedByAFailedRunComesNext()
    {
        QFETCH(bool, treeDeletedLocally);
        EngineFixture f;
        f.addFile(QStringLiteral("top/d/inner.txt"), "inner");
        f.addFile(QStringLiteral("other/broken.txt"), "old");
        addUntouchedFiles(f);
        startInSync(f);
        const QByteArray oldTopEtag = f.record(QStringLiteral("top"))._etag;
        if (treeDeletedLocally)
            QVERIFY(QDir(f.localPath(QStringLiteral("top"))).removeRecursively());
        QVERIFY(f.server.removeItem(user, QStringLiteral("top/d")));
        f.server.createFile(user, QStringLiteral("top/d"), "now a file", syncedMtime + 60);
        f.server.createFile(user, QStringLiteral("other/broken.txt"), "new", syncedMtime + 60);
        f.server.addFault(TestServer::Fault::maintenance("GET", QStringLiteral("/other/broken.txt$")));

        QVERIFY(!f.runSync().success);
        QVERIFY(!QFileInfo(f.localPath(QStringLiteral("top/d"))).isFile());
        if (treeDeletedLocally)
            QVERIFY(f.record(QStringLiteral("top"))._etag != f.server.find(user, QStringLiteral("top"))->etag);
        else
            QCOMPARE(f.record(QStringLiteral("top"))._etag, oldTopEtag);

        f.journal->wipeErrorBlacklist(); // the failed download is retried at once
        const Outcome next = f.runSync();
        VERIFY_RUN_SUCCEEDED(next);
        QCOMPARE(readFile(f.localPath(QStringLiteral("top/d"))), QByteArray("now a file"));
        QCOMPARE(f.server.content(user, QStringLiteral("top/d")), QByteArray("now a file"));
        QCOMPARE(f.record(QStringLiteral("top/d"))._etag, f.server.find(user, QStringLiteral("top/d"))->etag);
    }

    // The server renamed a folder in which a folder was replaced by a file
    // here; that upload is deferred, and a run stopped in its main tree skips
    // it. The rows under the renamed folder's old name go to its new one, and
    // the folder is listed again by the next run, which then replaces the
    // server's folder by the file, as a run without the failure would have done.
    void typeChangeBelowRenamedFolderSkippedByAFailedRunComesNext()
    {
        EngineFixture f;
        f.addFile(QStringLiteral("a/d/inner.txt"), "inner");
        f.addFile(QStringLiteral("a/keep.txt"), "k");
        f.addFile(QStringLiteral("other/broken.txt"), "old");
        addUntouchedFiles(f);
        startInSync(f);
        QVERIFY(QDir(f.localPath(QStringLiteral("a/d"))).removeRecursively());
        f.writeLocal(QStringLiteral("a/d"), "now a file", syncedMtime + 60);
        QVERIFY(f.server.moveItem(user, QStringLiteral("a"), QStringLiteral("b")));
        f.server.createFile(user, QStringLiteral("other/broken.txt"), "new", syncedMtime + 60);
        f.server.addFault(TestServer::Fault::maintenance("GET", QStringLiteral("/other/broken.txt$")));

        QVERIFY(!f.runSync().success);
        QVERIFY(f.record(QStringLiteral("b"))._etag != f.server.find(user, QStringLiteral("b"))->etag);

        f.journal->wipeErrorBlacklist(); // the failed download is retried at once
        const Outcome next = f.runSync();
        VERIFY_RUN_SUCCEEDED(next);
        QCOMPARE(readFile(f.localPath(QStringLiteral("b/d"))), QByteArray("now a file"));
        QCOMPARE(f.server.content(user, QStringLiteral("b/d")), QByteArray("now a file"));
        QCOMPARE(f.record(QStringLiteral("b/d"))._type, ItemTypeFile);
        QCOMPARE(f.record(QStringLiteral("b/d"))._etag, f.server.find(user, QStringLiteral("b/d"))->etag);
        QVERIFY(!f.record(QStringLiteral("b/d/inner.txt")).isValid());
    }

    // A folder replaced by a file here while the server moved a file into it
    // from a folder listed later: the move is a change inside the folder, so
    // the folder comes back with the file in it and the local file is kept as
    // a conflict copy, instead of the move aiming below a file for good.
    void serverMoveIntoFolderReplacedByLocalFile()
    {
        EngineFixture f;
        f.addFile(QStringLiteral("a/d/inner.txt"), "inner");
        f.addFile(QStringLiteral("z/moved.txt"), "moved");
        f.addFile(QStringLiteral("keep.txt"), "k");
        startInSync(f);
        QVERIFY(QDir(f.localPath(QStringLiteral("a/d"))).removeRecursively());
        f.writeLocal(QStringLiteral("a/d"), "now a file", syncedMtime + 60);
        QVERIFY(f.server.moveItem(user, QStringLiteral("z/moved.txt"), QStringLiteral("a/d/moved.txt")));

        const Outcome outcome = f.runSync();
        VERIFY_RUN_SUCCEEDED(outcome);
        QCOMPARE(readFile(f.localPath(QStringLiteral("a/d/moved.txt"))), QByteArray("moved"));
        QCOMPARE(f.server.content(user, QStringLiteral("a/d/moved.txt")), QByteArray("moved"));
        const QStringList aside = QDir(f.localPath(QStringLiteral("a"))).entryList({ QStringLiteral("d (conflicted copy *") }, QDir::Files);
        QCOMPARE(aside.size(), 1);
        QCOMPARE(readFile(f.localPath(QStringLiteral("a/") + aside.first())), QByteArray("now a file"));
        QVERIFY(!QFileInfo::exists(f.localPath(QStringLiteral("z/moved.txt"))));
    }

    // A folder replaced by a file here while the server's folder holds a file
    // this client does not take: putting the file up would delete the server's
    // folder and that file with it, so the folder comes back here instead and
    // the local file is kept as a conflict copy, as for a change inside it.
    // What the user removed with the folder is still removed.
    void localFileOverFolderKeepsServerFileNotTaken_data()
    {
        QTest::addColumn<QString>("notTaken");
        QTest::addColumn<QString>("exclude");
        QTest::newRow("a conflict copy") << QStringLiteral("a/d/inner (conflicted copy 2020-01-01 000000).txt") << QString();
        QTest::newRow("a name on the ignore list") << QStringLiteral("a/d/notes.tmp") << QStringLiteral("*.tmp");
    }
    void localFileOverFolderKeepsServerFileNotTaken()
    {
        QFETCH(QString, notTaken);
        QFETCH(QString, exclude);
        EngineFixture f;
        f.addFile(QStringLiteral("a/d/inner.txt"), "inner");
        f.addFile(QStringLiteral("keep.txt"), "k");
        startInSync(f);
        QVERIFY(!f.account->capabilities().uploadConflictFiles());
        if (!exclude.isEmpty()) {
            f.engine->excludedFiles().addManualExclude(exclude);
            QVERIFY(f.engine->excludedFiles().reloadExcludeFiles());
        }
        f.server.createFile(user, notTaken, "only on the server", syncedMtime + 60);
        QVERIFY(QDir(f.localPath(QStringLiteral("a/d"))).removeRecursively());
        f.writeLocal(QStringLiteral("a/d"), "now a file", syncedMtime + 60);

        for (int run = 0; run < 2; ++run) {
            const Outcome outcome = f.runSync();
            VERIFY_RUN_SUCCEEDED(outcome);
            QCOMPARE(f.server.content(user, notTaken), QByteArray("only on the server"));
        }
        QVERIFY(QFileInfo(f.localPath(QStringLiteral("a/d"))).isDir());
        const QStringList aside = QDir(f.localPath(QStringLiteral("a"))).entryList({ QStringLiteral("d (conflicted copy *") }, QDir::Files);
        QCOMPARE(aside.size(), 1);
        QCOMPARE(readFile(f.localPath(QStringLiteral("a/") + aside.first())), QByteArray("now a file"));
    }

    // A tree deleted locally while the server changed a file two folders
    // down: the changed file and the folders above it come back, and nothing
    // of it is deleted on the server.
    void deletedTreeKeepsChangesFurtherDown()
    {
        EngineFixture f;
        f.addFile(QStringLiteral("top/mid/changed.txt"), "old");
        f.addFile(QStringLiteral("top/mid/same.txt"), "same");
        f.addFile(QStringLiteral("top/other.txt"), "other");
        f.addFile(QStringLiteral("keep.txt"), "k");
        startInSync(f);
        QVERIFY(QDir(f.localPath(QStringLiteral("top"))).removeRecursively());
        f.server.createFile(user, QStringLiteral("top/mid/changed.txt"), "changed on the server", syncedMtime + 60);

        const Outcome outcome = f.runSync();
        VERIFY_RUN_SUCCEEDED(outcome);
        QCOMPARE(f.server.content(user, QStringLiteral("top/mid/changed.txt")), QByteArray("changed on the server"));
        QCOMPARE(readFile(f.localPath(QStringLiteral("top/mid/changed.txt"))), QByteArray("changed on the server"));
    }

    // A folder taken out of the selection: its synced files go from the disk
    // and stay on the server; what is the user's alone (new, edited, or
    // excluded from the sync) stays with the folders that hold it, and so
    // does a file edited between discovery and propagation, also in the run
    // that follows.
    void untickedFolderKeepsOnlyTheUsersFiles_data()
    {
        QTest::addColumn<DiscoveryTest::Change>("beforeRun");
        QTest::addColumn<QString>("editedDuringRun");
        QTest::addColumn<QStringList>("kept");

        const auto nothing = [](DiscoveryTest::Fixture &) {};
        const auto newFile = [](DiscoveryTest::Fixture &f) { f.writeLocal(QStringLiteral("dir/new.txt"), "mine", syncedMtime + 60); };
        QTest::newRow("synced files only") << DiscoveryTest::Change(nothing) << QString() << QStringList();
        QTest::newRow("a new file") << DiscoveryTest::Change(newFile) << QString() << QStringList { QStringLiteral("dir/new.txt") };
        QTest::newRow("a new file further down") << DiscoveryTest::Change([](DiscoveryTest::Fixture &f) {
            f.writeLocal(QStringLiteral("dir/sub/new.txt"), "mine", syncedMtime + 60);
        }) << QString() << QStringList { QStringLiteral("dir/sub/new.txt") };
        QTest::newRow("an edited file") << DiscoveryTest::Change([](DiscoveryTest::Fixture &f) {
            f.writeLocal(QStringLiteral("dir/b.txt"), "edited", syncedMtime + 60);
        }) << QString() << QStringList { QStringLiteral("dir/b.txt") };
        QTest::newRow("an editor backup") << DiscoveryTest::Change([](DiscoveryTest::Fixture &f) {
            f.writeLocal(QStringLiteral("dir/s1.txt~"), "backup", syncedMtime + 60);
        }) << QString() << QStringList { QStringLiteral("dir/s1.txt~") };
        QTest::newRow("edited after discovery") << DiscoveryTest::Change(nothing) << QStringLiteral("dir/b.txt")
                                                << QStringList { QStringLiteral("dir/b.txt") };
        QTest::newRow("edited after discovery beside a new file")
            << DiscoveryTest::Change(newFile) << QStringLiteral("dir/b.txt") << QStringList { QStringLiteral("dir/b.txt"), QStringLiteral("dir/new.txt") };
    }
    void untickedFolderKeepsOnlyTheUsersFiles()
    {
        QFETCH(DiscoveryTest::Change, beforeRun);
        QFETCH(QString, editedDuringRun);
        QFETCH(QStringList, kept);

        EngineFixture f;
        const QMap<QString, QByteArray> synced { { QStringLiteral("dir/a.txt"), "a" }, { QStringLiteral("dir/b.txt"), "bb" },
            { QStringLiteral("dir/sub/c.txt"), "ccc" } };
        for (auto it = synced.cbegin(); it != synced.cend(); ++it)
            f.addFile(it.key(), it.value());
        f.addFile(QStringLiteral("keep.txt"), "k");
        startInSync(f);
        loadSystemExcludes(f);
        QVERIFY(f.journal->setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, { QStringLiteral("dir/") }));
        beforeRun(f);
        QObject context;
        if (!editedDuringRun.isEmpty())
            QObject::connect(f.engine.get(), &SyncEngine::aboutToPropagate, &context, [&](SyncFileItemVector &) {
                f.writeLocal(editedDuringRun, "edited during the run", syncedMtime + 120);
                QObject::disconnect(f.engine.get(), &SyncEngine::aboutToPropagate, &context, nullptr);
            });

        const auto localFilesInDir = [&] {
            QStringList files;
            QDirIterator it(f.localPath(QStringLiteral("dir")), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
            while (it.hasNext())
                files.append(it.next().mid(f.localPath().size()));
            files.sort();
            return files;
        };
        const Outcome outcome = f.runSync();
        if (editedDuringRun.isEmpty())
            VERIFY_RUN_SUCCEEDED(outcome);
        // Only the edit made during the run holds a removal back.
        for (const auto &item : outcome.completed) {
            if (item->_status != SyncFileItem::SoftError && item->_status != SyncFileItem::NormalError && item->_status != SyncFileItem::FatalError)
                continue;
            const bool holdsTheEdit = item->_file == editedDuringRun || editedDuringRun.startsWith(item->_file + QLatin1Char('/'));
            QVERIFY2(holdsTheEdit, qPrintable(describe(*item)));
        }
        // A failed item may hold the run's folder removals back until the next run.
        if (editedDuringRun.isEmpty()) {
            QCOMPARE(localFilesInDir(), kept);
            QCOMPARE(QFileInfo::exists(f.localPath(QStringLiteral("dir"))), !kept.isEmpty());
        }
        QVERIFY(QFile::exists(f.localPath(QStringLiteral("keep.txt"))));

        VERIFY_RUN_SUCCEEDED(f.runSync());
        QCOMPARE(localFilesInDir(), kept);
        QCOMPARE(QFileInfo::exists(f.localPath(QStringLiteral("dir"))), !kept.isEmpty());
        if (!editedDuringRun.isEmpty())
            QCOMPARE(readFile(f.localPath(editedDuringRun)), QByteArray("edited during the run"));
        for (auto it = synced.cbegin(); it != synced.cend(); ++it)
            QCOMPARE(f.server.content(user, it.key()), it.value());
    }

    // The server replaced a folder by a file while the folder held a conflict
    // copy that stays local: the folder is moved aside with everything in it,
    // and no journal row is left below the path, which is a file now.
    void serverFileReplacesFolderWithLocalConflictCopy()
    {
        EngineFixture f;
        f.addFile(QStringLiteral("dir/a.txt"), "a");
        f.addFile(QStringLiteral("keep.txt"), "k");
        startInSync(f);
        const QString conflictCopy = QStringLiteral("dir/a (conflicted copy 2020-01-01 000000).txt");
        f.writeLocal(conflictCopy, "mine", syncedMtime);
        QVERIFY(f.server.removeItem(user, QStringLiteral("dir")));
        f.server.createFile(user, QStringLiteral("dir"), "now a file", syncedMtime + 60);

        const Outcome outcome = f.runSync();
        VERIFY_RUN_SUCCEEDED(outcome);
        QCOMPARE(readFile(f.localPath(QStringLiteral("dir"))), QByteArray("now a file"));
        const QStringList aside = QDir(f.localPath()).entryList({ QStringLiteral("dir (conflicted copy *") }, QDir::Dirs);
        QCOMPARE(aside.size(), 1);
        QCOMPARE(readFile(f.localPath(aside.first() + conflictCopy.mid(3))), QByteArray("mine"));
        QCOMPARE(readFile(f.localPath(aside.first() + QStringLiteral("/a.txt"))), QByteArray("a"));
        QVERIFY(!f.record(QStringLiteral("dir/a.txt")).isValid());
        QCOMPARE(f.record(QStringLiteral("dir"))._etag, f.server.find(user, QStringLiteral("dir"))->etag);
    }

    // The server moved a file out of a folder and replaced the folder by a
    // file, while a new file was made in the folder here: the folder is moved
    // aside, and the moved file is taken from there to its new place.
    void serverMoveOutOfFolderMovedAsideForConflict()
    {
        EngineFixture f;
        f.addFile(QStringLiteral("dir/sub/moved.txt"), "moved");
        f.addFile(QStringLiteral("dir/a.txt"), "a");
        f.addFile(QStringLiteral("keep.txt"), "k");
        startInSync(f);
        f.writeLocal(QStringLiteral("dir/new.txt"), "mine", syncedMtime);
        QVERIFY(f.server.moveItem(user, QStringLiteral("dir/sub/moved.txt"), QStringLiteral("moved.txt")));
        QVERIFY(f.server.removeItem(user, QStringLiteral("dir")));
        f.server.createFile(user, QStringLiteral("dir"), "now a file", syncedMtime + 60);

        const Outcome outcome = f.runSync();
        VERIFY_RUN_SUCCEEDED(outcome);
        QCOMPARE(readFile(f.localPath(QStringLiteral("moved.txt"))), QByteArray("moved"));
        QCOMPARE(readFile(f.localPath(QStringLiteral("dir"))), QByteArray("now a file"));
        const QStringList aside = QDir(f.localPath()).entryList({ QStringLiteral("dir (conflicted copy *") }, QDir::Dirs);
        QCOMPARE(aside.size(), 1);
        QCOMPARE(readFile(f.localPath(aside.first() + QStringLiteral("/new.txt"))), QByteArray("mine"));
        QVERIFY(!QFileInfo::exists(f.localPath(aside.first() + QStringLiteral("/sub/moved.txt"))));
        QCOMPARE(f.record(QStringLiteral("moved.txt"))._etag, f.server.find(user, QStringLiteral("moved.txt"))->etag);
    }

    // The server deleted a folder that holds a conflict copy it does not take:
    // the folder stays here for the copy, and no row may say the server has it
    // when it does not, or once the copy is gone the folder stays here alone
    // for good.
    void serverDeletedFolderKeptForConflictCopyLeavesNoRow()
    {
        EngineFixture f;
        f.addFile(QStringLiteral("top/dir/a.txt"), "a");
        f.addFile(QStringLiteral("top/keep.txt"), "k");
        startInSync(f);
        serverDeletesFolderHoldingConflictCopy(f);

        Outcome outcome = f.runSync();
        VERIFY_RUN_SUCCEEDED(outcome);
        QCOMPARE(readFile(f.localPath(keptConflictCopy)), QByteArray("mine"));
        QVERIFY(!f.record(QStringLiteral("top/dir/a.txt")).isValid());
        QCOMPARE(f.record(QStringLiteral("top/dir")).isValid(), f.server.find(user, QStringLiteral("top/dir")) != nullptr);

        QVERIFY(QFile::remove(f.localPath(keptConflictCopy)));
        for (int run = 0; run < 2; ++run) {
            outcome = f.runSync();
            VERIFY_RUN_SUCCEEDED(outcome);
        }
        const bool onServer = f.server.find(user, QStringLiteral("top/dir")) != nullptr;
        QCOMPARE(QFileInfo::exists(f.localPath(QStringLiteral("top/dir"))), onServer);
        QCOMPARE(f.record(QStringLiteral("top/dir")).isValid(), onServer);
    }

    // As above with a folder below, whose removal waits for the end of the run
    // and is skipped by a run stopped before; then the copy, or the kept
    // folder with it, is deleted here. No row may stay below it that no later
    // run reaches, nor the folder stay on one side only.
    void serverDeletedFolderKeptForConflictCopyWithSubfolder_data()
    {
        QTest::addColumn<bool>("runFails");
        QTest::newRow("removal done") << false;
        QTest::newRow("removal skipped") << true;
    }
    void serverDeletedFolderKeptForConflictCopyWithSubfolder()
    {
        QFETCH(bool, runFails);
        EngineFixture f;
        f.addFile(QStringLiteral("top/dir/a.txt"), "a");
        f.addFile(QStringLiteral("top/dir/sub/s.txt"), "s");
        f.addFile(QStringLiteral("top/keep.txt"), "k");
        f.addFile(QStringLiteral("other/broken.txt"), "old");
        addUntouchedFiles(f);
        startInSync(f);
        serverDeletesFolderHoldingConflictCopy(f);
        if (runFails) {
            f.server.createFile(user, QStringLiteral("other/broken.txt"), "new", syncedMtime + 60);
            f.server.addFault(TestServer::Fault::maintenance("GET", QStringLiteral("/other/broken.txt$")));
        }

        QCOMPARE(f.runSync().success, !runFails);
        if (runFails)
            QVERIFY(QDir(f.localPath(QStringLiteral("top/dir"))).removeRecursively());
        else
            QVERIFY(QFile::remove(f.localPath(keptConflictCopy)));
        f.journal->wipeErrorBlacklist(); // the failed download is retried at once
        for (int run = 0; run < 2; ++run) {
            const Outcome outcome = f.runSync();
            VERIFY_RUN_SUCCEEDED(outcome);
        }
        for (const QString &path : { QStringLiteral("top/dir/sub"), QStringLiteral("top/dir/sub/s.txt") })
            QVERIFY2(!f.record(path).isValid(), qPrintable(path));
        const bool onServer = f.server.find(user, QStringLiteral("top/dir")) != nullptr;
        QCOMPARE(QFileInfo::exists(f.localPath(QStringLiteral("top/dir"))), onServer);
        QCOMPARE(f.record(QStringLiteral("top/dir")).isValid(), onServer);
        QCOMPARE(f.record(QStringLiteral("top"))._etag, f.server.find(user, QStringLiteral("top"))->etag);
    }

    // The server deleted a folder that holds a conflict copy it does not take:
    // the folder stays here for the copy and goes back to the server in that
    // same run, also while a folder below waits for its removal. A client that
    // syncs only when something changes would otherwise hold it here alone.
    void serverDeletedFolderKeptForConflictCopyReachesServerInTheSameRun_data()
    {
        QTest::addColumn<bool>("withSubfolder");
        QTest::newRow("no folder below") << false;
        QTest::newRow("a folder below") << true;
    }
    void serverDeletedFolderKeptForConflictCopyReachesServerInTheSameRun()
    {
        QFETCH(bool, withSubfolder);
        EngineFixture f;
        f.addFile(QStringLiteral("top/dir/a.txt"), "a");
        if (withSubfolder)
            f.addFile(QStringLiteral("top/dir/sub/s.txt"), "s");
        f.addFile(QStringLiteral("top/keep.txt"), "k");
        startInSync(f);
        serverDeletesFolderHoldingConflictCopy(f);

        Outcome outcome = f.runSync();
        VERIFY_RUN_SUCCEEDED(outcome);
        QVERIFY(f.server.find(user, QStringLiteral("top/dir")));
        QVERIFY(f.server.find(user, QStringLiteral("top/dir"))->children.empty());
        QCOMPARE(readFile(f.localPath(keptConflictCopy)), QByteArray("mine"));
        QCOMPARE(QDir(f.localPath(QStringLiteral("top/dir"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
            QStringList { QFileInfo(keptConflictCopy).fileName() });

        outcome = f.runSync();
        VERIFY_RUN_SUCCEEDED(outcome);
        for (const QString &path : { QStringLiteral("top"), QStringLiteral("top/dir") })
            QCOMPARE(f.record(path)._etag, f.server.find(user, path)->etag);
        for (const QString &path : { QStringLiteral("top/dir/a.txt"), QStringLiteral("top/dir/sub"), QStringLiteral("top/dir/sub/s.txt") })
            QVERIFY2(!f.record(path).isValid(), qPrintable(path));
    }

    // A same-size edit of a synced file in a folder the server replaced by a
    // file, made before the run or between discovery and propagation (also in
    // a folder the user moved): the edit stays in the folder moved aside, or
    // goes up with the moved folder.
    void serverFileReplacesFolderKeepsSameSizeEdit_data()
    {
        QTest::addColumn<bool>("afterDiscovery");
        QTest::addColumn<bool>("folderMoved");

        QTest::newRow("before the run") << false << false;
        QTest::newRow("after discovery") << true << false;
        QTest::newRow("after discovery, folder moved") << true << true;
    }
    void serverFileReplacesFolderKeepsSameSizeEdit()
    {
        QFETCH(bool, afterDiscovery);
        QFETCH(bool, folderMoved);

        EngineFixture f;
        f.addFile(QStringLiteral("dir/a.txt"), "aaaa");
        f.addFile(QStringLiteral("dir/b.txt"), "bbbb");
        f.addDirectory(QStringLiteral("to"));
        startInSync(f);
        const QString folder = folderMoved ? QStringLiteral("to/dir") : QStringLiteral("dir");
        if (folderMoved)
            QVERIFY(QDir().rename(f.localPath(QStringLiteral("dir")), f.localPath(folder)));
        QVERIFY(f.server.removeItem(user, QStringLiteral("dir")));
        f.server.createFile(user, QStringLiteral("dir"), "now a file", syncedMtime + 60);
        const auto edit = [&] { f.writeLocal(folder + QStringLiteral("/a.txt"), "EDIT", syncedMtime + 120); };
        QObject context;
        if (afterDiscovery)
            QObject::connect(f.engine.get(), &SyncEngine::aboutToPropagate, &context, [&](SyncFileItemVector &) {
                edit();
                QObject::disconnect(f.engine.get(), &SyncEngine::aboutToPropagate, &context, nullptr);
            });
        else
            edit();

        f.runSync();
        const Outcome next = f.runSync();
        VERIFY_RUN_SUCCEEDED(next);

        if (folderMoved) {
            // The file at the old name is not the folder: the folder goes up
            // whole at its new place, the edit with it.
            QCOMPARE(readFile(f.localPath(folder + QStringLiteral("/a.txt"))), QByteArray("EDIT"));
            QCOMPARE(f.server.content(user, folder + QStringLiteral("/a.txt")), QByteArray("EDIT"));
            QCOMPARE(readFile(f.localPath(QStringLiteral("dir"))), QByteArray("now a file"));
            return;
        }
        const QStringList aside = QDir(f.localPath()).entryList({ QStringLiteral("dir (conflicted copy *") }, QDir::Dirs);
        QCOMPARE(aside.size(), 1);
        QCOMPARE(readFile(f.localPath(aside.first() + QStringLiteral("/a.txt"))), QByteArray("EDIT"));
    }

    // The user replaced a synced folder by a file: the file goes up in the
    // folder's place and the rows of what the folder held go with it.
    void localFileReplacesFolder()
    {
        EngineFixture f;
        f.addFile(QStringLiteral("dir/a.txt"), "a");
        f.addFile(QStringLiteral("keep.txt"), "k");
        startInSync(f);
        QVERIFY(QDir(f.localPath(QStringLiteral("dir"))).removeRecursively());
        f.writeLocal(QStringLiteral("dir"), "now a file", syncedMtime + 60);

        const Outcome outcome = f.runSync();
        VERIFY_RUN_SUCCEEDED(outcome);
        QCOMPARE(f.server.content(user, QStringLiteral("dir")), QByteArray("now a file"));
        QVERIFY(!f.record(QStringLiteral("dir/a.txt")).isValid());
        QCOMPARE(f.record(QStringLiteral("dir"))._etag, f.server.find(user, QStringLiteral("dir"))->etag);
    }

    // A type change on one side removes the server's item before making the
    // new one; a server change made between discovery and propagation must
    // stop that removal rather than go with it, and reach the local side in
    // a later run.
    void typeChangeKeepsServerChangeMadeDuringTheRun_data()
    {
        QTest::addColumn<bool>("localFolderBecameFile");
        QTest::newRow("a local file in a folder's place, a file new in the folder") << true;
        QTest::newRow("a local folder in a file's place, the file changed") << false;
    }

    void typeChangeKeepsServerChangeMadeDuringTheRun()
    {
        QFETCH(bool, localFolderBecameFile);
        EngineFixture f;
        f.addFile(localFolderBecameFile ? QStringLiteral("d/a.txt") : QStringLiteral("d"), "old");
        f.addFile(QStringLiteral("keep.txt"), "k");
        startInSync(f);
        if (localFolderBecameFile) {
            QVERIFY(QDir(f.localPath(QStringLiteral("d"))).removeRecursively());
            f.writeLocal(QStringLiteral("d"), "local file", syncedMtime + 120);
        } else {
            QVERIFY(QFile::remove(f.localPath(QStringLiteral("d"))));
            QVERIFY(QDir().mkpath(f.localPath(QStringLiteral("d"))));
        }
        const QString serverPath = localFolderBecameFile ? QStringLiteral("d/new.txt") : QStringLiteral("d");
        connect(f.engine.get(), &SyncEngine::aboutToPropagate, &f.server, [&](SyncFileItemVector &) {
            f.server.createFile(user, serverPath, "server's during the run", syncedMtime + 60);
        });

        f.runSync();
        QCOMPARE(f.server.content(user, serverPath), QByteArray("server's during the run"));

        f.engine->disconnect(&f.server);
        const QStringList contents = syncUntilLocalFileHolds(f, QStringLiteral("server's during the run"));
        QVERIFY2(contents.contains(QStringLiteral("server's during the run")), qPrintable(contents.join(QLatin1String(", "))));
        QCOMPARE(contents.contains(QStringLiteral("local file")), localFolderBecameFile);
    }

    // A file and a folder of one name, size and time, where the server sends
    // no checksum, are no two versions of one item: the server's side comes
    // with what it holds, the local one is kept as a conflict copy, and the
    // runs settle instead of failing for good.
    void fileAndFolderOfEqualSizeAndTime_data()
    {
        QTest::addColumn<bool>("folderOnServer"); // else the folder is local and the file the server's
        QTest::addColumn<bool>("syncedBefore"); // the name was synced as a file before
        QTest::newRow("server folder, file emptied here") << true << true;
        QTest::newRow("server folder, new empty file here") << true << false;
        QTest::newRow("server file changed, folder here") << false << true;
    }
    void fileAndFolderOfEqualSizeAndTime()
    {
        QFETCH(bool, folderOnServer);
        QFETCH(bool, syncedBefore);
        const qint64 mtime = syncedMtime + 60;
        EngineFixture f;
        if (syncedBefore)
            f.addFile(QStringLiteral("f"), "synced");
        f.addFile(QStringLiteral("keep.txt"), "k");
        startInSync(f);
        if (syncedBefore && folderOnServer)
            QVERIFY(f.server.removeItem(user, QStringLiteral("f")));
        if (folderOnServer) {
            f.server.createFile(user, QStringLiteral("f/c"), "c", mtime);
            f.server.find(user, QStringLiteral("f"))->mtime = mtime;
            f.writeLocal(QStringLiteral("f"), QByteArray(), mtime);
        } else {
            QVERIFY(QFile::remove(f.localPath(QStringLiteral("f"))));
            QVERIFY(QDir().mkpath(f.localPath(QStringLiteral("f"))));
            QVERIFY(FileSystem::setModTime(f.localPath(QStringLiteral("f")), mtime));
            // As large as the folder's own size on disk.
            f.server.createFile(user, QStringLiteral("f"), QByteArray(QFileInfo(f.localPath(QStringLiteral("f"))).size(), 's'), mtime);
        }

        const Outcome outcome = f.runSync();
        VERIFY_RUN_SUCCEEDED(outcome);
        const QFileInfo info(f.localPath(QStringLiteral("f")));
        QCOMPARE(info.isDir(), folderOnServer);
        if (folderOnServer)
            QCOMPARE(readFile(f.localPath(QStringLiteral("f/c"))), QByteArray("c"));
        const QStringList aside = QDir(f.localPath()).entryList({ QStringLiteral("f (conflicted copy *") }, QDir::AllEntries);
        QCOMPARE(aside.size(), 1);
        QCOMPARE(QFileInfo(f.localPath(aside.first())).isDir(), !folderOnServer);
        QCOMPARE(f.record(QStringLiteral("f"))._type, folderOnServer ? ItemTypeDirectory : ItemTypeFile);

        // The next run has nothing left to do but to mention the conflict copy again.
        f.server.log().clear();
        const Outcome next = f.runSync();
        VERIFY_RUN_SUCCEEDED(next);
        for (const auto &item : next.completed)
            QVERIFY2(item->_instruction == TREELAY_INSTRUCTION_IGNORE, qPrintable(describe(*item)));
        QCOMPARE(f.server.requests("PROPFIND").size(), f.server.requests().size());
        QCOMPARE(f.server.find(user, QStringLiteral("f"))->isDirectory, folderOnServer);
    }

    // Names of a dot and one character, which Qt 5.15 sends changed inside
    // a path: what lies in and around such folders syncs both ways, and every
    // request reaches the server with the path it was made for.
    void dotAndOneCharacterNamesSyncBothWays()
    {
        EngineFixture f;
        const QMap<QString, QByteArray> fromServer { { QStringLiteral(".x/sub/f"), "f" }, { QStringLiteral(".x/.z/g"), "g" },
            { QStringLiteral(".y"), "y" }, { QStringLiteral("a/.y"), "ay" }, { QStringLiteral("plain.txt"), "p" } };
        for (auto it = fromServer.cbegin(); it != fromServer.cend(); ++it)
            f.server.createFile(user, it.key(), it.value(), syncedMtime);
        useRealPropagator(f);
        withoutBulkUpload(f);
        VERIFY_RUN_SUCCEEDED(f.runSync());
        for (auto it = fromServer.cbegin(); it != fromServer.cend(); ++it)
            QCOMPARE(readFile(f.localPath(it.key())), it.value());

        // Here: a new file and a new folder inside, moves into and out of such a folder, a delete.
        f.writeLocal(QStringLiteral(".x/sub/new.txt"), "new", syncedMtime + 60);
        QVERIFY(QDir().mkpath(f.localPath(QStringLiteral(".x/.w/.v"))));
        QVERIFY(QDir().rename(f.localPath(QStringLiteral("plain.txt")), f.localPath(QStringLiteral(".x/.z/plain.txt"))));
        QVERIFY(QDir().rename(f.localPath(QStringLiteral(".x/sub/f")), f.localPath(QStringLiteral("f-out"))));
        QVERIFY(QFile::remove(f.localPath(QStringLiteral("a/.y"))));
        VERIFY_RUN_SUCCEEDED(f.runSync());
        QCOMPARE(f.server.content(user, QStringLiteral(".x/sub/new.txt")), QByteArray("new"));
        QVERIFY(f.server.find(user, QStringLiteral(".x/.w/.v")));
        QCOMPARE(f.server.content(user, QStringLiteral(".x/.z/plain.txt")), QByteArray("p"));
        QCOMPARE(f.server.content(user, QStringLiteral("f-out")), QByteArray("f"));
        for (const QString &gone : { QStringLiteral("plain.txt"), QStringLiteral(".x/sub/f"), QStringLiteral("a/.y") })
            QVERIFY2(!f.server.find(user, gone), qPrintable(gone));

        // On the server: a change inside, a folder renamed to such a name, a delete.
        f.server.createFile(user, QStringLiteral(".x/.z/g"), "changed", syncedMtime + 120);
        QVERIFY(f.server.moveItem(user, QStringLiteral(".x/sub"), QStringLiteral(".x/.s")));
        QVERIFY(f.server.removeItem(user, QStringLiteral(".y")));
        VERIFY_RUN_SUCCEEDED(f.runSync());
        QCOMPARE(readFile(f.localPath(QStringLiteral(".x/.z/g"))), QByteArray("changed"));
        QCOMPARE(readFile(f.localPath(QStringLiteral(".x/.s/new.txt"))), QByteArray("new"));
        QVERIFY(!QFileInfo::exists(f.localPath(QStringLiteral(".x/sub"))));
        QVERIFY(!QFileInfo::exists(f.localPath(QStringLiteral(".y"))));
        QCOMPARE(f.record(QStringLiteral(".x/.s/new.txt"))._etag, f.server.find(user, QStringLiteral(".x/.s/new.txt"))->etag);

        VERIFY_RUN_SUCCEEDED(f.runSync());
        const Outcome idle = f.runSync();
        QCOMPARE(idle.events, (QStringList { QStringLiteral("aboutToPropagate"), QStringLiteral("finished") }));

        // Each verb reached the paths meant, none a path with a segment dropped.
        const QString root = f.server.davUrl(user).path();
        QSet<QString> reached;
        const auto note = [&](const QString &what, QString path) {
            QVERIFY2(!path.contains(QLatin1String("//")) && !path.contains(QLatin1String("/../")), qPrintable(path));
            if (path.endsWith(QLatin1Char('/')))
                path.chop(1);
            if (path.startsWith(root))
                reached.insert(what + QLatin1Char(' ') + path.mid(root.size()));
        };
        for (const auto &request : f.server.requests()) {
            note(QString::fromLatin1(request.method), request.path);
            const QByteArray destination = request.header("Destination");
            if (!destination.isEmpty())
                note(QStringLiteral("to"), QUrl(QUrl::fromPercentEncoding(destination)).path());
        }
        const QStringList expected { QStringLiteral("PROPFIND .x"), QStringLiteral("PROPFIND .x/sub"), QStringLiteral("PROPFIND .x/.z"), QStringLiteral("GET .x/sub/f"),
            QStringLiteral("GET .x/.z/g"), QStringLiteral("GET .y"), QStringLiteral("GET a/.y"), QStringLiteral("PUT .x/sub/new.txt"),
            QStringLiteral("MKCOL .x/.w"), QStringLiteral("MKCOL .x/.w/.v"), QStringLiteral("MOVE plain.txt"), QStringLiteral("to .x/.z/plain.txt"),
            QStringLiteral("MOVE .x/sub/f"), QStringLiteral("to f-out"), QStringLiteral("DELETE a/.y") };
        for (const QString &request : expected)
            QVERIFY2(reached.contains(request), qPrintable(request + QLatin1String(" not in: ") + QStringList(reached.values()).join(QLatin1String(", "))));
    }

    // Names the URL encodes: a folder whose name holds "%" must list as
    // itself, not as its name decoded once more.
    void namesThatNeedEncodingSyncBothWays_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("percent") << QStringLiteral("50% off");
        QTest::newRow("percent before hex digits") << QStringLiteral("a%41");
        QTest::newRow("hash and question mark") << QStringLiteral("#tag why?");
        QTest::newRow("non-ASCII") << QStringLiteral("Gr\u00fc\u00dfe \u65e5\u672c");
    }
    void namesThatNeedEncodingSyncBothWays()
    {
        QFETCH(QString, name);
        EngineFixture f;
        const QString inner = name + QLatin1Char('/') + name;
        f.server.createFile(user, inner + QStringLiteral("/") + name + QStringLiteral(".txt"), "down", syncedMtime);
        useRealPropagator(f);
        withoutBulkUpload(f);
        VERIFY_RUN_SUCCEEDED(f.runSync());
        QCOMPARE(readFile(f.localPath(inner + QStringLiteral("/") + name + QStringLiteral(".txt"))), QByteArray("down"));

        f.writeLocal(inner + QStringLiteral("/up.txt"), "up", syncedMtime + 60);
        QVERIFY(QDir().mkpath(f.localPath(inner + QStringLiteral("/") + name)));
        VERIFY_RUN_SUCCEEDED(f.runSync());
        QCOMPARE(f.server.content(user, inner + QStringLiteral("/up.txt")), QByteArray("up"));
        QVERIFY(f.server.find(user, inner + QStringLiteral("/") + name));

        f.server.createFile(user, inner + QStringLiteral("/") + name + QStringLiteral(".txt"), "changed", syncedMtime + 120);
        VERIFY_RUN_SUCCEEDED(f.runSync());
        QCOMPARE(readFile(f.localPath(inner + QStringLiteral("/") + name + QStringLiteral(".txt"))), QByteArray("changed"));
        const Outcome idle = f.runSync();
        QCOMPARE(idle.events, (QStringList { QStringLiteral("aboutToPropagate"), QStringLiteral("finished") }));
    }

    // Files go both ways through the engine, new ones and changed ones, and
    // the next run finds them in sync.
    void contentTransfers()
    {
        EngineFixture f;
        f.addFile(QStringLiteral("a.txt"), "a");
        f.addFile(QStringLiteral("keep.txt"), "k");
        f.addFile(QStringLiteral("dir/changed.txt"), "old");
        f.recordInSync();
        f.recordInSync(QStringLiteral("dir"));
        useRealPropagator(f);
        withoutBulkUpload(f);
        f.server.createFile(user, QStringLiteral("new-on-server.txt"), "n", syncedMtime);
        f.server.createFile(user, QStringLiteral("dir/changed.txt"), "changed on the server", syncedMtime + 60);
        f.writeLocal(QStringLiteral("new-local.txt"), "l", syncedMtime);
        QVERIFY(QFile::remove(f.localPath(QStringLiteral("a.txt"))));

        const Outcome outcome = f.runSync();
        QVERIFY(outcome.success);
        QStringList failed;
        for (const auto &item : outcome.completed) {
            if (item->_status != SyncFileItem::Success)
                failed.append(item->_file + QLatin1Char(' ') + item->_errorString);
        }
        QCOMPARE(failed, QStringList());
        QVERIFY(!f.server.find(user, QStringLiteral("a.txt")));
        QCOMPARE(f.server.content(user, QStringLiteral("new-local.txt")), QByteArray("l"));
        QCOMPARE(f.record(QStringLiteral("new-local.txt"))._etag, f.server.find(user, QStringLiteral("new-local.txt"))->etag);
        QCOMPARE(f.engine->syncFileStatusTracker().fileStatus(QStringLiteral("new-local.txt")).toSocketAPIString(), QStringLiteral("OK"));

        const QMap<QString, QByteArray> downloaded { { QStringLiteral("new-on-server.txt"), "n" },
            { QStringLiteral("dir/changed.txt"), "changed on the server" } };
        for (auto it = downloaded.cbegin(); it != downloaded.cend(); ++it) {
            const QString &path = it.key();
            QFile file(f.localPath(path));
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), it.value());
            QCOMPARE(f.record(path)._etag, f.server.find(user, path)->etag);
            QCOMPARE(f.engine->syncFileStatusTracker().fileStatus(path).toSocketAPIString(), QStringLiteral("OK"));
        }
        QCOMPARE(FileSystem::getModTime(f.localPath(QStringLiteral("dir/changed.txt"))), syncedMtime + 60);

        // The next run transfers nothing; it may only take over the metadata
        // that the PUT's answer did not carry (permissions).
        const Outcome next = f.runSync();
        QVERIFY(next.success);
        QStringList transferred;
        for (const auto &item : next.completed) {
            if (item->_instruction != TREELAY_INSTRUCTION_UPDATE_METADATA)
                transferred.append(item->_file);
        }
        QCOMPARE(transferred, QStringList());
    }

    // A new file's PUT loses its answer while the server keeps the file, and
    // the user then rewrites the file. The server lists the checksum of the
    // bytes it kept; the next run must send the new bytes under their own
    // checksum, or the server refuses them (or, trusting the header, keeps
    // them under a checksum that every other client's download then fails).
    void rewriteAfterUploadWithLostAnswerSendsItsOwnChecksum_data()
    {
        QTest::addColumn<bool>("bulkUpload");
        QTest::newRow("single upload") << false;
        QTest::newRow("bulk upload offered") << true;
    }
    void rewriteAfterUploadWithLostAnswerSendsItsOwnChecksum()
    {
        QFETCH(bool, bulkUpload);
        const QString name = QStringLiteral("report.bin");
        EngineFixture f;
        f.addFile(QStringLiteral("keep.txt"), "k");
        startInSync(f);
        if (!bulkUpload)
            withoutBulkUpload(f);
        const QByteArray first(1703250, 'a');
        f.writeLocal(name, first, syncedMtime + 60);
        TestServer::Fault lostAnswer = TestServer::Fault::closeConnection("PUT", QStringLiteral("/report\\.bin$"));
        lostAnswer.times = -1;
        f.server.addFault(lostAnswer);
        QVERIFY(!f.runSync().success);
        QCOMPARE(f.server.content(user, name), first);
        f.server.clearFaults();

        const QByteArray rewritten(1557, 'b');
        f.writeLocal(name, rewritten, syncedMtime + 120);
        VERIFY_RUN_SUCCEEDED(f.runSync());
        QCOMPARE(f.server.content(user, name), rewritten);
        const QByteArray kept = f.server.find(user, name)->checksums;
        const auto algorithm = kept.startsWith("MD5:") ? QCryptographicHash::Md5 : QCryptographicHash::Sha1;
        QCOMPARE(kept.mid(kept.indexOf(':') + 1), QCryptographicHash::hash(rewritten, algorithm).toHex());
        QCOMPARE(f.record(name)._fileSize, qint64(rewritten.size()));
        QCOMPARE(f.record(name)._etag, f.server.find(user, name)->etag);
    }

    // A folder that became a file, on either side or on both: nothing lies
    // below a file, so the journal keeps no record of the folder's contents.
    void folderTurnedFileLeavesNoRecordsBelow_data()
    {
        QTest::addColumn<bool>("onServer");
        QTest::addColumn<bool>("locally");
        QTest::newRow("on the server") << true << false;
        QTest::newRow("locally") << false << true;
        QTest::newRow("on both sides") << true << true;
    }
    void folderTurnedFileLeavesNoRecordsBelow()
    {
        QFETCH(bool, onServer);
        QFETCH(bool, locally);
        EngineFixture f;
        f.addFile(QStringLiteral("d/c.txt"), "c");
        f.addFile(QStringLiteral("d/sub/e.txt"), "e");
        f.addFile(QStringLiteral("keep.txt"), "k");
        startInSync(f);
        if (onServer) {
            QVERIFY(f.server.removeItem(user, QStringLiteral("d")));
            f.server.createFile(user, QStringLiteral("d"), "server file", syncedMtime + 60);
        }
        if (locally) {
            QVERIFY(QDir(f.localPath(QStringLiteral("d"))).removeRecursively());
            f.writeLocal(QStringLiteral("d"), "local file", syncedMtime + 120);
        }

        const Outcome outcome = f.runSync();
        VERIFY_RUN_SUCCEEDED(outcome);
        QVERIFY(QFileInfo(f.localPath(QStringLiteral("d"))).isFile());
        QVERIFY(f.server.find(user, QStringLiteral("d")));
        QCOMPARE(f.record(QStringLiteral("d"))._type, ItemTypeFile);
        QStringList below;
        QVERIFY(f.journal->getFilesBelowPath("d", [&](const SyncJournalFileRecord &rec) { below.append(QString::fromUtf8(rec._path)); }));
        QCOMPARE(below, QStringList());
    }

    // A folder replaced by a file locally while the server changed a file two
    // levels down: the server's folder comes back with the change, and the
    // local file is kept as a conflict copy.
    void folderTurnedFileLocallyKeepsServerChangesFurtherDown()
    {
        EngineFixture f;
        f.addFile(QStringLiteral("d/sub/f.txt"), "old");
        f.addFile(QStringLiteral("keep.txt"), "k");
        startInSync(f);
        QVERIFY(QDir(f.localPath(QStringLiteral("d"))).removeRecursively());
        f.writeLocal(QStringLiteral("d"), "local file", syncedMtime + 120);
        f.server.createFile(user, QStringLiteral("d/sub/f.txt"), "changed on the server", syncedMtime + 60);

        const Outcome outcome = f.runSync();
        VERIFY_RUN_SUCCEEDED(outcome);
        QCOMPARE(readFile(f.localPath(QStringLiteral("d/sub/f.txt"))), QByteArray("changed on the server"));
        QCOMPARE(f.server.content(user, QStringLiteral("d/sub/f.txt")), QByteArray("changed on the server"));
        const QStringList copies = QDir(f.localPath()).entryList({ QStringLiteral("d (conflicted copy*") }, QDir::Files);
        QCOMPARE(copies.size(), 1);
        QCOMPARE(readFile(f.localPath(copies.first())), QByteArray("local file"));
        QCOMPARE(f.record(QStringLiteral("d"))._type, ItemTypeDirectory);
    }

    // A folder the server lost while the journal still trusts its parent (as
    // a killed run leaves it): the MKCOL inside it answers 409. The next run
    // lists the folders again and creates the lost one, and the new folder
    // inside must not then wait out a retry delay for a fault that run mended.
    void folderInsideOneTheServerLostIsCreatedInTheNextRun()
    {
        EngineFixture f;
        f.addFile(QStringLiteral("p/q/keep.txt"), "k");
        f.addFile(QStringLiteral("z/other.txt"), "o");
        startInSync(f);
        QVERIFY(f.server.removeItem(user, QStringLiteral("p/q")));
        SyncJournalFileRecord parent = f.record(QStringLiteral("p"));
        parent._etag = f.server.find(user, QStringLiteral("p"))->etag;
        QVERIFY(f.journal->setFileRecord(parent));
        QVERIFY(QDir().mkpath(f.localPath(QStringLiteral("p/q/d"))));

        const Outcome first = f.runSync();
        QVERIFY(!first.success);
        QVERIFY(!f.server.find(user, QStringLiteral("p/q/d")));

        const Outcome next = f.runSync();
        VERIFY_RUN_SUCCEEDED(next);
        QVERIFY(f.server.find(user, QStringLiteral("p/q/d")));
        QVERIFY(f.runSync().success);
    }

    // A deleted folder goes although something else in the tree fails: a
    // name that cannot be synced, or a download the server refuses. Only a
    // failure inside it, or of a move out of it, keeps it; what it kept then
    // goes once that failure is mended.
    void folderDeletionWaitsOnlyForFailuresInsideIt_data()
    {
        QTest::addColumn<bool>("deletedHere");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<bool>("folderGoes");
        QTest::newRow("deleted here, odd name beside it") << true << "odd name in other" << true;
        QTest::newRow("deleted on the server, odd name beside it") << false << "odd name in other" << true;
        QTest::newRow("deleted here, download refused beside it") << true << "download in other" << true;
        QTest::newRow("deleted on the server, download refused beside it") << false << "download in other" << true;
        QTest::newRow("deleted on the server, odd name inside it") << false << "odd name in gone" << false;
        QTest::newRow("deleted here, move out of it refused") << true << "move out of gone" << false;
    }
    void folderDeletionWaitsOnlyForFailuresInsideIt()
    {
        QFETCH(bool, deletedHere);
        QFETCH(QString, failure);
        QFETCH(bool, folderGoes);
        EngineFixture f;
        f.addFile(QStringLiteral("gone/a.txt"), "a");
        f.addFile(QStringLiteral("gone/sub/b.txt"), "b");
        addUntouchedFiles(f);
        startInSync(f);
        const QString oddFolder = failure.endsWith(QLatin1String("gone")) ? QStringLiteral("gone") : QStringLiteral("other");
        const QByteArray oddName = QFile::encodeName(f.localPath(oddFolder)) + "/bad\xff.txt";
        if (failure.startsWith(QLatin1String("odd name")))
            QVERIFY(writeRawFile(oddName, "odd"));
        if (failure == QLatin1String("download in other")) {
            f.server.createFile(user, QStringLiteral("other/new.txt"), "new", syncedMtime + 60);
            f.server.addFault(TestServer::Fault::respond("GET", QStringLiteral("/other/new\\.txt$"), 500));
        }
        if (failure == QLatin1String("move out of gone")) {
            QVERIFY(QDir().rename(f.localPath(QStringLiteral("gone/sub")), f.localPath(QStringLiteral("other/sub"))));
            f.server.addFault(TestServer::Fault::respond("MOVE", QStringLiteral("/gone/sub$"), 500));
        }
        if (deletedHere)
            QVERIFY(QDir(f.localPath(QStringLiteral("gone"))).removeRecursively());
        else
            QVERIFY(f.server.removeItem(user, QStringLiteral("gone")));

        QVERIFY(!f.runSync().success);
        if (folderGoes) {
            QVERIFY(!f.server.find(user, QStringLiteral("gone")));
            QVERIFY(!QFileInfo::exists(f.localPath(QStringLiteral("gone"))));
            QVERIFY(!f.record(QStringLiteral("gone")).isValid());
            QVERIFY(!f.record(QStringLiteral("gone/a.txt")).isValid());
        } else if (deletedHere) {
            QCOMPARE(f.server.content(user, QStringLiteral("gone/a.txt")), QByteArray("a"));
            QCOMPARE(f.server.content(user, QStringLiteral("gone/sub/b.txt")), QByteArray("b"));
        } else {
            QVERIFY(QFileInfo(f.localPath(QStringLiteral("gone"))).isDir());
        }
        if (failure.startsWith(QLatin1String("odd name")))
            QVERIFY(::access(oddName.constData(), F_OK) == 0);
        QCOMPARE(readFile(f.localPath(QStringLiteral("other/x"))), QByteArray("same"));

        // Mended, the next run leaves the folder gone, or takes what kept it.
        f.server.clearFaults();
        f.journal->wipeErrorBlacklist(); // what failed is retried at once
        if (failure.startsWith(QLatin1String("odd name")))
            QVERIFY(::unlink(oddName.constData()) == 0);
        VERIFY_RUN_SUCCEEDED(f.runSync());
        if (failure == QLatin1String("move out of gone")) {
            QVERIFY(!f.server.find(user, QStringLiteral("gone")));
            QCOMPARE(f.server.content(user, QStringLiteral("other/sub/b.txt")), QByteArray("b"));
        } else if (folderGoes) {
            QVERIFY(!f.server.find(user, QStringLiteral("gone")));
            QVERIFY(!QFileInfo::exists(f.localPath(QStringLiteral("gone"))));
        }
    }

    // The folder's parent is renamed in the same run, and a file is moved out
    // of the folder before it goes. When that move fails, the folder's
    // deletion waits, although the move names the folder by its old path
    // and the deletion by its new one; the next run does both.
    void folderDeletionUnderRenamedParentWaitsForMoveOutOfIt_data()
    {
        QTest::addColumn<bool>("here");
        QTest::newRow("all done here, the server refuses the move") << true;
        QTest::newRow("all done on the server, the move fails here") << false;
    }
    void folderDeletionUnderRenamedParentWaitsForMoveOutOfIt()
    {
        QFETCH(bool, here);
        EngineFixture f;
        f.addFile(QStringLiteral("top/gone2/c.txt"), "c");
        f.addFile(QStringLiteral("top/gone2/d.txt"), "d");
        f.addFile(QStringLiteral("top/keep.txt"), "k");
        addUntouchedFiles(f);
        startInSync(f);
        const QString moved = QStringLiteral("topR/gone2/c.txt");
        const QString movedTo = QStringLiteral("other/c.txt");
        QObject context;
        if (here) {
            QVERIFY(QDir().rename(f.localPath(QStringLiteral("top")), f.localPath(QStringLiteral("topR"))));
            QVERIFY(QDir().rename(f.localPath(moved), f.localPath(movedTo)));
            QVERIFY(QDir(f.localPath(QStringLiteral("topR/gone2"))).removeRecursively());
            f.server.addFault(TestServer::Fault::respond("MOVE", QStringLiteral("/c\\.txt$"), 500));
        } else {
            QVERIFY(f.server.moveItem(user, QStringLiteral("top"), QStringLiteral("topR")));
            QVERIFY(f.server.moveItem(user, moved, movedTo));
            QVERIFY(f.server.removeItem(user, QStringLiteral("topR/gone2")));
            // Something of the person's where the file would go: the local move fails.
            connect(f.engine.get(), &SyncEngine::aboutToPropagate, &context,
                [&](SyncFileItemVector &) { f.writeLocal(movedTo, "in the way", syncedMtime + 60); });
        }

        QVERIFY(!f.runSync().success);
        QObject::disconnect(f.engine.get(), nullptr, &context, nullptr);
        if (here) {
            QCOMPARE(f.server.content(user, moved), QByteArray("c"));
            QVERIFY(!f.server.find(user, movedTo));
        } else {
            QCOMPARE(readFile(f.localPath(moved)), QByteArray("c"));
            QVERIFY(QFile::remove(f.localPath(movedTo)));
        }
        QCOMPARE(readFile(f.localPath(QStringLiteral("topR/keep.txt"))), QByteArray("k"));
        QCOMPARE(f.server.content(user, QStringLiteral("topR/keep.txt")), QByteArray("k"));

        f.server.clearFaults();
        f.journal->wipeErrorBlacklist(); // the failed move is retried at once
        VERIFY_RUN_SUCCEEDED(f.runSync());
        QCOMPARE(f.server.content(user, movedTo), QByteArray("c"));
        QCOMPARE(readFile(f.localPath(movedTo)), QByteArray("c"));
        QVERIFY(!f.server.find(user, QStringLiteral("topR/gone2")));
        QVERIFY(!QFileInfo::exists(f.localPath(QStringLiteral("topR/gone2"))));
    }

    // A folder moved here into another folder while the server changed
    // something in the folder it left, and the move fails: the folder it left
    // does not keep the server's new ETag, so that the next run lists it again
    // instead of trusting rows that no longer match the server.
    void failedMoveKeepsTheFolderItLeftForTheNextRun()
    {
        EngineFixture f;
        f.addFile(QStringLiteral("a/dir/inner.txt"), "inner");
        f.addFile(QStringLiteral("a/other.txt"), "other");
        f.addFile(QStringLiteral("z/keep.txt"), "k");
        startInSync(f);
        QVERIFY(QDir().rename(f.localPath(QStringLiteral("a/dir")), f.localPath(QStringLiteral("z/dir"))));
        f.server.createFile(user, QStringLiteral("a/other.txt"), "changed on the server", syncedMtime + 60);
        f.server.addFault(TestServer::Fault::respond("MOVE", QStringLiteral("/a/dir$"), 409));

        QVERIFY(!f.runSync().success);
        QVERIFY(f.server.find(user, QStringLiteral("a/dir")));
        QCOMPARE(readFile(f.localPath(QStringLiteral("a/other.txt"))), QByteArray("changed on the server"));
        QVERIFY(f.record(QStringLiteral("a"))._etag != f.server.find(user, QStringLiteral("a"))->etag);

        f.server.clearFaults();
        f.journal->wipeErrorBlacklist(); // the failed move is retried at once
        const Outcome next = f.runSync();
        VERIFY_RUN_SUCCEEDED(next);
        QCOMPARE(f.server.content(user, QStringLiteral("z/dir/inner.txt")), QByteArray("inner"));
        QVERIFY(!f.server.find(user, QStringLiteral("a/dir")));
    }

    // A folder renamed locally while the server changed a file in it, whose
    // download then fails: the move is done on the server, so no record is
    // left under the old name, where nothing exists any more.
    void renamedFolderLeavesNoRecordsUnderTheOldName_data()
    {
        QTest::addColumn<bool>("stopsTheRun");
        QTest::newRow("the run goes on") << false;
        QTest::newRow("the run stops") << true;
    }
    void renamedFolderLeavesNoRecordsUnderTheOldName()
    {
        QFETCH(bool, stopsTheRun);
        EngineFixture f;
        f.addFile(QStringLiteral("old/same.txt"), "same");
        f.addFile(QStringLiteral("old/changed.txt"), "before");
        f.addFile(QStringLiteral("keep.txt"), "k");
        startInSync(f);
        QVERIFY(QDir().rename(f.localPath(QStringLiteral("old")), f.localPath(QStringLiteral("new"))));
        f.server.createFile(user, QStringLiteral("old/changed.txt"), "changed on the server", syncedMtime + 60);
        // A maintenance answer ends the whole run before the folder is done.
        const QString pattern = QStringLiteral("changed\\.txt$");
        f.server.addFault(stopsTheRun ? TestServer::Fault::maintenance("GET", pattern) : TestServer::Fault::respond("GET", pattern, 500));

        const Outcome outcome = f.runSync();
        QVERIFY(!outcome.success);
        QVERIFY(f.server.find(user, QStringLiteral("new/changed.txt")));
        QVERIFY(!f.server.find(user, QStringLiteral("old")));
        if (stopsTheRun) {
            QVERIFY(f.runSync().success);
            QCOMPARE(readFile(f.localPath(QStringLiteral("new/changed.txt"))), QByteArray("changed on the server"));
        }
        QStringList underOldName;
        QVERIFY(f.journal->getFilesBelowPath("old", [&](const SyncJournalFileRecord &rec) { underOldName.append(QString::fromUtf8(rec._path)); }));
        QCOMPARE(underOldName, QStringList());
    }

    // A conflict whose copy's name is taken already, by a copy kept from an
    // earlier conflict in the same second: the new copy takes another name,
    // instead of the conflict failing in every run.
    void conflictCopyNameTaken_data()
    {
        QTest::addColumn<bool>("folderAfterDiscovery");
        QTest::newRow("both changed the file") << false;
        QTest::newRow("a folder made here after discovery") << true;
    }
    void conflictCopyNameTaken()
    {
        QFETCH(bool, folderAfterDiscovery);
        EngineFixture f;
        f.addFile(QStringLiteral("a.txt"), "base");
        f.addFile(QStringLiteral("keep.txt"), "k");
        startInSync(f);
        const qint64 localMtime = syncedMtime + 60;
        f.writeLocal(QStringLiteral("a.txt"), "mine", localMtime);
        f.server.createFile(user, QStringLiteral("a.txt"), "theirs", syncedMtime + 120);
        const QString conflictUser = f.account->capabilities().uploadConflictFiles() ? f.account->davDisplayName() : QString();
        const QString taken = Utility::makeConflictFileName(QStringLiteral("a.txt"), Utility::qDateTimeFromTime_t(localMtime), conflictUser);
        f.writeLocal(taken, "earlier copy", syncedMtime);
        QObject context;
        if (folderAfterDiscovery)
            QObject::connect(f.engine.get(), &SyncEngine::aboutToPropagate, &context, [&](SyncFileItemVector &) {
                QFile::remove(f.localPath(QStringLiteral("a.txt")));
                f.writeLocal(QStringLiteral("a.txt/inner"), "mine", localMtime);
                FileSystem::setModTime(f.localPath(QStringLiteral("a.txt")), localMtime);
                QObject::disconnect(f.engine.get(), &SyncEngine::aboutToPropagate, &context, nullptr);
            });

        const Outcome outcome = f.runSync();
        VERIFY_RUN_SUCCEEDED(outcome);
        QCOMPARE(readFile(f.localPath(QStringLiteral("a.txt"))), QByteArray("theirs"));
        QCOMPARE(readFile(f.localPath(taken)), QByteArray("earlier copy"));
        QStringList copies = QDir(f.localPath()).entryList({ QStringLiteral("a (conflicted copy *") }, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);
        copies.removeOne(taken);
        QCOMPARE(copies.size(), 1);
        const QString mine = folderAfterDiscovery ? copies.first() + QStringLiteral("/inner") : copies.first();
        QCOMPARE(readFile(f.localPath(mine)), QByteArray("mine"));
        QVERIFY(QDir(f.localPath()).entryList({ QStringLiteral(".a.txt.~*") }, QDir::Files | QDir::Hidden).isEmpty());
    }

    // The conflict copy of a long name reaches a server that takes conflict
    // copies, and keeps it on disk: the copy's name is cut to what both the
    // file systems and the client's own length rule accept, or later runs
    // refuse it as too long and it never leaves this machine.
    void conflictCopyOfLongNameReachesTheServer_data()
    {
        QTest::addColumn<QString>("name");
        const QString ascii = QStringLiteral("n");
        QTest::newRow("ascii, 246 bytes") << ascii.repeated(242) + ".odt";
        QTest::newRow("ascii, 254 bytes") << ascii.repeated(250) + ".odt";
        QTest::newRow("two-byte, 254 bytes") << QString::fromUtf8("\xc3\xa9").repeated(127);
        QTest::newRow("four-byte, 252 bytes") << QString::fromUtf8("\xf0\x9f\x8c\x8a").repeated(63);
    }
    void conflictCopyOfLongNameReachesTheServer()
    {
        QFETCH(QString, name);
        QTemporaryDir serverRoot;
        QVERIFY(serverRoot.isValid());
        EngineFixture f(serverRoot.path());
        f.server.mergeCapabilities({ { QStringLiteral("uploadConflictFiles"), true } });
        f.loadServerFacts();
        f.addFile(name, "base");
        f.addFile(QStringLiteral("keep.txt"), "k");
        startInSync(f);
        f.writeLocal(name, "mine", syncedMtime + 60);
        f.server.createFile(user, name, "theirs", syncedMtime + 120);

        VERIFY_RUN_SUCCEEDED(f.runSync());
        QStringList copies = QDir(f.localPath()).entryList(QDir::Files);
        copies.removeOne(name);
        copies.removeOne(QStringLiteral("keep.txt"));
        QCOMPARE(copies.size(), 1);
        const QString copy = copies.first();
        QVERIFY(Utility::isConflictFile(copy));
        QCOMPARE(readFile(f.localPath(name)), QByteArray("theirs"));
        QCOMPARE(readFile(f.localPath(copy)), QByteArray("mine"));
        QCOMPARE(f.server.content(user, copy), QByteArray("mine"));
        QCOMPARE(readFile(serverRoot.filePath(user + QLatin1Char('/') + copy)), QByteArray("mine"));

        // Later runs take the copy for synced and report nothing about it.
        for (int run = 0; run < 2; ++run) {
            const Outcome next = f.runSync();
            VERIFY_RUN_SUCCEEDED(next);
            for (const auto &item : next.completed)
                QVERIFY2(item->_errorString.isEmpty(), qPrintable(describe(*item)));
        }
        QVERIFY(f.record(copy).isValid());
        QCOMPARE(f.runSync().events, (QStringList { QStringLiteral("aboutToPropagate"), QStringLiteral("finished") }));
    }

    // A folder renamed here with a file changed in it whose transfer fails:
    // the file's row goes with the folder, so the next run still knows the
    // server's file there. Turned into a folder here in the meantime, it
    // replaces that file instead of being taken for one already made.
    void failedTransferBelowRenamedFolderKeepsItsRow_data()
    {
        QTest::addColumn<bool>("changedLocally");
        QTest::newRow("upload fails") << true;
        QTest::newRow("download fails") << false;
    }
    void failedTransferBelowRenamedFolderKeepsItsRow()
    {
        QFETCH(bool, changedLocally);
        EngineFixture f;
        f.addFile(QStringLiteral("old/sub/f.txt"), "base");
        f.addFile(QStringLiteral("old/sub/same.txt"), "same");
        f.addFile(QStringLiteral("keep.txt"), "k");
        startInSync(f);
        const quint64 fileId = f.server.find(user, QStringLiteral("old/sub/f.txt"))->fileId;
        QVERIFY(QDir().rename(f.localPath(QStringLiteral("old")), f.localPath(QStringLiteral("new"))));
        if (changedLocally)
            f.writeLocal(QStringLiteral("new/sub/f.txt"), "changed here", syncedMtime + 60);
        else
            f.server.createFile(user, QStringLiteral("old/sub/f.txt"), "changed on the server", syncedMtime + 60);
        for (const QByteArray &method : { QByteArray("PUT"), QByteArray("POST"), QByteArray("GET") }) {
            TestServer::Fault fault = TestServer::Fault::respond(method, QString(), 500);
            fault.times = -1;
            f.server.addFault(fault);
        }

        QVERIFY(!f.runSync().success);
        QVERIFY(f.server.find(user, QStringLiteral("new/sub/f.txt")));
        const SyncJournalFileRecord kept = f.record(QStringLiteral("new/sub/f.txt"));
        QCOMPARE(kept._type, ItemTypeFile);
        QVERIFY(!kept._fileId.isEmpty());

        f.server.clearFaults();
        f.journal->wipeErrorBlacklist();
        if (changedLocally) {
            QVERIFY(QFile::remove(f.localPath(QStringLiteral("new/sub/f.txt"))));
            QVERIFY(QDir().mkpath(f.localPath(QStringLiteral("new/sub/f.txt"))));
        }
        // The folder made on the server takes its ETag in the run after.
        for (int run = 0; run < 3; ++run) {
            const Outcome next = f.runSync();
            VERIFY_RUN_SUCCEEDED(next);
        }
        const TestServer::FileNode *onServer = f.server.find(user, QStringLiteral("new/sub/f.txt"));
        QVERIFY(onServer);
        if (changedLocally) {
            QVERIFY(onServer->isDirectory);
            QCOMPARE(f.record(QStringLiteral("new/sub/f.txt"))._type, ItemTypeDirectory);
        } else {
            QCOMPARE(readFile(f.localPath(QStringLiteral("new/sub/f.txt"))), QByteArray("changed on the server"));
            QCOMPARE(onServer->fileId, fileId);
        }
        QCOMPARE(f.record(QStringLiteral("new/sub/f.txt"))._etag, onServer->etag);
        QCOMPARE(QDir(f.localPath(QStringLiteral("new/sub"))).entryList({ QStringLiteral("*conflicted copy*") }), QStringList());
    }

    // A folder inside a folder the server renamed, whose file's download
    // fails: the folder's own row goes to the new name with the file's. Rows
    // below a folder without one are reached by no listing: once the folder
    // is gone on both sides they would stay for good.
    void failedDownloadBelowServerRenamedFolderLeavesNoRowsWhenItsFolderGoes()
    {
        EngineFixture f;
        f.addFile(QStringLiteral("old/sub/f.txt"), "base");
        f.addFile(QStringLiteral("old/keep.txt"), "k");
        startInSync(f);
        QVERIFY(f.server.moveItem(user, QStringLiteral("old"), QStringLiteral("new")));
        f.server.createFile(user, QStringLiteral("new/sub/f.txt"), "changed on the server", syncedMtime + 60);
        f.server.addFault(TestServer::Fault::respond("GET", QStringLiteral("f\\.txt$"), 500));

        QVERIFY(!f.runSync().success);
        QVERIFY(f.record(QStringLiteral("new/sub/f.txt")).isValid());
        QCOMPARE(f.record(QStringLiteral("new/sub"))._type, ItemTypeDirectory);

        f.server.clearFaults();
        f.journal->wipeErrorBlacklist();
        QVERIFY(QDir(f.localPath(QStringLiteral("new/sub"))).removeRecursively());
        QVERIFY(f.server.removeItem(user, QStringLiteral("new/sub")));
        for (int run = 0; run < 2; ++run)
            VERIFY_RUN_SUCCEEDED(f.runSync());
        QStringList rows;
        QVERIFY(f.journal->getFilesBelowPath(QByteArray(), [&](const SyncJournalFileRecord &rec) { rows.append(QString::fromUtf8(rec._path)); }));
        QCOMPARE(rows, (QStringList { QStringLiteral("new"), QStringLiteral("new/keep.txt") }));
    }

    // A folder turned into a file on both sides inside a folder renamed on
    // one side: the rows of what was in it stay under the old name until the
    // renamed folder is done, and must not follow it below what is a file now.
    void folderMadeAFileOnBothSidesBelowRenamedFolderLeavesNoRowsBelowIt_data()
    {
        QTest::addColumn<bool>("renamedHere");
        QTest::newRow("renamed here") << true;
        QTest::newRow("renamed on the server") << false;
    }
    void folderMadeAFileOnBothSidesBelowRenamedFolderLeavesNoRowsBelowIt()
    {
        QFETCH(bool, renamedHere);
        EngineFixture f;
        f.addFile(QStringLiteral("old/d/inner.txt"), "inner");
        f.addFile(QStringLiteral("old/keep.txt"), "k");
        startInSync(f);
        const QString localFolder = renamedHere ? QStringLiteral("new") : QStringLiteral("old");
        const QString serverFolder = renamedHere ? QStringLiteral("old") : QStringLiteral("new");
        if (renamedHere)
            QVERIFY(QDir().rename(f.localPath(QStringLiteral("old")), f.localPath(QStringLiteral("new"))));
        else
            QVERIFY(f.server.moveItem(user, QStringLiteral("old"), QStringLiteral("new")));
        QVERIFY(QDir(f.localPath(localFolder + QStringLiteral("/d"))).removeRecursively());
        f.writeLocal(localFolder + QStringLiteral("/d"), "local file", syncedMtime + 60);
        QVERIFY(f.server.removeItem(user, serverFolder + QStringLiteral("/d")));
        f.server.createFile(user, serverFolder + QStringLiteral("/d"), "server file", syncedMtime + 120);

        const Outcome outcome = f.runSync();
        VERIFY_RUN_SUCCEEDED(outcome);
        QCOMPARE(readFile(f.localPath(QStringLiteral("new/d"))), QByteArray("server file"));
        QCOMPARE(f.record(QStringLiteral("new/d"))._type, ItemTypeFile);
        QCOMPARE(f.record(QStringLiteral("new/d"))._etag, f.server.find(user, QStringLiteral("new/d"))->etag);
        QVERIFY(!f.record(QStringLiteral("new/d/inner.txt")).isValid());
        QVERIFY(!f.record(QStringLiteral("old/d/inner.txt")).isValid());
        QVERIFY(f.record(QStringLiteral("new/keep.txt")).isValid());
    }

    // Conflict copies are synced, but for one run the server's capabilities
    // could not be read and copies counted as excluded: a file the server
    // added in a folder that is a conflict copy went unseen while the folders
    // above took the server's new ETags. Once copies are synced again the
    // tree is listed anew and the file comes, rather than a local file of the
    // same name being uploaded over it.
    void fileInConflictCopyFolderComesOnceCopiesAreSyncedAgain()
    {
        EngineFixture f;
        f.server.mergeCapabilities({ { QStringLiteral("uploadConflictFiles"), true } });
        f.loadServerFacts();
        const QString copy = QStringLiteral("top/dir (conflicted copy 2020-01-01 000000)/");
        f.addFile(copy + QStringLiteral("a.txt"), "a");
        f.addFile(QStringLiteral("keep.txt"), "k");
        startInSync(f);
        f.server.createFile(user, copy + QStringLiteral("fresh.txt"), "only on the server", syncedMtime + 60);

        f.account->setCapabilities({}); // what a failed capabilities request leaves
        QVERIFY(f.runSync().success);
        QVERIFY(!QFileInfo::exists(f.localPath(copy + QStringLiteral("fresh.txt"))));

        f.loadServerFacts();
        const Outcome outcome = f.runSync();
        VERIFY_RUN_SUCCEEDED(outcome);
        QCOMPARE(readFile(f.localPath(copy + QStringLiteral("fresh.txt"))), QByteArray("only on the server"));
        QCOMPARE(readFile(f.localPath(copy + QStringLiteral("a.txt"))), QByteArray("a"));
        QCOMPARE(f.record(QStringLiteral("top"))._etag, f.server.find(user, QStringLiteral("top"))->etag);
    }

    // A folder renamed here while the server added a file to a folder inside
    // it, whose download then fails: the inner folder is moved along without
    // a request, and its row must not take the server's new ETag before the
    // file is here, or no later run lists the folder and finds the file.
    void fileNewInFolderMovedAlongComesAfterAFailedDownload()
    {
        EngineFixture f;
        f.addFile(QStringLiteral("old/sub/same.txt"), "same");
        f.addFile(QStringLiteral("keep.txt"), "k");
        startInSync(f);
        QVERIFY(QDir().rename(f.localPath(QStringLiteral("old")), f.localPath(QStringLiteral("new"))));
        f.server.createFile(user, QStringLiteral("old/sub/fresh.txt"), "only on the server", syncedMtime + 60);
        f.server.addFault(TestServer::Fault::respond("GET", QStringLiteral("/fresh\\.txt$"), 500));

        QVERIFY(!f.runSync().success);
        QVERIFY(f.server.find(user, QStringLiteral("new/sub/fresh.txt")));
        QVERIFY(f.record(QStringLiteral("new/sub"))._etag != f.server.find(user, QStringLiteral("new/sub"))->etag);

        f.server.clearFaults();
        f.journal->wipeErrorBlacklist(); // the failed download is retried at once
        const Outcome next = f.runSync();
        VERIFY_RUN_SUCCEEDED(next);
        QCOMPARE(readFile(f.localPath(QStringLiteral("new/sub/fresh.txt"))), QByteArray("only on the server"));
        QCOMPARE(f.record(QStringLiteral("new/sub"))._etag, f.server.find(user, QStringLiteral("new/sub"))->etag);
    }

    // A file deleted here while the server moved its folder elsewhere after
    // discovery: the DELETE finds nothing there. The moved folders keep their
    // ETags, so unless they are listed again the file stays on the server,
    // out of the sync for good.
    void deleteMissesFileWhoseFolderTheServerMovedDuringTheRun()
    {
        EngineFixture f;
        f.addFile(QStringLiteral("d/sub/x.txt"), "x");
        f.addFile(QStringLiteral("d/sub/y.txt"), "y");
        f.addFile(QStringLiteral("keep.txt"), "k");
        startInSync(f);
        QVERIFY(QFile::remove(f.localPath(QStringLiteral("d/sub/x.txt"))));
        connect(f.engine.get(), &SyncEngine::aboutToPropagate, &f.server,
            [&](SyncFileItemVector &) { QVERIFY(f.server.moveItem(user, QStringLiteral("d"), QStringLiteral("e"))); });

        f.runSync();
        f.engine->disconnect(&f.server);
        QVERIFY(f.server.find(user, QStringLiteral("e/sub/x.txt")));

        for (int run = 0; run < 3; ++run)
            QVERIFY(f.runSync().success);
        QCOMPARE(readFile(f.localPath(QStringLiteral("e/sub/y.txt"))), QByteArray("y"));
        QCOMPARE(QFileInfo::exists(f.localPath(QStringLiteral("e/sub/x.txt"))), bool(f.server.find(user, QStringLiteral("e/sub/x.txt"))));
        QCOMPARE(f.record(QStringLiteral("e/sub"))._etag, f.server.find(user, QStringLiteral("e/sub"))->etag);
    }

    // The server moved a file out of a folder that is listed before the move
    // is carried out; the run stops in between, and the server then deletes
    // the folder the file went to. The folder it left stored its new ETag, so
    // unless the move's source is listed again the file stays here for good.
    void serverMoveNotDoneListsItsSourceAgain()
    {
        EngineFixture f;
        f.addFile(QStringLiteral("a/moved.txt"), "moved");
        f.addFile(QStringLiteral("a/same.txt"), "same");
        f.addFile(QStringLiteral("m/broken.txt"), "old");
        f.addFile(QStringLiteral("z/there.txt"), "there");
        for (const QString &name : { QStringLiteral("x"), QStringLiteral("y") })
            f.addFile(name, "same"); // so that the run is no removal of everything
        startInSync(f);
        QVERIFY(f.server.moveItem(user, QStringLiteral("a/moved.txt"), QStringLiteral("z/moved.txt")));
        f.server.createFile(user, QStringLiteral("m/broken.txt"), "new", syncedMtime + 60);
        // A maintenance answer ends the whole run after "a" and before "z".
        f.server.addFault(TestServer::Fault::maintenance("GET", QStringLiteral("/m/broken\\.txt$")));

        QVERIFY(!f.runSync().success);
        QVERIFY(QFileInfo::exists(f.localPath(QStringLiteral("a/moved.txt"))));
        QVERIFY(f.server.removeItem(user, QStringLiteral("z")));

        const Outcome next = f.runSync();
        VERIFY_RUN_SUCCEEDED(next);
        QVERIFY(!QFileInfo::exists(f.localPath(QStringLiteral("a/moved.txt"))));
        QVERIFY(!f.record(QStringLiteral("a/moved.txt")).isValid());
        QVERIFY(!QFileInfo::exists(f.localPath(QStringLiteral("z"))));
        QCOMPARE(readFile(f.localPath(QStringLiteral("a/same.txt"))), QByteArray("same"));
    }

    // A file moved here out of a folder the server renamed, and the server
    // refuses the move: the renamed folder drops the rows under its old name,
    // the moved file's among them. Its row is kept under the folder's new name
    // and that folder listed again, so the next run makes the move instead of
    // leaving the file on the server out of the sync.
    void localMoveOutOfServerRenamedFolderRefused()
    {
        EngineFixture f;
        f.addFile(QStringLiteral("a/sub/f.txt"), "moved");
        f.addFile(QStringLiteral("a/sub/same.txt"), "same");
        f.addFile(QStringLiteral("keep.txt"), "k");
        startInSync(f);
        const quint64 movedId = f.server.find(user, QStringLiteral("a/sub/f.txt"))->fileId;
        QVERIFY(f.server.moveItem(user, QStringLiteral("a"), QStringLiteral("b")));
        QVERIFY(QFile::rename(f.localPath(QStringLiteral("a/sub/f.txt")), f.localPath(QStringLiteral("a/z.txt"))));
        f.server.addFault(TestServer::Fault::respond("MOVE", QStringLiteral("/b/sub/f\\.txt$"), 500));

        QVERIFY(!f.runSync().success);
        QVERIFY(f.server.find(user, QStringLiteral("b/sub/f.txt")));

        f.journal->wipeErrorBlacklist();
        const Outcome next = f.runSync();
        VERIFY_RUN_SUCCEEDED(next);
        QVERIFY(f.runSync().success);
        QCOMPARE(f.server.content(user, QStringLiteral("b/z.txt")), QByteArray("moved"));
        QCOMPARE(readFile(f.localPath(QStringLiteral("b/z.txt"))), QByteArray("moved"));
        QCOMPARE(f.server.find(user, QStringLiteral("b/z.txt"))->fileId, movedId); // moved, not uploaded anew
        QCOMPARE(f.record(QStringLiteral("b/z.txt"))._etag, f.server.find(user, QStringLiteral("b/z.txt"))->etag);
        QVERIFY(!f.server.find(user, QStringLiteral("b/sub/f.txt")));
        QVERIFY(!QFileInfo::exists(f.localPath(QStringLiteral("b/sub/f.txt"))));
        QVERIFY(!f.record(QStringLiteral("b/sub/f.txt")).isValid());
    }

    // A file moved here into a folder that takes nothing from us on the
    // server, while the server moved the folder the file came from: neither
    // moved nor uploaded, the file must come back from where the server has
    // it now. With the removal of the source decided first, its folder was
    // re-read only under the old name, kept the server's current ETag, and no
    // later run looked into it again; with the target looked into first, the
    // source was held back under its old name only, and its removal, found
    // under the new name, deleted it on the server. When the folder was moved
    // here instead, its move reaches the server in the same run and takes the
    // source along: the re-read must follow it there.
    void localMoveRefusedAfterServerMovedItsFolder_data()
    {
        QTest::addColumn<bool>("targetBecameFile");
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("folderMovedHere");
        QTest::newRow("the target folder is a file on the server") << true << QStringLiteral("t") << false;
        QTest::newRow("the target folder takes no new files") << false << QStringLiteral("t") << false;
        QTest::newRow("a file on the server, looked into first") << true << QStringLiteral("a") << false;
        QTest::newRow("no new files, looked into first") << false << QStringLiteral("a") << false;
        // The moved folder's rows are then taken along before the target, one level down, is looked into.
        QTest::newRow("folder moved here, target a file on the server") << true << QStringLiteral("t/u") << true;
        QTest::newRow("folder moved here, target takes no new files") << false << QStringLiteral("t/u") << true;
        QTest::newRow("folder moved here, target looked into first") << true << QStringLiteral("a") << true;
    }
    void localMoveRefusedAfterServerMovedItsFolder()
    {
        QFETCH(bool, targetBecameFile);
        QFETCH(QString, target);
        QFETCH(bool, folderMovedHere);
        EngineFixture f;
        f.addFile(QStringLiteral("r/d/f.txt"), "moved");
        f.addFile(QStringLiteral("r/d/same.txt"), "same");
        f.addFile(QStringLiteral("n/y.txt"), "y");
        f.addFile(target + QStringLiteral("/x.txt"), "x");
        startInSync(f);
        if (folderMovedHere)
            QVERIFY(QDir().rename(f.localPath(QStringLiteral("r/d")), f.localPath(QStringLiteral("n/d"))));
        else
            QVERIFY(f.server.moveItem(user, QStringLiteral("r/d"), QStringLiteral("n/d")));
        if (targetBecameFile) {
            QVERIFY(f.server.removeItem(user, target));
            f.server.createFile(user, target, "now a file", syncedMtime + 60);
        } else {
            QVERIFY(f.server.setPermissions(user, target, QStringLiteral("RGDNV")));
        }
        const QString source = folderMovedHere ? QStringLiteral("n/d/f.txt") : QStringLiteral("r/d/f.txt");
        QVERIFY(QFile::rename(f.localPath(source), f.localPath(target + QStringLiteral("/f.txt"))));

        for (int run = 0; run < 4; ++run)
            f.runSync();
        QCOMPARE(f.server.content(user, QStringLiteral("n/d/f.txt")), QByteArray("moved"));
        QCOMPARE(readFile(f.localPath(QStringLiteral("n/d/f.txt"))), QByteArray("moved"));
        QCOMPARE(f.record(QStringLiteral("n/d/f.txt"))._etag, f.server.find(user, QStringLiteral("n/d/f.txt"))->etag);
        QCOMPARE(f.record(QStringLiteral("n/d"))._etag, f.server.find(user, QStringLiteral("n/d"))->etag);
    }

    // The folder the server made in a file's place is replaced here by a file
    // while the run fills it: the finished folder's time must not land on
    // that file, which would then look just written and wait to go up.
    void fileInPlaceOfNewFolderKeepsItsTime()
    {
        EngineFixture f;
        f.addFile(QStringLiteral("n"), "file");
        startInSync(f);
        QVERIFY(f.server.removeItem(user, QStringLiteral("n")));
        f.server.createFile(user, QStringLiteral("n/inside.txt"), "inside", syncedMtime + 60);
        QObject context;
        QObject::connect(f.engine.get(), &SyncEngine::itemCompleted, &context, [&](const SyncFileItemPtr &item) {
            if (item->_file != QLatin1String("n/inside.txt"))
                return;
            QVERIFY(QDir(f.localPath(QStringLiteral("n"))).removeRecursively());
            f.writeLocal(QStringLiteral("n"), "the person's file", syncedMtime + 120);
        });

        f.runSync();
        QCOMPARE(FileSystem::getModTime(f.localPath(QStringLiteral("n"))), syncedMtime + 120);
        QObject::disconnect(f.engine.get(), &SyncEngine::itemCompleted, &context, nullptr);
        VERIFY_RUN_SUCCEEDED(f.runSync());
        QCOMPARE(f.server.content(user, QStringLiteral("n")), QByteArray("the person's file"));
    }

    // A folder moved here into a folder that takes nothing new from us is
    // restored where it was, with what the server changed inside it; the
    // folder it came from, replaced here by a file or deleted, must then stay
    // on the server. Restored subfolders are looked into only after the main
    // tree, so the changed file two levels down could not keep it.
    void refusedMoveKeepsTheFolderItLeft_data()
    {
        QTest::addColumn<bool>("replacedByFile");
        QTest::addColumn<QString>("changed");
        QTest::newRow("replaced by a file, change below a subfolder") << true << QStringLiteral("x/a/b/f.txt");
        QTest::newRow("deleted, change below a subfolder") << false << QStringLiteral("x/a/b/f.txt");
        QTest::newRow("replaced by a file, change in the moved folder") << true << QStringLiteral("x/a/f.txt");
    }
    void refusedMoveKeepsTheFolderItLeft()
    {
        QFETCH(bool, replacedByFile);
        QFETCH(QString, changed);
        EngineFixture f;
        f.addFile(changed, "old");
        f.addFile(QStringLiteral("x/keep.txt"), "k");
        f.addFile(QStringLiteral("t/y.txt"), "y");
        startInSync(f);
        QVERIFY(f.server.setPermissions(user, QStringLiteral("t"), QStringLiteral("RGDNV")));
        f.server.createFile(user, changed, "changed on the server", syncedMtime + 60);
        QVERIFY(QDir().rename(f.localPath(QStringLiteral("x/a")), f.localPath(QStringLiteral("t/a"))));
        QVERIFY(QDir(f.localPath(QStringLiteral("x"))).removeRecursively());
        if (replacedByFile)
            QVERIFY(writeFile(f.localPath(QStringLiteral("x")), "now a file"));

        for (int run = 0; run < 3; ++run)
            f.runSync();
        QCOMPARE(f.server.content(user, changed), QByteArray("changed on the server"));
        QCOMPARE(readFile(f.localPath(changed)), QByteArray("changed on the server"));
        QCOMPARE(f.record(changed)._etag, f.server.find(user, changed)->etag);
        if (replacedByFile) {
            const QStringList aside = QDir(f.localPath()).entryList({ QStringLiteral("x (conflicted copy *") }, QDir::Files);
            QCOMPARE(aside.size(), 1);
            QCOMPARE(readFile(f.localPath(aside.first())), QByteArray("now a file"));
        }
    }

    // A file moved out of a folder renamed here in the same run, and the move
    // fails: its row goes under the folder's new name, where the file still
    // is on the server, and none is left under the old name, where nothing
    // would ever clear it.
    void localMoveOutOfLocallyRenamedFolderFails_data()
    {
        QTest::addColumn<bool>("sourceGone");
        QTest::newRow("the server refuses the move") << false;
        QTest::newRow("the server then deletes the source") << true;
    }
    void localMoveOutOfLocallyRenamedFolderFails()
    {
        QFETCH(bool, sourceGone);
        EngineFixture f;
        f.addFile(QStringLiteral("a/sub/f.txt"), "moved");
        f.addFile(QStringLiteral("a/sub/same.txt"), "same");
        f.addFile(QStringLiteral("c/keep.txt"), "k");
        startInSync(f);
        const quint64 movedId = f.server.find(user, QStringLiteral("a/sub/f.txt"))->fileId;
        QVERIFY(QDir().rename(f.localPath(QStringLiteral("a")), f.localPath(QStringLiteral("b"))));
        QVERIFY(QFile::rename(f.localPath(QStringLiteral("b/sub/f.txt")), f.localPath(QStringLiteral("c/z.txt"))));
        f.server.addFault(TestServer::Fault::respond("MOVE", QStringLiteral("/b/sub/f\\.txt$"), 409));

        QVERIFY(!f.runSync().success);
        QVERIFY(f.server.find(user, QStringLiteral("b/sub/f.txt")));
        const auto rowsUnderOldName = [&f] {
            QStringList paths;
            f.journal->getFilesBelowPath("a", [&](const SyncJournalFileRecord &rec) { paths.append(QString::fromUtf8(rec._path)); });
            return paths;
        };
        QCOMPARE(rowsUnderOldName(), QStringList());
        QVERIFY(f.record(QStringLiteral("b/sub/f.txt")).isValid());

        if (sourceGone)
            QVERIFY(f.server.removeItem(user, QStringLiteral("b/sub/f.txt")));
        f.journal->wipeErrorBlacklist();
        const Outcome next = f.runSync();
        VERIFY_RUN_SUCCEEDED(next);
        QVERIFY(f.runSync().success);
        QCOMPARE(f.server.content(user, QStringLiteral("c/z.txt")), QByteArray("moved"));
        if (!sourceGone)
            QCOMPARE(f.server.find(user, QStringLiteral("c/z.txt"))->fileId, movedId); // moved, not uploaded anew
        QCOMPARE(f.record(QStringLiteral("c/z.txt"))._etag, f.server.find(user, QStringLiteral("c/z.txt"))->etag);
        QVERIFY(!f.server.find(user, QStringLiteral("b/sub/f.txt")));
        QVERIFY(!f.record(QStringLiteral("b/sub/f.txt")).isValid());
        QCOMPARE(rowsUnderOldName(), QStringList());
    }

    // A folder moved here into another one while the server renamed the
    // folder it came from, and its move fails: the file inside only went
    // along, so its row stays with the folder's under the server's new name
    // and none is written where the move would have taken it. Such a row had
    // nothing behind it on either side and, with the destination's parent
    // gone here and kept by the server, stayed in the journal for good.
    void localFolderMoveFailsAfterServerRenamedItsParent_data()
    {
        QTest::addColumn<bool>("destinationGone");
        QTest::newRow("the move is retried") << false;
        QTest::newRow("the destination's parent is deleted here, the server adds to it") << true;
    }
    void localFolderMoveFailsAfterServerRenamedItsParent()
    {
        QFETCH(bool, destinationGone);
        EngineFixture f;
        f.addFile(QStringLiteral("a/sub/f.txt"), "moved");
        f.addFile(QStringLiteral("c/keep.txt"), "k");
        addUntouchedFiles(f);
        startInSync(f);
        const quint64 movedId = f.server.find(user, QStringLiteral("a/sub/f.txt"))->fileId;
        QVERIFY(f.server.moveItem(user, QStringLiteral("a"), QStringLiteral("b")));
        QVERIFY(QDir().rename(f.localPath(QStringLiteral("a/sub")), f.localPath(QStringLiteral("c/moved"))));
        f.server.addFault(TestServer::Fault::respond("MOVE", QStringLiteral("/b/sub$"), 507));

        QVERIFY(!f.runSync().success);
        QVERIFY(f.server.find(user, QStringLiteral("b/sub/f.txt")));
        QVERIFY(f.record(QStringLiteral("b/sub/f.txt")).isValid());
        QVERIFY(!f.record(QStringLiteral("c/moved/f.txt")).isValid());
        QVERIFY(!f.record(QStringLiteral("c/moved")).isValid());

        if (destinationGone) {
            QVERIFY(QDir(f.localPath(QStringLiteral("c"))).removeRecursively());
            f.server.createFile(user, QStringLiteral("c/new.txt"), "new", syncedMtime + 60);
        }
        f.journal->wipeErrorBlacklist();
        const Outcome next = f.runSync();
        VERIFY_RUN_SUCCEEDED(next);
        QVERIFY(f.runSync().success);
        if (destinationGone) {
            QVERIFY(!f.server.find(user, QStringLiteral("b/sub")));
            QCOMPARE(readFile(f.localPath(QStringLiteral("c/new.txt"))), QByteArray("new"));
            QVERIFY(!f.record(QStringLiteral("c/moved/f.txt")).isValid());
            QVERIFY(!f.record(QStringLiteral("c/moved")).isValid());
        } else {
            QCOMPARE(f.server.find(user, QStringLiteral("c/moved/f.txt"))->fileId, movedId); // moved, not uploaded anew
            QCOMPARE(f.record(QStringLiteral("c/moved/f.txt"))._etag, f.server.find(user, QStringLiteral("c/moved/f.txt"))->etag);
            QVERIFY(!f.server.find(user, QStringLiteral("b/sub")));
        }
        QVERIFY(!f.record(QStringLiteral("b/sub/f.txt")).isValid());
        QVERIFY(!f.record(QStringLiteral("b/sub")).isValid());
    }

    // A folder renamed locally while the server changed a file inside it or
    // one folder further down, whose download then fails: the folders keep
    // the ETags under which they were last listed, so the next run lists them
    // and brings the change down.
    void renamedFolderRetriesAFailedDownloadBelow_data()
    {
        QTest::addColumn<QString>("below");
        QTest::newRow("in the folder") << QString();
        QTest::newRow("in a folder inside") << QStringLiteral("sub/");
    }
    void renamedFolderRetriesAFailedDownloadBelow()
    {
        QFETCH(QString, below);
        EngineFixture f;
        f.addFile(QStringLiteral("old/") + below + QStringLiteral("same.txt"), "same");
        f.addFile(QStringLiteral("old/") + below + QStringLiteral("changed.txt"), "before");
        f.addFile(QStringLiteral("keep.txt"), "k");
        startInSync(f);
        QVERIFY(QDir().rename(f.localPath(QStringLiteral("old")), f.localPath(QStringLiteral("new"))));
        f.server.createFile(user, QStringLiteral("old/") + below + QStringLiteral("changed.txt"), "changed on the server", syncedMtime + 60);
        f.server.addFault(TestServer::Fault::respond("GET", QStringLiteral("changed\\.txt$"), 500));

        QVERIFY(!f.runSync().success);
        QVERIFY(f.server.find(user, QStringLiteral("new/") + below + QStringLiteral("changed.txt")));

        f.journal->wipeErrorBlacklist(); // the failed download is retried at once
        const Outcome next = f.runSync();
        VERIFY_RUN_SUCCEEDED(next);
        QCOMPARE(readFile(f.localPath(QStringLiteral("new/") + below + QStringLiteral("changed.txt"))), QByteArray("changed on the server"));
        QString folder = QStringLiteral("new/") + below;
        folder.chop(1);
        QCOMPARE(f.record(folder)._etag, f.server.find(user, folder)->etag);
    }

    // The server moved a file into another folder, and the user renamed the
    // folder it left between discovery and propagation, so the file cannot
    // follow. The folder it left is listed again next time: the file is gone
    // from it there too, instead of staying in it here for good, with a row.
    void serverMoveOutOfFolderRenamedDuringTheRun()
    {
        EngineFixture f;
        f.addFile(QStringLiteral("d/a/moved.txt"), "moved");
        f.addFile(QStringLiteral("d/a/stays.txt"), "stays");
        f.addDirectory(QStringLiteral("b"));
        f.addFile(QStringLiteral("keep.txt"), "k");
        startInSync(f);
        QVERIFY(f.server.moveItem(user, QStringLiteral("d/a/moved.txt"), QStringLiteral("b/moved.txt")));
        QObject context;
        QObject::connect(f.engine.get(), &SyncEngine::aboutToPropagate, &context, [&](SyncFileItemVector &) {
            QVERIFY(QDir().rename(f.localPath(QStringLiteral("d/a")), f.localPath(QStringLiteral("d/c"))));
            QObject::disconnect(f.engine.get(), &SyncEngine::aboutToPropagate, &context, nullptr);
        });

        QVERIFY(!f.runSync().success);
        for (int run = 0; run < 3; ++run)
            f.runSync();

        QCOMPARE(readFile(f.localPath(QStringLiteral("b/moved.txt"))), QByteArray("moved"));
        QCOMPARE(f.server.content(user, QStringLiteral("b/moved.txt")), QByteArray("moved"));
        QCOMPARE(f.server.content(user, QStringLiteral("d/c/stays.txt")), QByteArray("stays"));
        QVERIFY(!f.server.find(user, QStringLiteral("d/c/moved.txt")));
        QVERIFY(!QFileInfo::exists(f.localPath(QStringLiteral("d/c/moved.txt"))));
        QVERIFY(!f.record(QStringLiteral("d/c/moved.txt")).isValid());
    }

    // Something moved out of a folder that then goes (removed, or replaced by
    // a file) in the same run: the move changes the folder's ETag on the
    // server, and the folder's removal must not take that for somebody
    // else's change. It still goes only on a precondition.
    // The folder's parent may be moved in the same run too, before the
    // folder goes: to a new name, or into what was moved out of the folder.
    void folderGoesAfterOwnMoveOutOfIt_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<bool>("replacedByFile");
        QTest::addColumn<QString>("parentTo");
        const QStringList sub { QStringLiteral("d/sub/x") };
        QTest::newRow("subfolder out, folder replaced by a file") << sub << "d/sub"
                                                                  << "e/sub" << true << QString();
        QTest::newRow("subfolder out, folder removed") << sub << "d/sub"
                                                       << "e/sub" << false << QString();
        const QStringList deep { QStringLiteral("d/a/b/moved.txt"), QStringLiteral("d/a/b/left.txt"), QStringLiteral("d/a/left.txt"),
            QStringLiteral("d/top.txt"), QStringLiteral("d/c/left.txt") };
        QTest::newRow("file out from further down, folder removed") << deep << "d/a/b/moved.txt"
                                                                    << "e/moved.txt" << false << QString();
        QTest::newRow("file out from further down, folder replaced by a file") << deep << "d/a/b/moved.txt"
                                                                               << "moved.txt" << true << QString();
        const QStringList inParent { QStringLiteral("p/d/sub/x"), QStringLiteral("p/d/top.txt"), QStringLiteral("p/d/c/left.txt") };
        QTest::newRow("parent renamed, folder replaced by a file") << inParent << "p/d/sub"
                                                                   << "e/sub" << true << "q";
        QTest::newRow("parent renamed, folder removed") << inParent << "p/d/sub"
                                                        << "e/sub" << false << "q";
        QTest::newRow("parent moved into what left the folder, which is replaced by a file")
            << inParent << "p/d/sub"
            << "sub" << true << "sub/p";
    }

    void folderGoesAfterOwnMoveOutOfIt()
    {
        QFETCH(QStringList, files);
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(bool, replacedByFile);
        QFETCH(QString, parentTo);
        EngineFixture f;
        for (const QString &file : files)
            f.addFile(file, file.toUtf8());
        f.addFile(QStringLiteral("e/keep.txt"), "k");
        startInSync(f);
        // With a parent to move the folder is "p/d".
        moveOutThenDropFolder(f, from, to, replacedByFile, parentTo.isEmpty() ? QStringLiteral("d") : QStringLiteral("p/d"));
        if (!parentTo.isEmpty())
            QVERIFY(QDir().rename(f.localPath(QStringLiteral("p")), f.localPath(parentTo)));
        const QString folder = parentTo.isEmpty() ? QStringLiteral("d") : parentTo + QStringLiteral("/d");

        const Outcome outcome = f.runSync();
        VERIFY_RUN_SUCCEEDED(outcome);
        const auto deletes = f.server.requests("DELETE", QStringLiteral("/d$"));
        QCOMPARE(deletes.size(), 1);
        QVERIFY(!deletes.first().header("If-Match").isEmpty());
        if (replacedByFile)
            QCOMPARE(f.server.content(user, folder), QByteArray("now a file"));
        else
            QVERIFY(!f.server.find(user, folder));
        const QString moved = files.first().startsWith(from + QLatin1Char('/')) ? to + files.first().mid(from.size()) : to;
        QCOMPARE(f.server.content(user, moved), files.first().toUtf8());
        QCOMPARE(readFile(f.localPath(moved)), files.first().toUtf8());

        f.server.log().clear();
        VERIFY_RUN_SUCCEEDED(f.runSync());
        for (const auto &request : f.server.log().requests())
            QVERIFY2(request.method == "PROPFIND", qPrintable(request.method + ' ' + request.path));
        QVERIFY(f.record(moved).isValid());
        QCOMPARE(f.record(folder).isValid(), replacedByFile);
        QVERIFY(!f.record(folder + QStringLiteral("/top.txt")).isValid());
    }

    // Another client changes the folder while this run moves something out
    // of it and then removes it: before the move, or after it, right before
    // the removal. Either way the removal must leave that change alone.
    void folderRemovalAfterOwnMoveKeepsOthersChange_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("changed");
        QTest::addColumn<bool>("replacedByFile");
        QTest::newRow("file added before the move, folder removed") << QByteArray("MOVE") << "/d/sub$"
                                                                    << "d/other.txt" << false;
        QTest::newRow("file changed further down before the move, folder removed") << QByteArray("MOVE") << "/d/sub$"
                                                                                   << "d/a/left.txt" << false;
        QTest::newRow("file added before the removal, folder removed") << QByteArray("DELETE") << "/d$"
                                                                       << "d/other.txt" << false;
        QTest::newRow("file added before the removal, folder replaced by a file") << QByteArray("DELETE") << "/d$"
                                                                                  << "d/other.txt" << true;
        QTest::newRow("file changed further down before the removal, folder replaced by a file") << QByteArray("DELETE") << "/d$"
                                                                                                 << "d/a/left.txt" << true;
    }

    void folderRemovalAfterOwnMoveKeepsOthersChange()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QString, changed);
        QFETCH(bool, replacedByFile);
        EngineFixture f;
        f.addFile(QStringLiteral("d/sub/x"), "x");
        f.addFile(QStringLiteral("d/a/left.txt"), "left");
        f.addFile(QStringLiteral("e/keep.txt"), "k");
        startInSync(f);
        moveOutThenDropFolder(f, QStringLiteral("d/sub"), QStringLiteral("e/sub"), replacedByFile);
        f.server.addGate(method, path);
        bool held = false;
        QObject context;
        connect(&f.server, &TestServer::Server::requestHeld, &context, [&](int id) {
            held = true;
            f.server.createFile(user, changed, "another client's", syncedMtime + 30);
            f.server.releaseGate(id);
        });

        f.runSync();
        QVERIFY(held);
        QCOMPARE(f.server.content(user, changed), QByteArray("another client's"));
        QCOMPARE(f.server.content(user, QStringLiteral("e/sub/x")), QByteArray("x"));

        const QStringList contents = syncUntilLocalFileHolds(f, QStringLiteral("another client's"));
        QVERIFY2(contents.contains(QStringLiteral("another client's")), qPrintable(contents.join(QLatin1String(", "))));
        QCOMPARE(f.server.content(user, changed), QByteArray("another client's"));
    }

    // The server puts a file where a folder was that this run removes after
    // moving something out of it. The listing meant to tell the folder's ETag
    // after that move then lists the file: the file's ETag must not pass for
    // the folder's, or the removal takes the file with it.
    void fileInPlaceOfFolderLeftByOwnMoveStays_data()
    {
        QTest::addColumn<bool>("replacedByFile");
        QTest::newRow("folder removed here") << false;
        QTest::newRow("folder replaced by a file here") << true;
    }
    void fileInPlaceOfFolderLeftByOwnMoveStays()
    {
        QFETCH(bool, replacedByFile);
        EngineFixture f;
        f.addFile(QStringLiteral("d/sub/x"), "x");
        f.addFile(QStringLiteral("e/keep.txt"), "k");
        startInSync(f);
        moveOutThenDropFolder(f, QStringLiteral("d/sub"), QStringLiteral("e/sub"), replacedByFile);
        const int gate = f.server.addGate("PROPFIND", QStringLiteral("/d/?$"));
        bool replaced = false;
        QObject context;
        connect(&f.server, &TestServer::Server::requestHeld, &context, [&](int id) {
            // The listing after the move is the one that vouches for the folder.
            if (!replaced && f.server.find(user, QStringLiteral("e/sub/x"))) {
                replaced = true;
                QVERIFY(f.server.removeItem(user, QStringLiteral("d")));
                f.server.createFile(user, QStringLiteral("d"), "another client's", syncedMtime + 30);
            }
            f.server.releaseOne(id);
        });

        f.runSync();
        f.server.releaseGate(gate);
        QVERIFY(replaced);
        QCOMPARE(f.server.content(user, QStringLiteral("d")), QByteArray("another client's"));
        QCOMPARE(f.server.content(user, QStringLiteral("e/sub/x")), QByteArray("x"));

        const QStringList contents = syncUntilLocalFileHolds(f, QStringLiteral("another client's"));
        QVERIFY2(contents.contains(QStringLiteral("another client's")), qPrintable(contents.join(QLatin1String(", "))));
        if (replacedByFile)
            QVERIFY2(contents.contains(QStringLiteral("now a file")), qPrintable(contents.join(QLatin1String(", "))));
        QCOMPARE(readFile(f.localPath(QStringLiteral("e/sub/x"))), QByteArray("x"));
    }

    // A folder moved here into a folder that the server replaced by a file,
    // which makes a conflict of it, out of a folder removed here, while the
    // server changed a file in the moved folder: the move waits, and so must
    // the removal of the folder it left, or the server's change goes with it.
    // A file put in place of the left folder is a conflict of its own, the
    // server having changed below it. One file stays untouched, or the run
    // stops to ask before changing everything.
    void folderLeftByMoveIntoConflictKeepsServerChange_data()
    {
        QTest::addColumn<bool>("replacedByFile");
        QTest::newRow("folder removed") << false;
        QTest::newRow("folder replaced by a file") << true;
    }
    void folderLeftByMoveIntoConflictKeepsServerChange()
    {
        QFETCH(bool, replacedByFile);
        EngineFixture f;
        f.addFile(QStringLiteral("d/sub/x"), "x");
        f.addFile(QStringLiteral("e/in/keep.txt"), "k");
        f.addFile(QStringLiteral("e/mine.txt"), "m");
        f.addFile(QStringLiteral("untouched.txt"), "u");
        startInSync(f);
        moveOutThenDropFolder(f, QStringLiteral("d/sub"), QStringLiteral("e/in/sub"), replacedByFile);
        f.writeLocal(QStringLiteral("e/mine.txt"), "changed here", syncedMtime + 30);
        f.server.createFile(user, QStringLiteral("d/sub/x"), "changed on the server", syncedMtime + 30);
        QVERIFY(f.server.removeItem(user, QStringLiteral("e")));
        f.server.createFile(user, QStringLiteral("e"), "now a file", syncedMtime + 60);

        const QStringList contents = syncUntilLocalFileHolds(f, QStringLiteral("changed on the server"));
        QVERIFY2(contents.contains(QStringLiteral("changed on the server")), qPrintable(contents.join(QLatin1String(", "))));
        QCOMPARE(readFile(f.localPath(QStringLiteral("e"))), QByteArray("now a file"));
    }

    // A run that finds one change in a folder full of synced files logs that
    // change, and not a line for each file that stayed as it was. When the
    // folder watcher lets the engine read untouched folders from the journal,
    // more such folders add no lines either.
    void oneChangeLogsNoLinePerUnchangedFile_data()
    {
        QTest::addColumn<bool>("changedOnServer");
        QTest::addColumn<bool>("watcherTold");
        QTest::newRow("edited here") << false << false;
        QTest::newRow("edited here, the watcher told") << false << true;
        QTest::newRow("edited on the server") << true << false;
        QTest::newRow("edited on the server, no local change") << true << true;
    }
    void oneChangeLogsNoLinePerUnchangedFile()
    {
        QFETCH(bool, changedOnServer);
        QFETCH(bool, watcherTold);
        EngineFixture f;
        const auto changeOnce = [&](const QByteArray &content, qint64 mtime) {
            if (changedOnServer)
                f.server.createFile(user, QStringLiteral("a/edited.txt"), content, mtime);
            else
                f.writeLocal(QStringLiteral("a/edited.txt"), content, mtime);
            // As the folder watcher lets the engine read the rest from the journal.
            if (watcherTold) {
                std::set<QString> touched;
                if (!changedOnServer)
                    touched.insert(QStringLiteral("a/edited.txt"));
                f.engine->setLocalDiscoveryOptions(LocalDiscoveryStyle::JournalAndPaths, touched);
            }
        };
        QStringList unchanged;
        for (const QString &dir : { QStringLiteral("a"), QStringLiteral("b") }) {
            for (int i = 0; i < 4; ++i) {
                const QString path = QStringLiteral("%1/same%2.txt").arg(dir).arg(i);
                f.addFile(path, "same");
                unchanged.append(path);
            }
        }
        f.addFile(QStringLiteral("a/edited.txt"), "old");
        startInSync(f);
        changeOnce("new", syncedMtime + 60);

        Outcome outcome;
        const QStringList lines = linesOfRun(f, &outcome);
        VERIFY_RUN_SUCCEEDED(outcome);
        QCOMPARE(outcome.completed.size(), 1);
        QVERIFY(!lines.filter(QStringLiteral("a/edited.txt")).isEmpty());
        for (const QString &path : unchanged)
            QVERIFY2(lines.filter(path).isEmpty(), qPrintable(lines.filter(path).join(QLatin1Char('\n'))));
        // A folder neither side changed is walked from the journal without a line of its own.
        if (watcherTold) {
            const QStringList untouchedFolder = lines.filter(QRegularExpression(QStringLiteral("^sync\\.discovery .*\"b\"")));
            QVERIFY2(untouchedFolder.isEmpty(), qPrintable(untouchedFolder.join(QLatin1Char('\n'))));

            // Two like runs from a journal recorded afresh, the second with
            // more untouched folders.
            f.recordInSync();
            changeOnce("newer", syncedMtime + 120);
            const QStringList before = linesOfRun(f, &outcome);
            VERIFY_RUN_SUCCEEDED(outcome);
            const int moreFolders = 10;
            for (int i = 0; i < moreFolders; ++i)
                f.addFile(QStringLiteral("more%1/same.txt").arg(i), "same");
            f.recordInSync();
            changeOnce("newest", syncedMtime + 180);
            const QStringList withMore = linesOfRun(f, &outcome);
            VERIFY_RUN_SUCCEEDED(outcome);
            QCOMPARE(outcome.completed.size(), 1);
            QVERIFY2(withMore.size() < before.size() + moreFolders / 2,
                qPrintable(QStringLiteral("%1 lines, %2 with %3 more folders:\n%4")
                               .arg(before.size())
                               .arg(withMore.size())
                               .arg(moreFolders)
                               .arg(withMore.join(QLatin1Char('\n')))));
        }
    }

    // A run that transfers many files logs a few lines for each at the
    // program's default level, not every statement and request behind it;
    // a failed transfer still says so.
    void transfersLogFewLinesPerFile_data()
    {
        QTest::addColumn<bool>("upload");
        QTest::addColumn<bool>("bulk");
        QTest::newRow("downloads") << false << false;
        QTest::newRow("bulk uploads") << true << true;
        QTest::newRow("single uploads") << true << false;
    }
    void transfersLogFewLinesPerFile()
    {
        QFETCH(bool, upload);
        QFETCH(bool, bulk);
        EngineFixture f;
        f.addFile(QStringLiteral("kept.txt"), "kept");
        startInSync(f);
        if (!bulk)
            withoutBulkUpload(f);
        const int files = 24;
        QStringList transferred;
        for (int i = 0; i < files; ++i) {
            const QString path = QStringLiteral("d%1/f%2.txt").arg(i % 3).arg(i);
            if (upload)
                f.writeLocal(path, "new here", syncedMtime + 60);
            else
                f.server.createFile(user, path, "new there", syncedMtime + 60);
            transferred.append(path);
        }
        const QString broken = QStringLiteral("d0/broken.txt");
        f.server.createFile(user, broken, "new there", syncedMtime + 60);
        f.server.addFault(TestServer::Fault::respond("GET", QStringLiteral("/d0/broken\\.txt$"), 500));

        Outcome outcome;
        const QStringList lines = linesOfRun(f, &outcome);
        QVERIFY(!outcome.success);
        for (const QString &path : qAsConst(transferred)) {
            const QStringList named = lines.filter(QLatin1Char('"') + path + QLatin1Char('"'));
            QVERIFY2(!named.filter(QStringLiteral("Completed propagation")).isEmpty(), qPrintable(named.join(QLatin1Char('\n'))));
            QVERIFY2(named.size() <= 4, qPrintable(named.join(QLatin1Char('\n'))));
        }
        QVERIFY2(!lines.filter(QStringLiteral("Could not complete propagation of \"") + broken).isEmpty(), qPrintable(lines.join(QLatin1Char('\n'))));
        // Lines that name no file, such as each statement or request, add up per file as well. The
        // test server sends a push notice for each upload, which a real server bundles.
        const QStringList ownLines = lines.filter(QRegularExpression(QStringLiteral("^(?!tidewell\\.sync\\.pushnotifications )")));
        QVERIFY2(ownLines.size() <= 5 * files + 100, qPrintable(LoggedLines::countsByCategory(lines)));
    }
};

QTEST_GUILESS_MAIN(TestSyncEnginePropagation)
#include "testsyncenginepropagation.moc"
