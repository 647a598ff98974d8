// Whole runs in suffix mode with the mode the plug-in loader makes, the real
// propagator, the journal and the test server: placeholders instead of
// downloads, hydration and dehydration by pin state, and suffixed names that
// are real files or folders left alone.

#include "config/filesystem.h"
#include "fixtures/enginefixture.h"
#include "fixtures/suffixmode.h"

#include <QtTest>

using namespace FHC;
using namespace EngineTest;

namespace {

// Appended to a server path to get the name a placeholder has on disk and in the journal. The
// tests build their expected paths with it, so it has to equal the suffix that the mode under test
// appends.
const QString suffix = QStringLiteral(".quaystone");
// The three times differ, so a placeholder that was given another file's time fails the check in
// isPlaceholderOnDisk().
constexpr qint64 aTime = syncedMtime + 10;
constexpr qint64 bTime = syncedMtime + 20;
constexpr qint64 cTime = syncedMtime + 30;

// The engine of the fixture's folder in suffix mode, with nothing pinned locally.
QSharedPointer<Vfs> useSuffixMode(EngineFixture &f)
{
    useRealPropagator(f);
    auto vfs = startSuffixMode(f.localPath(), f.journal.get());
    // A null pointer tells the caller that the mode did not start. The tests wrap the call in
    // QVERIFY, so they stop before a run without the mode could download everything.
    if (!vfs)
        return {};
    // The empty path stands for the root of the folder. With no pin there, what gets hydrated
    // depends on the pins and renames that each test makes itself.
    vfs->setPinState(QString(), PinState::Unspecified);
    SyncOptions options;
    options._parallelNetworkJobs = 1;
    options._vfs = vfs;
    // The engine learns of the mode through these options, so they must be set before the first
    // run.
    f.engine->setSyncOptions(options);
    return vfs;
}

// Puts one file at the root and two in a folder, so a pin on "dir" can be told from one on
// everything. The sizes are 5, 11 and 3000 bytes; none is the single byte of a placeholder, so
// real content cannot be mistaken for one.
void seedServer(EngineFixture &f)
{
    f.server.createFile(user, QStringLiteral("a.txt"), "alpha", aTime);
    f.server.createFile(user, QStringLiteral("dir/b.txt"), "bravo bravo", bTime);
    f.server.createFile(user, QStringLiteral("dir/c.bin"), QByteArray(3000, 'c'), cTime);
}

// Takes the server's path without the suffix. A placeholder is a file under the suffixed name that
// holds one space and carries the server's time, with nothing under the plain name; if both names
// exist the answer is false.
bool isPlaceholderOnDisk(EngineFixture &f, const QString &path, qint64 mtime)
{
    const QString local = f.localPath(path + suffix);
    return readFile(local) == " " && FileSystem::getModTime(local) == mtime && !QFileInfo::exists(f.localPath(path));
}

// Requests that read content or change the server.
QStringList contentAndChangeRequests(EngineFixture &f)
{
    QStringList found;
    // PROPFIND is left out because discovery needs it to list folders in every run. The result is
    // grouped by method in this order, not by time, so it is mainly good for a comparison with an
    // empty list.
    for (const QByteArray &method : { QByteArray("GET"), QByteArray("PUT"), QByteArray("MOVE"), QByteArray("DELETE"), QByteArray("MKCOL"), QByteArray("POST") }) {
        for (const auto &request : f.server.requests(method, QStringLiteral("/remote.php/dav/")))
            found.append(QString::fromLatin1(method) + QLatin1Char(' ') + request.path);
    }
    return found;
}

// One run that must succeed; its errors are shown when it does not.
bool synced(EngineFixture &f)
{
    const Outcome outcome = f.runSync();
    if (!outcome.success)
        qWarning() << "run failed:" << outcome.errors;
    return outcome.success;
}

} // namespace

// Each test method builds its own fixture, so no journal row, pin or logged request passes from
// one test to the next.
class TestSyncEngineVfsSuffix : public QObject
{
    Q_OBJECT

private slots:
    void firstSyncMakesPlaceholders()
    {
        EngineFixture f;
        seedServer(f);
        QVERIFY(useSuffixMode(f));

        const Outcome outcome = f.runSync();
        VERIFY_RUN_SUCCEEDED(outcome);

        QVERIFY(isPlaceholderOnDisk(f, QStringLiteral("a.txt"), aTime));
        QVERIFY(isPlaceholderOnDisk(f, QStringLiteral("dir/b.txt"), bTime));
        QVERIFY(isPlaceholderOnDisk(f, QStringLiteral("dir/c.bin"), cTime));
        // An empty list shows that the placeholders were made from the folder listings alone,
        // without one download.
        QCOMPARE(contentAndChangeRequests(f), QStringList());
        // The journal row is kept under the suffixed name. A second row under the plain name would
        // describe a file that is not on disk, and a later run could take that for a local
        // deletion.
        QCOMPARE(f.record(QStringLiteral("dir/c.bin") + suffix)._type, ItemTypeVirtualFile);
        QVERIFY(!f.record(QStringLiteral("dir/c.bin")).isValid());

        // A second run without any change must complete no item. If it does, the first run left
        // the disk, the journal and the server in disagreement.
        const Outcome idle = f.runSync();
        VERIFY_RUN_SUCCEEDED(idle);
        QCOMPARE(idle.completed.size(), 0);
    }

    void serverEditUpdatesThePlaceholder()
    {
        EngineFixture f;
        seedServer(f);
        QVERIFY(useSuffixMode(f));
        QVERIFY(synced(f));

        // The content of a placeholder stays one space whatever the server holds, so the new time
        // is what shows on disk that the edit arrived.
        f.server.createFile(user, QStringLiteral("dir/b.txt"), "a longer edit made on the server", cTime + 100);
        const Outcome outcome = f.runSync();
        VERIFY_RUN_SUCCEEDED(outcome);

        QVERIFY(isPlaceholderOnDisk(f, QStringLiteral("dir/b.txt"), cTime + 100));
        QCOMPARE(f.record(QStringLiteral("dir/b.txt") + suffix)._modtime, cTime + 100);
        QCOMPARE(contentAndChangeRequests(f), QStringList());
    }

    void hydration_data()
    {
        QTest::addColumn<bool>("byPin");
        QTest::addColumn<bool>("serverEdit"); // the server changed a file since its placeholder was made
        QTest::newRow("folder pinned always-local") << true << false;
        QTest::newRow("folder pinned, file changed on the server") << true << true;
        QTest::newRow("suffix taken off") << false << false;
    }

    // Pinning and renaming are two ways to ask for content, and both must end in the same state:
    // the real file under the plain name, and no placeholder or row under the suffixed one.
    void hydration()
    {
        QFETCH(bool, byPin);
        QFETCH(bool, serverEdit);
        EngineFixture f;
        seedServer(f);
        auto vfs = useSuffixMode(f);
        QVERIFY(vfs);
        QVERIFY(synced(f));
        // The edit comes after the placeholder was made, so its row still describes 3000 bytes
        // while the server now holds 5000. Hydration has to fetch the new content and not trip
        // over the old size.
        if (serverEdit)
            f.server.createFile(user, QStringLiteral("dir/c.bin"), QByteArray(5000, 'C'), cTime + 100);

        QStringList hydrated { QStringLiteral("dir/b.txt"), QStringLiteral("dir/c.bin") };
        if (byPin) {
            // The pin is set on the folder, and both files below it must follow. "a.txt" lies
            // outside and has to stay a placeholder.
            QVERIFY(vfs->setPinState(QStringLiteral("dir"), PinState::AlwaysLocal));
        } else {
            hydrated = QStringList { QStringLiteral("dir/c.bin") };
            // The rename leaves a one-byte file under the real name. The run must read that as a
            // wish for the content and not upload the single space as an edit.
            QVERIFY(QFile::rename(f.localPath(QStringLiteral("dir/c.bin") + suffix), f.localPath(QStringLiteral("dir/c.bin"))));
        }
        const Outcome outcome = f.runSync();
        VERIFY_RUN_SUCCEEDED(outcome);

        for (const QString &path : hydrated) {
            QCOMPARE(readFile(f.localPath(path)), f.server.content(user, path));
            QVERIFY(!QFileInfo::exists(f.localPath(path + suffix)));
            QCOMPARE(f.record(path)._type, ItemTypeFile);
            QVERIFY(!f.record(path + suffix).isValid());
            // The path is escaped because the server's log is searched by regular expression,
            // where the dot would match any character. One request for each file means that
            // nothing was fetched twice.
            QCOMPARE(f.server.requests("GET", QRegularExpression::escape(path)).size(), 1);
        }
        QVERIFY(isPlaceholderOnDisk(f, QStringLiteral("a.txt"), aTime));
        // The total equals the number of expected files, so no other file was downloaded on the
        // side.
        QCOMPARE(f.server.requests("GET", QStringLiteral("/remote.php/dav/")).size(), hydrated.size());

        const Outcome idle = f.runSync();
        VERIFY_RUN_SUCCEEDED(idle);
        QCOMPARE(idle.completed.size(), 0);
    }

    // A real file put under the placeholder's name while its content downloads is kept.
    void hydrationKeepsARealFileUnderThePlaceholderName()
    {
        EngineFixture f;
        seedServer(f);
        auto vfs = useSuffixMode(f);
        QVERIFY(vfs);
        QVERIFY(synced(f));

        QVERIFY(vfs->setPinState(QStringLiteral("dir/b.txt") + suffix, PinState::AlwaysLocal));
        // The gate must be in place before the run starts, or the download could finish before the
        // test gets to act.
        const int gate = f.server.addGate("GET", QStringLiteral("dir/b.txt$"));
        QObject context;
        Outcome outcome;
        f.connectOutcome(&context, outcome);
        f.engine->startSync();
        // Once the request is held, the run has already decided to hydrate this placeholder.
        // Replacing the file any earlier would test discovery instead of the end of the download.
        QTRY_COMPARE_WITH_TIMEOUT(f.server.heldRequests(gate), 1, 20000);
        QVERIFY(writeFile(f.localPath(QStringLiteral("dir/b.txt") + suffix), "the user's own file"));
        f.server.releaseGate(gate);
        QTRY_VERIFY_WITH_TIMEOUT(outcome.finished, 20000);

        QCOMPARE(readFile(f.localPath(QStringLiteral("dir/b.txt"))), QByteArray("bravo bravo"));
        // Finishing a hydration normally removes the placeholder, as hydration() checks. Here the
        // name holds the user's data, so the removal must be skipped.
        QCOMPARE(readFile(f.localPath(QStringLiteral("dir/b.txt") + suffix)), QByteArray("the user's own file"));
    }

    void dehydrationLeavesTheServerAlone()
    {
        EngineFixture f;
        seedServer(f);
        auto vfs = useSuffixMode(f);
        QVERIFY(vfs);
        QVERIFY(synced(f));
        QVERIFY(vfs->setPinState(QStringLiteral("dir"), PinState::AlwaysLocal));
        QVERIFY(synced(f));
        QCOMPARE(readFile(f.localPath(QStringLiteral("dir/b.txt"))), QByteArray("bravo bravo"));
        const QByteArray etag = f.server.find(user, QStringLiteral("dir/b.txt"))->etag;
        // Clears the requests of the hydration above, so that the later check sees those of the
        // dehydration only.
        f.server.log().clear();

        // The pin on the file itself has to win over the always-local pin of its folder;
        // "dir/c.bin" has no pin of its own and stays hydrated.
        QVERIFY(vfs->setPinState(QStringLiteral("dir/b.txt"), PinState::OnlineOnly));
        const Outcome outcome = f.runSync();
        VERIFY_RUN_SUCCEEDED(outcome);

        QVERIFY(isPlaceholderOnDisk(f, QStringLiteral("dir/b.txt"), bTime));
        QCOMPARE(f.record(QStringLiteral("dir/b.txt") + suffix)._type, ItemTypeVirtualFile);
        QVERIFY(!f.record(QStringLiteral("dir/b.txt")).isValid());
        // The pin was set under the plain name and must now be found under the suffixed one. If it
        // were lost, the folder's always-local pin would apply and the next run would download the
        // file again.
        const auto pin = vfs->pinState(QStringLiteral("dir/b.txt") + suffix);
        QVERIFY(pin);
        QCOMPARE(*pin, PinState::OnlineOnly);
        QCOMPARE(readFile(f.localPath(QStringLiteral("dir/c.bin"))), QByteArray(3000, 'c'));
        QCOMPARE(contentAndChangeRequests(f), QStringList());
        QCOMPARE(f.server.content(user, QStringLiteral("dir/b.txt")), QByteArray("bravo bravo"));
        // The same etag shows that the server's file was not written again, not even with equal
        // content.
        QCOMPARE(f.server.find(user, QStringLiteral("dir/b.txt"))->etag, etag);

        const Outcome idle = f.runSync();
        VERIFY_RUN_SUCCEEDED(idle);
        QCOMPARE(idle.completed.size(), 0);
    }

    // A folder and a file of several bytes whose names carry the suffix are
    // not placeholders of the server's "x" and "y".
    void suffixedNamesThatAreNoPlaceholders()
    {
        EngineFixture f;
        f.server.createFile(user, QStringLiteral("x"), "server x", aTime);
        f.server.createFile(user, QStringLiteral("y"), "server y", bTime);
        QVERIFY(QDir().mkpath(f.localPath(QStringLiteral("x") + suffix)));
        QVERIFY(writeFile(f.localPath(QStringLiteral("x") + suffix + QStringLiteral("/inner.txt")), "inner"));
        // These 12 bytes are what sets the file apart from a placeholder, which holds a single
        // space.
        QVERIFY(writeFile(f.localPath(QStringLiteral("y") + suffix), "the user's y"));
        const QByteArray etagX = f.server.find(user, QStringLiteral("x"))->etag;
        const QByteArray etagY = f.server.find(user, QStringLiteral("y"))->etag;
        // The mode starts after the local names exist, so the first run meets them with no journal
        // row to explain them.
        QVERIFY(useSuffixMode(f));

        f.runSync();
        // The second run works from the journal the first one wrote, so a wrong row from the first
        // run would do its damage here. The outcomes are not checked; what counts is that both
        // sides keep their data.
        f.runSync();

        QVERIFY(QFileInfo(f.localPath(QStringLiteral("x") + suffix)).isDir());
        // The folder is a folder of its own, never taken for the server's "x".
        QCOMPARE(f.record(QStringLiteral("x") + suffix)._type, ItemTypeDirectory);
        QCOMPARE(readFile(f.localPath(QStringLiteral("x") + suffix + QStringLiteral("/inner.txt"))), QByteArray("inner"));
        QCOMPARE(readFile(f.localPath(QStringLiteral("y") + suffix)), QByteArray("the user's y"));
        QCOMPARE(f.server.content(user, QStringLiteral("x")), QByteArray("server x"));
        QCOMPARE(f.server.content(user, QStringLiteral("y")), QByteArray("server y"));
        QCOMPARE(f.server.find(user, QStringLiteral("x"))->etag, etagX);
        QCOMPARE(f.server.find(user, QStringLiteral("y"))->etag, etagY);
    }
};

QTEST_GUILESS_MAIN(TestSyncEngineVfsSuffix)
#include "testsyncenginevfssuffix.moc"
