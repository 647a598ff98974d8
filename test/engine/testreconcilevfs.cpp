// Discovery in suffix mode: placeholders on disk, pin states that ask for
// hydration or dehydration, and suffixed names that are not placeholders.

#include "fixtures/discoveryfixture.h"
#include "fixtures/suffixvfs.h"

using namespace FHC;
using namespace DiscoveryTest;

namespace {
const QString suffix = QStringLiteral(".quaystone");
constexpr qint64 later = syncedMtime + 100;

// v.txt synced as a placeholder: "v.txt.quaystone" of one byte on disk and in the journal.
void syncedPlaceholder(Fixture &f, const QString &name)
{
    f.addFile(name, "content");
    f.recordInSync();
    SyncJournalFileRecord rec = f.record(name);
    QVERIFY(f.journal->deleteFileRecord(name));
    QFile::remove(f.localPath(name));
    f.writeLocal(name + suffix, "x", rec._modtime);
    rec._path = (name + suffix).toUtf8();
    rec._type = ItemTypeVirtualFile;
    QVERIFY(FileSystem::getInode(f.localPath(name + suffix), &rec._inode));
    QVERIFY(f.journal->setFileRecord(rec));
}
}

class TestReconcileVfs : public QObject
{
    Q_OBJECT

private slots:
    void decisions_data()
    {
        QTest::addColumn<Change>("change");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QStringList>("guiErrors");

        QTest::newRow("unchanged") << Change([](Fixture &) {}) << QStringList() << QStringList();
        QTest::newRow("new server file") << Change([](Fixture &f) { f.server.createFile(user, "n.txt", "n"); })
                                         << QStringList { "n.txt.quaystone NEW Down VirtualFile" } << QStringList();
        QTest::newRow("new server file, always-local folder") << Change([](Fixture &f) {
            f.server.createFile(user, "keep/n.txt", "n");
            QDir().mkpath(f.localPath("keep"));
        }) << QStringList { "keep/n.txt NEW Down File", "keep UPDATE_METADATA Down Directory" } << QStringList();
        QTest::newRow("server edit of a placeholder") << Change([](Fixture &f) { f.server.createFile(user, "v.txt", "new content", later); })
                                                      << QStringList { "v.txt.quaystone UPDATE_METADATA Down VirtualFile" } << QStringList();
        QTest::newRow("placeholder deleted on server") << Change([](Fixture &f) { f.server.removeItem(user, "v.txt"); })
                                                       << QStringList { "v.txt.quaystone REMOVE Down VirtualFile" } << QStringList();
        QTest::newRow("placeholder deleted locally") << Change([](Fixture &f) { QFile::remove(f.localPath("v.txt" + suffix)); })
                                                     << QStringList { "v.txt.quaystone NEW Down VirtualFile" } << QStringList();
        QTest::newRow("suffix taken off a placeholder") << Change([](Fixture &f) {
            QVERIFY(QFile::rename(f.localPath("v.txt" + suffix), f.localPath("v.txt")));
        }) << QStringList { "v.txt SYNC Down VirtualFileDownload" } << QStringList();
        QTest::newRow("pinned always local") << Change([](Fixture &f) {
            QVERIFY(f.journal->internalPinStates().setForPath("v.txt.quaystone", PinState::AlwaysLocal));
        }) << QStringList { "v.txt SYNC Down VirtualFileDownload" } << QStringList();
        QTest::newRow("pinned online only") << Change([](Fixture &f) {
            QVERIFY(f.journal->internalPinStates().setForPath("a.txt", PinState::OnlineOnly));
        }) << QStringList { "a.txt->a.txt.quaystone SYNC Down VirtualFileDehydration" } << QStringList();
        QTest::newRow("dehydrated placeholder unknown to the journal") << Change([](Fixture &f) { f.writeLocal("x.txt" + suffix, "x", later); })
                                                                       << QStringList { "x.txt.quaystone REMOVE Down VirtualFile" }
                                                                       << QStringList { "Conflict when uploading a file. It's going to get removed!" };
        QTest::newRow("odd placeholder unknown to the journal") << Change([](Fixture &f) { f.writeLocal("x.txt" + suffix, "not one byte", later); })
                                                                << QStringList { "x.txt.quaystone IGNORE Up VirtualFile" } << QStringList();
        QTest::newRow("server name with the suffix") << Change([](Fixture &f) { f.server.createFile(user, "s.txt" + suffix, "s"); })
                                                     << QStringList { "s.txt.quaystone IGNORE None Skip \"File has extension reserved for virtual files.\"" }
                                                     << QStringList();
    }

    void decisions()
    {
        QFETCH(Change, change);
        QFETCH(QStringList, expected);
        QFETCH(QStringList, guiErrors);
        Fixture f;
        f.addFile(QStringLiteral("a.txt"), "aaa");
        syncedPlaceholder(f, QStringLiteral("v.txt"));
        change(f);
        QStringList errors;
        const Run run = f.discover([&](DiscoveryPhase &phase) {
            auto vfs = new SuffixVfs;
            vfs->setPinState(QString(), PinState::Unspecified);
            vfs->setPinState(QStringLiteral("keep"), PinState::AlwaysLocal);
            phase._syncOptions._vfs.reset(vfs);
            QObject::connect(&phase, &DiscoveryPhase::addErrorToGui,
                [&](SyncFileItem::Status, const QString &message, const QString &) { errors.append(message); });
        });
        QCOMPARE(run.fatalError, QString());
        QCOMPARE(run.decisions().join(QLatin1Char('\n')), expected.join(QLatin1Char('\n')));
        QCOMPARE(errors, guiErrors);
    }
};

QTEST_GUILESS_MAIN(TestReconcileVfs)
#include "testreconcilevfs.moc"
