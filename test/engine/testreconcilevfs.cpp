// Discovery in suffix mode: placeholders on disk, pin states that ask for
// hydration or dehydration, and suffixed names that are not placeholders.

#include "fixtures/discoveryfixture.h"
#include "fixtures/fakefoldermetadatasource.h"
#include "fixtures/suffixmode.h"

using namespace FHC;
using namespace DiscoveryTest;

namespace {
const QString suffix = QStringLiteral(".quaystone");
// Later than the time every synced file carries, so an item written with it differs from its
// journal row by time as well as by content.
constexpr qint64 later = syncedMtime + 100;

// v.txt synced as a placeholder: "v.txt.quaystone" of one byte on disk and in the journal.
void syncedPlaceholder(Fixture &f, const QString &name)
{
    f.addFile(name, "content");
    f.recordInSync();
    // The row is read before it is deleted, so that the placeholder's row keeps the server data
    // recordInSync() wrote. Only path, type and inode are replaced; the recorded size stays that
    // of the real file, not the one byte on disk.
    SyncJournalFileRecord rec = f.record(name);
    QVERIFY(f.journal->deleteFileRecord(name));
    QFile::remove(f.localPath(name));
    // The row's own modification time goes on the new file, otherwise the placeholder would look
    // edited locally.
    f.writeLocal(name + suffix, "x", rec._modtime);
    rec._path = (name + suffix).toUtf8();
    rec._type = ItemTypeVirtualFile;
    // The placeholder is a newly written file and not a rename of the old one, so the inode copied
    // with the row would still be that of the deleted file.
    QVERIFY(FileSystem::getInode(f.localPath(name + suffix), &rec._inode));
    QVERIFY(f.journal->setFileRecord(rec));
}

// The suffix mode started on the fixture's folder; placeholders stay
// placeholders: no folder asks for local copies.
QSharedPointer<Vfs> onlineOnDemandVfs(Fixture &f)
{
    auto vfs = startSuffixMode(f.localPath(), f.journal.get());
    // Null is handed on to the caller, and decisions() checks it before pinning more. The empty
    // path stands for the root of the synced folder.
    if (vfs)
        vfs->setPinState(QString(), PinState::Unspecified);
    return vfs;
}

// The encrypted folder E holds "enc1" of serverSize bytes on the server, known by
// its plain name "plain.txt". Both are synced; the file's journal row has the given
// type and size, and on disk it is a placeholder or a file of that size.
void syncedEncryptedFolder(Fixture &f, FakeFolderMetadataSource &source, qint64 serverSize, ItemType type, qint64 recordSize)
{
    f.account->setCapabilities({ { QStringLiteral("end-to-end-encryption"),
        QVariantMap { { QStringLiteral("enabled"), true }, { QStringLiteral("api-version"), QStringLiteral("1.1") } } } });
    // This is the only file in E, so the folder's size on the server equals serverSize. The size
    // counts cipher text: 20 bytes are 4 plain bytes and a 16-byte tag.
    f.server.createFile(user, QStringLiteral("E/enc1"), QByteArray(serverSize, 'x'), syncedMtime);
    QVERIFY(f.server.setEncrypted(user, QStringLiteral("E"), true));
    // The outer key is the folder's numeric file id in decimal, so E must already exist on the
    // server; the inner map leads from the server's name to the plain one.
    source._plainNames[QByteArray::number(f.server.find(user, QStringLiteral("E"))->fileId)].insert(QStringLiteral("enc1"),
        QStringLiteral("plain.txt"));
    // Recorded under the server's name first, for the server's listing data.
    f.writeLocal(QStringLiteral("E/enc1"), "x", syncedMtime);
    f.recordInSync();
    // Both the file and the row named enc1 have to go. Left behind, they would be a second local
    // entry for the same server file beside plain.txt.
    QVERIFY(QFile::remove(f.localPath(QStringLiteral("E/enc1"))));
    SyncJournalFileRecord rec = f.record(QStringLiteral("E/enc1"));
    QVERIFY(rec.isValid());
    QVERIFY(f.journal->deleteFileRecord(QStringLiteral("E/enc1")));

    const bool placeholder = type == ItemTypeVirtualFile;
    const QString name = placeholder ? QStringLiteral("E/plain.txt") + suffix : QStringLiteral("E/plain.txt");
    // A placeholder has one byte on disk whatever size its row gives. A real file gets exactly
    // recordSize bytes, so that disk and row agree and no local edit is seen.
    f.writeLocal(name, placeholder ? QByteArray("x") : QByteArray(recordSize, 'p'), syncedMtime);
    rec._path = name.toUtf8();
    rec._type = type;
    rec._fileSize = recordSize;
    // The full server path, not just the name: it ties the row, now stored under the plain path,
    // to enc1 on the server.
    rec._e2eMangledName = "E/enc1";
    rec._isE2eEncrypted = true;
    QVERIFY(FileSystem::getInode(f.localPath(name), &rec._inode));
    QVERIFY(f.journal->setFileRecord(rec));

    SyncJournalFileRecord folder = f.record(QStringLiteral("E"));
    folder._isE2eEncrypted = true;
    QVERIFY(f.journal->setFileRecord(folder));
}
}

// Checks what discovery decides, written as text: path, instruction, direction and type. Each test
// function runs once per row of its _data() table, on a new Fixture that is first brought in sync,
// then changed, then discovered with the suffix mode's Vfs in the options. The encrypted cases
// also take plain names from a FakeFolderMetadataSource, which must outlive the run because the
// phase holds only a pointer to it.
class TestReconcileVfs : public QObject
{
    Q_OBJECT

private slots:
    // Every row starts from a synced a.txt, a placeholder for v.txt and an always-local pin on
    // "keep". The order of the expected lines counts, and an empty list means that nothing is to
    // be done.
    void decisions_data()
    {
        QTest::addColumn<Change>("change");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QStringList>("guiErrors");

        QTest::newRow("unchanged") << Change([](Fixture &) {}) << QStringList() << QStringList();
        QTest::newRow("new server file") << Change([](Fixture &f) { f.server.createFile(user, "n.txt", "n"); })
                                         << QStringList { "n.txt.quaystone NEW Down VirtualFile" } << QStringList();
        // The folder is made on both sides but has no journal row, so it only needs its metadata
        // recorded. The pin makes n.txt arrive as a real file without the suffix.
        QTest::newRow("new server file, always-local folder") << Change([](Fixture &f) {
            f.server.createFile(user, "keep/n.txt", "n");
            QDir().mkpath(f.localPath("keep"));
        }) << QStringList { "keep/n.txt NEW Down File", "keep UPDATE_METADATA Down Directory" } << QStringList();
        // A placeholder holds no content that could be out of date, so the edit changes its
        // metadata and downloads nothing.
        QTest::newRow("server edit of a placeholder") << Change([](Fixture &f) { f.server.createFile(user, "v.txt", "new content", later); })
                                                      << QStringList { "v.txt.quaystone UPDATE_METADATA Down VirtualFile" } << QStringList();
        QTest::newRow("placeholder deleted on server") << Change([](Fixture &f) { f.server.removeItem(user, "v.txt"); })
                                                       << QStringList { "v.txt.quaystone REMOVE Down VirtualFile" } << QStringList();
        // Deleting a placeholder locally does not delete the server's file: the placeholder is
        // created again.
        QTest::newRow("placeholder deleted locally") << Change([](Fixture &f) { QFile::remove(f.localPath("v.txt" + suffix)); })
                                                     << QStringList { "v.txt.quaystone NEW Down VirtualFile" } << QStringList();
        // Taking the suffix off is a request for the content. The one byte now in v.txt must not
        // be uploaded as an edit, nor the change be taken for a rename.
        QTest::newRow("suffix taken off a placeholder") << Change([](Fixture &f) {
            QVERIFY(QFile::rename(f.localPath("v.txt" + suffix), f.localPath("v.txt")));
        }) << QStringList { "v.txt SYNC Down VirtualFileDownload" } << QStringList();
        // The pin is set on the name the placeholder has on disk, while the decision names the
        // file it will become.
        QTest::newRow("pinned always local") << Change([](Fixture &f) {
            QVERIFY(f.journal->internalPinStates().setForPath("v.txt.quaystone", PinState::AlwaysLocal));
        }) << QStringList { "v.txt SYNC Down VirtualFileDownload" } << QStringList();
        // The reverse way: a real file becomes a placeholder, so the item carries both the old
        // name and the suffixed one.
        QTest::newRow("pinned online only") << Change([](Fixture &f) {
            QVERIFY(f.journal->internalPinStates().setForPath("a.txt", PinState::OnlineOnly));
        }) << QStringList { "a.txt->a.txt.quaystone SYNC Down VirtualFileDehydration" } << QStringList();
        QTest::newRow("dehydrated placeholder unknown to the journal") << Change([](Fixture &f) { f.writeLocal("x.txt" + suffix, "x", later); })
                                                                       << QStringList { "x.txt.quaystone REMOVE Down VirtualFile" }
                                                                       << QStringList { "Conflict when uploading a file. It's going to get removed!" };
        // Same name and time as in the row above, but 12 bytes instead of one. The content may be
        // the user's own, so the file is neither removed nor uploaded.
        QTest::newRow("odd placeholder unknown to the journal") << Change([](Fixture &f) { f.writeLocal("x.txt" + suffix, "not one byte", later); })
                                                                << QStringList { "x.txt.quaystone IGNORE Up VirtualFile" } << QStringList();
        // Stored locally under this name, the file could not be told from a placeholder for
        // "s.txt".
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
        // Pinned before the change, which may pin more.
        const auto vfs = onlineOnDemandVfs(f);
        QVERIFY(vfs);
        // The folder "keep" does not exist yet; the pin is kept by path and takes effect for the
        // row that creates it.
        QVERIFY(vfs->setPinState(QStringLiteral("keep"), PinState::AlwaysLocal));
        change(f);
        QStringList errors;
        const Run run = f.discover([&](DiscoveryPhase &phase) {
            phase._syncOptions._vfs = vfs;
            QObject::connect(&phase, &DiscoveryPhase::addErrorToGui,
                [&](SyncFileItem::Status, const QString &message, const QString &) { errors.append(message); });
        });
        QCOMPARE(run.fatalError, QString());
        // Joined to one string, a mismatch prints both lists whole, where comparing the lists
        // would report only the first difference.
        QCOMPARE(run.decisions().join(QLatin1Char('\n')), expected.join(QLatin1Char('\n')));
        QCOMPARE(errors, guiErrors);
    }

    // An encrypted folder unchanged on the server is listed again when its rows add up
    // to the server's folder size the way an older version recorded them: plain sizes
    // of files, each without its 16-byte tag.
    void encryptedFolderRecordedByOlderVersion_data()
    {
        QTest::addColumn<bool>("withVfs");
        QTest::addColumn<bool>("folderMarkedEncrypted");
        QTest::addColumn<qint64>("serverSize");
        QTest::addColumn<ItemType>("type");
        QTest::addColumn<qint64>("recordSize");
        QTest::addColumn<bool>("listed");
        QTest::addColumn<QStringList>("expected");

        // 4 recorded bytes plus a 16-byte tag make the server's 20, so the folder is listed; the
        // file itself is unchanged and gives no decision.
        QTest::newRow("file sizes plus tags match") << true << true << qint64(20) << ItemTypeFile << qint64(4) << true << QStringList();
        // Listed again, the placeholder's recorded size is migrated as well.
        QTest::newRow("placeholder sizes match") << true << true << qint64(20) << ItemTypeVirtualFile << qint64(20) << true
                                                 << QStringList { "E/plain.txt.quaystone UPDATE_METADATA Down VirtualFile" };
        // 20 plus 16 is 36, not the server's 20: the row already holds the newer kind of size and
        // the listing is spared.
        QTest::newRow("sizes differ") << true << true << qint64(20) << ItemTypeFile << qint64(20) << false << QStringList();
        // Zero equals zero here, yet an empty sum does not count as a match.
        QTest::newRow("nothing to add up") << true << true << qint64(0) << ItemTypeVirtualFile << qint64(0) << false << QStringList();
        // This row and the next repeat the matching sizes of the first, 4 and 20, and each takes
        // away one other condition.
        QTest::newRow("folder not marked encrypted") << true << false << qint64(20) << ItemTypeFile << qint64(4) << false << QStringList();
        QTest::newRow("without virtual files") << false << true << qint64(20) << ItemTypeFile << qint64(4) << false << QStringList();
    }

    void encryptedFolderRecordedByOlderVersion()
    {
        QFETCH(bool, withVfs);
        QFETCH(bool, folderMarkedEncrypted);
        QFETCH(qint64, serverSize);
        QFETCH(ItemType, type);
        QFETCH(qint64, recordSize);
        QFETCH(bool, listed);
        QFETCH(QStringList, expected);

        Fixture f;
        FakeFolderMetadataSource source;
        syncedEncryptedFolder(f, source, serverSize, type, recordSize);
        // The helper marks the folder's row encrypted, so this case takes the mark off again.
        if (!folderMarkedEncrypted) {
            SyncJournalFileRecord folder = f.record(QStringLiteral("E"));
            folder._isE2eEncrypted = false;
            QVERIFY(f.journal->setFileRecord(folder));
        }
        // Drops the requests made while setting up, so that the count below covers the discovery
        // alone.
        f.server.log().clear();
        const Run run = f.discover([&](DiscoveryPhase &phase) {
            phase._folderMetadataSource = &source;
            if (withVfs)
                phase._syncOptions._vfs = onlineOnDemandVfs(f);
        });
        QCOMPARE(run.fatalError, QString());
        QVERIFY(run.finished);
        // Anchored at the end, the pattern counts listings of E itself and not of the root. The
        // count is needed because a folder listed and found unchanged gives the same empty
        // decisions as one not listed.
        QCOMPARE(f.server.requests("PROPFIND", QStringLiteral("/E$")).size(), listed ? 1 : 0);
        QCOMPARE(run.decisions(), expected);
    }

    // A placeholder of an encrypted file whose row still holds the server's size (the
    // plain size plus the tag) takes the plain size, by a metadata update.
    void encryptedPlaceholderSize_data()
    {
        QTest::addColumn<qint64>("serverSize");
        QTest::addColumn<qint64>("recordSize");
        QTest::addColumn<bool>("mangledName");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<qint64>("size");

        // Expected in every row, since the test makes the folder's recorded ETag stale each time.
        const QString folder = QStringLiteral("E UPDATE_METADATA Down Directory");
        // 20 bytes on the server less the 16-byte tag leave 4, which differs from the recorded 20
        // and calls for the update.
        QTest::newRow("server size recorded") << qint64(20) << qint64(20) << true
                                              << QStringList { "E/plain.txt.quaystone UPDATE_METADATA Down VirtualFile", folder } << qint64(4);
        QTest::newRow("plain size recorded") << qint64(20) << qint64(4) << true << QStringList { folder } << qint64(4);
        // No room for a tag: the size is taken as it is.
        QTest::newRow("too small for a tag") << qint64(10) << qint64(10) << true << QStringList { folder } << qint64(10);
        // Only the encrypted name is missing; without it no tag is subtracted and 20 stays.
        QTest::newRow("not known by an encrypted name") << qint64(20) << qint64(20) << false << QStringList { folder } << qint64(20);
    }

    void encryptedPlaceholderSize()
    {
        QFETCH(qint64, serverSize);
        QFETCH(qint64, recordSize);
        QFETCH(bool, mangledName);
        QFETCH(QStringList, expected);
        QFETCH(qint64, size);

        Fixture f;
        FakeFolderMetadataSource source;
        syncedEncryptedFolder(f, source, serverSize, ItemTypeVirtualFile, recordSize);
        SyncJournalFileRecord rec = f.record(QStringLiteral("E/plain.txt") + suffix);
        if (!mangledName) {
            rec._e2eMangledName.clear();
            QVERIFY(f.journal->setFileRecord(rec));
        }
        // The folder's ETag moved on, so it is listed.
        SyncJournalFileRecord folder = f.record(QStringLiteral("E"));
        folder._etag = "stale";
        QVERIFY(f.journal->setFileRecord(folder));

        const Run run = f.discover([&](DiscoveryPhase &phase) {
            phase._folderMetadataSource = &source;
            phase._syncOptions._vfs = onlineOnDemandVfs(f);
        });
        QCOMPARE(run.fatalError, QString());
        QCOMPARE(run.decisions(), expected);
        // Found among all items, not among the decisions: where the size is already right the file
        // has an item but no decision line. The size is compared separately because the decision
        // text does not show it.
        const auto item = std::find_if(run.items.cbegin(), run.items.cend(),
            [](const SyncFileItemPtr &i) { return i->_file.startsWith(QLatin1String("E/plain.txt")); });
        QVERIFY(item != run.items.cend());
        QCOMPARE((*item)->_size, size);
    }
};

// Runs the tests under a QCoreApplication, so no display is needed. The moc include below is
// required because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestReconcileVfs)
#include "testreconcilevfs.moc"
