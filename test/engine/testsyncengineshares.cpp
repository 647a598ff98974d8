// Whole runs of a client whose user another user shares with, against the
// loopback server: the shared folder arrives among the user's files, edits
// reach the owner's copy as far as the share lets them, and the folder goes
// when its owner removes it.

#include "fixtures/enginefixture.h"
#include "fixtures/testfiles.h"

#include <QtTest>

using namespace FHC;
using namespace EngineTest;

namespace {

const QString owner = QStringLiteral("bob");

// bob's folder "Shared" holding a.txt, shared with the fixture's user.
void bobShares(EngineFixture &f, int permissions)
{
    f.server.addUser(owner, QStringLiteral("pw"));
    QVERIFY(f.server.createFile(owner, QStringLiteral("/Shared/a.txt"), "bob's", syncedMtime));
    TestServer::ShareService::Share share;
    share.user = owner;
    share.owner = owner;
    share.path = QStringLiteral("/Shared");
    share.shareType = 0;
    share.shareWith = user;
    share.permissions = permissions;
    f.server.shares().addShare(share);
}

// What the run told about each item it finished, as a person reads it: "path Status \"text\"", by path.
QStringList reported(const Outcome &outcome)
{
    QStringList lines;
    for (const auto &item : outcome.completed) {
        lines.append(item->destination() + QLatin1Char(' ') + QString::fromLatin1(QMetaEnum::fromType<SyncFileItem::Status>().valueToKey(item->_status))
            + QStringLiteral(" \"") + item->_errorString + QLatin1Char('"'));
    }
    lines.sort();
    return lines;
}

} // namespace

class TestSyncEngineShares : public QObject
{
    Q_OBJECT

private slots:
    void sharedFolderArrivesAndEditsReachTheOwner()
    {
        EngineFixture f;
        useRealPropagator(f);
        bobShares(f, 31);
        VERIFY_RUN_SUCCEEDED(f.runSync());
        QCOMPARE(readFile(f.localPath(QStringLiteral("Shared/a.txt"))), QByteArray("bob's"));

        f.writeLocal(QStringLiteral("Shared/a.txt"), "edited by alice", syncedMtime + 60);
        f.writeLocal(QStringLiteral("Shared/new.txt"), "new from alice", syncedMtime + 60);
        VERIFY_RUN_SUCCEEDED(f.runSync());
        QCOMPARE(f.server.content(owner, QStringLiteral("/Shared/a.txt")), QByteArray("edited by alice"));
        QCOMPARE(f.server.content(owner, QStringLiteral("/Shared/new.txt")), QByteArray("new from alice"));
        QVERIFY(!f.server.find(user, QStringLiteral("/Shared")));

        // bob's own changes come down too.
        QVERIFY(f.server.createFile(owner, QStringLiteral("/Shared/b.txt"), "bob again", syncedMtime));
        VERIFY_RUN_SUCCEEDED(f.runSync());
        QCOMPARE(readFile(f.localPath(QStringLiteral("Shared/b.txt"))), QByteArray("bob again"));
    }

    // A read-only share takes neither the edit nor the new file: the owner's
    // copy comes back, the edit stays beside it as a conflict copy, and every
    // run says what it did not take.
    void readOnlyShareKeepsTheOwnersCopy()
    {
        EngineFixture f;
        useRealPropagator(f);
        bobShares(f, 1);
        VERIFY_RUN_SUCCEEDED(f.runSync());
        QCOMPARE(readFile(f.localPath(QStringLiteral("Shared/a.txt"))), QByteArray("bob's"));

        f.writeLocal(QStringLiteral("Shared/a.txt"), "edited by alice", syncedMtime + 60);
        f.writeLocal(QStringLiteral("Shared/new.txt"), "new from alice", syncedMtime + 60);
        const QString newRefused = QStringLiteral("Shared/new.txt NormalError \"Not allowed because you don't have permission to add files in that folder\"");
        const Outcome first = f.runSync();
        QVERIFY(!first.success);
        QCOMPARE(reported(first),
            (QStringList { QStringLiteral("Shared/a.txt Restoration \"Not allowed to upload this file because it is read-only on the server, restoring\""), newRefused }));
        const QStringList copies = QDir(f.localPath(QStringLiteral("Shared"))).entryList({ QStringLiteral("a (conflicted copy *).txt") }, QDir::Files);
        QCOMPARE(copies.size(), 1);
        const QString conflict = QStringLiteral("Shared/") + copies.first();
        QCOMPARE(readFile(f.localPath(conflict)), QByteArray("edited by alice"));
        QCOMPARE(readFile(f.localPath(QStringLiteral("Shared/a.txt"))), QByteArray("bob's"));

        // Nothing more to do, and still said.
        const Outcome second = f.runSync();
        QVERIFY(!second.success);
        QCOMPARE(reported(second),
            (QStringList { conflict + QStringLiteral(" Conflict \"Conflict: Server version downloaded, local copy renamed and not uploaded.\""), newRefused }));
        QCOMPARE(readFile(f.localPath(QStringLiteral("Shared/new.txt"))), QByteArray("new from alice"));
        QCOMPARE(f.server.content(owner, QStringLiteral("/Shared/a.txt")), QByteArray("bob's"));
        QVERIFY(!f.server.find(owner, QStringLiteral("/Shared/new.txt")));
        QVERIFY(!f.server.find(owner, QLatin1Char('/') + conflict));
    }

    void folderRemovedByItsOwnerGoes()
    {
        EngineFixture f;
        useRealPropagator(f);
        // Not everything goes, so the run asks no one.
        f.addFile(QStringLiteral("mine.txt"), "alice's own");
        bobShares(f, 31);
        VERIFY_RUN_SUCCEEDED(f.runSync());
        QVERIFY(QFileInfo::exists(f.localPath(QStringLiteral("Shared/a.txt"))));

        QVERIFY(f.server.removeItem(owner, QStringLiteral("/Shared")));
        VERIFY_RUN_SUCCEEDED(f.runSync());
        QVERIFY(!QFileInfo::exists(f.localPath(QStringLiteral("Shared"))));
        QVERIFY(QFileInfo::exists(f.localPath(QStringLiteral("mine.txt"))));
    }
};

QTEST_GUILESS_MAIN(TestSyncEngineShares)
#include "testsyncengineshares.moc"
