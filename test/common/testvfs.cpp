/*
 * Checks the mode names, the fixed answers of VfsOff and the pin and availability logic that
 * placeholder modes share through the journal. ProbeVfs opens the protected helpers, and
 * JournalFixture starts it on a fresh on-disk journal with a known tree. Pin tests write through
 * the helpers and then read back either the raw rows or the effective state, which is looked up
 * through the parents. Availability tests combine those pins with the item types stored in the
 * journal. The last test uses a journal that cannot be opened to see that errors are passed on.
 */
#include "common/journal/syncjournaldb.h"
#include "common/journal/syncjournalfilerecord.h"
#include "common/vfs/vfs.h"
#include "common/vfs/vfsoff.h"

#include <QtTest>

using namespace FHC;

using Pins = QVector<QPair<QString, PinState>>;
// Lets QtTest keep a list of pins in a QVariant, which addColumn() and QFETCH need for the
// data-driven tests.
Q_DECLARE_METATYPE(Pins)

namespace {

// Reaches the protected parts that modes build on.
class ProbeVfs : public VfsOff
{
    Q_OBJECT

public:
    using VfsOff::VfsOff;

    int startCalls = 0;
    VfsSetupParams startedWith;

    // Shows what the base class kept, so a test can compare it with what startImpl() received.
    const VfsSetupParams &stored() const { return _setupParams; }

    bool setPinInDb(const QString &path, PinState state) { return setPinStateInDb(path, state); }
    Optional<PinState> pinInDb(const QString &path) { return pinStateInDb(path); }
    AvailabilityResult availabilityOfDb(const QString &path) { return availabilityInDb(path); }

protected:
    // Records the call and does nothing else, so start() can be tested with parameters that name
    // no journal.
    void startImpl(const VfsSetupParams &params) override
    {
        ++startCalls;
        startedWith = params;
    }
};

// A started mode over a real journal holding a few placeholders and files.
struct JournalFixture
{
    // Member order matters: the journal needs the directory's path when it is built, and
    // destruction runs backwards, so the mode goes first, then the journal, and the directory is
    // removed last.
    QTemporaryDir dir;
    SyncJournalDb journal { dir.filePath(QStringLiteral(".sync_test.db")) };
    ProbeVfs vfs;

    JournalFixture()
    {
        // Each top folder stands for one case. A file waiting for download still counts as
        // dehydrated, and one waiting for dehydration still counts as hydrated. "local-sibling"
        // would turn "local" into a mixed folder if children were matched by bare prefix. The
        // non-ASCII file has no record for its parent folder.
        const QVector<QPair<QByteArray, ItemType>> rows = {
            { "online", ItemTypeDirectory },
            { "online/p1", ItemTypeVirtualFile },
            { "online/p2", ItemTypeVirtualFileDownload },
            { "mixed", ItemTypeDirectory },
            { "mixed/p", ItemTypeVirtualFile },
            { "mixed/f", ItemTypeFile },
            { "local", ItemTypeDirectory },
            { "local/f", ItemTypeFile },
            { "local/going", ItemTypeVirtualFileDehydration },
            { "dirs", ItemTypeDirectory },
            { "dirs/sub", ItemTypeDirectory },
            { "local-sibling", ItemTypeVirtualFile },
            { QStringLiteral("\u00e4rger/\u00fc").toUtf8(), ItemTypeVirtualFile },
        };
        quint64 inode = 1;
        for (const auto &row : rows) {
            SyncJournalFileRecord record;
            record._path = row.first;
            record._type = row.second;
            record._inode = inode++;
            record._etag = "etag";
            // The inode was already incremented above, so the first record has inode 1 and file id
            // "2". Both stay unique across the rows.
            record._fileId = QByteArray::number(inode);
            const auto stored = journal.setFileRecord(record);
            FHC_ENFORCE(stored.isValid());
        }
        VfsSetupParams params;
        params.localFolderPath = dir.path() + QLatin1Char('/');
        // The mode is given the address of a member, so it depends on the journal outliving it,
        // which the member order ensures.
        params.journal = &journal;
        vfs.start(params);
    }

    // Reads the pin stored for exactly this path, with no lookup through the parents. A path whose
    // own pin was wiped answers Inherited.
    Optional<PinState> raw(const QString &path) { return journal.internalPinStates().rawForPath(path.toUtf8()); }
};

} // namespace

class TestVfs : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The journal's own chatter hides what these tests are about.
        QLoggingCategory::setFilterRules(QStringLiteral("tidewell.sync.database.info=false"));
    }

    void modeToString_data()
    {
        QTest::addColumn<Vfs::Mode>("mode");
        QTest::addColumn<QString>("text");
        QTest::newRow("off") << Vfs::Off << "off";
        QTest::newRow("suffix") << Vfs::WithSuffix << "suffix";
        QTest::newRow("cfapi") << Vfs::WindowsCfApi << "wincfapi";
        QTest::newRow("xattr") << Vfs::XAttr << "xattr";
    }

    void modeToString()
    {
        QFETCH(Vfs::Mode, mode);
        QFETCH(QString, text);
        QCOMPARE(Vfs::modeToString(mode), text);
    }

    void modeFromString_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("known");
        // Held as an int so that rows for rejected text can carry a 0, which the test does not
        // look at.
        QTest::addColumn<int>("mode");
        QTest::newRow("off") << "off" << true << int(Vfs::Off);
        QTest::newRow("suffix") << "suffix" << true << int(Vfs::WithSuffix);
        QTest::newRow("wincfapi") << "wincfapi" << true << int(Vfs::WindowsCfApi);
        // Printed, but never accepted back from a configuration.
        QTest::newRow("xattr") << "xattr" << false << 0;
        QTest::newRow("plug-in name, not mode text") << "cfapi" << false << 0;
        QTest::newRow("case differs") << "Suffix" << false << 0;
        QTest::newRow("surrounding blank") << "suffix " << false << 0;
        QTest::newRow("empty") << "" << false << 0;
    }

    void modeFromString()
    {
        QFETCH(QString, text);
        QFETCH(bool, known);
        QFETCH(int, mode);
        const auto parsed = Vfs::modeFromString(text);
        QCOMPARE(parsed.isValid(), known);
        // A rejected text gives an empty result, which must not be dereferenced.
        if (known)
            QCOMPARE(int(*parsed), mode);
    }

    void offAnswersAsIfAllWereLocal()
    {
        // This object is never started, so each of these answers has to come without a journal or
        // a folder.
        VfsOff vfs;
        QCOMPARE(vfs.mode(), Vfs::Off);
        QVERIFY(vfs.fileSuffix().isEmpty());
        QVERIFY(!vfs.socketApiPinStateActionsShown());
        QVERIFY(!vfs.isHydrating());
        QVERIFY(vfs.updateMetadata(QStringLiteral("/f/a"), 1, 2, "id"));
        QVERIFY(!vfs.isDehydratedPlaceholder(QStringLiteral("/f/a")));
        QVERIFY(!vfs.statTypeVirtualFile(nullptr, nullptr));

        // Setting a pin reports success but has no effect: the item still reads as AlwaysLocal
        // afterwards.
        QVERIFY(vfs.setPinState(QStringLiteral("a"), PinState::OnlineOnly));
        const auto pin = vfs.pinState(QStringLiteral("a"));
        QVERIFY(pin);
        QCOMPARE(*pin, PinState::AlwaysLocal);
        const auto availability = vfs.availability(QStringLiteral("a"));
        QVERIFY(availability);
        QCOMPARE(*availability, VfsItemAvailability::AlwaysLocal);
    }

    void offHasItsOwnMetaObject()
    {
        VfsOff vfs;
        // className() would name the base class if VfsOff lacked its own Q_OBJECT.
        QCOMPARE(vfs.metaObject()->className(), "FHC::VfsOff");
        // indexOfSlot() compares normalized signature text and gives -1 for no match, so the
        // argument type has to be known under its namespace-qualified name.
        QVERIFY(vfs.metaObject()->indexOfSlot("fileStatusChanged(QString,FHC::SyncFileStatus)") >= 0);
    }

    void startKeepsParameters()
    {
        ProbeVfs vfs;
        QVERIFY(vfs.stored().localFolderPath.isEmpty());
        QCOMPARE(vfs.stored().journal, nullptr);
        QVERIFY(!vfs.stored().severalAccounts);

        VfsSetupParams params;
        params.localFolderPath = QStringLiteral("/home/u/Files/");
        params.displayName = QStringLiteral("Files");
        params.folderAlias = QStringLiteral("1");
        params.remoteFolderPath = QStringLiteral("/Files/");
        params.providerName = QStringLiteral("Quaystone");
        params.providerVersion = QStringLiteral("3.4.2git");
        params.severalAccounts = true;
        vfs.start(params);

        QCOMPARE(vfs.startCalls, 1);
        QCOMPARE(vfs.startedWith.localFolderPath, params.localFolderPath);
        QCOMPARE(vfs.stored().localFolderPath, params.localFolderPath);
        QCOMPARE(vfs.stored().remoteFolderPath, params.remoteFolderPath);
        QCOMPARE(vfs.stored().folderAlias, params.folderAlias);
        QVERIFY(vfs.stored().severalAccounts);
    }

    void setPinOverridesSubtree()
    {
        JournalFixture f;
        QVERIFY(f.vfs.setPinInDb(QStringLiteral("a/b"), PinState::OnlineOnly));
        QVERIFY(f.vfs.setPinInDb(QStringLiteral("a/b/c"), PinState::Unspecified));
        QVERIFY(f.vfs.setPinInDb(QStringLiteral("ab"), PinState::OnlineOnly));

        // Pinning "a" wipes the pins on "a/b" and "a/b/c", which then read as Inherited when raw
        // and as AlwaysLocal when resolved.
        QVERIFY(f.vfs.setPinInDb(QStringLiteral("a"), PinState::AlwaysLocal));
        QCOMPARE(*f.raw(QStringLiteral("a")), PinState::AlwaysLocal);
        QCOMPARE(*f.raw(QStringLiteral("a/b")), PinState::Inherited);
        QCOMPARE(*f.raw(QStringLiteral("a/b/c")), PinState::Inherited);
        QCOMPARE(*f.vfs.pinInDb(QStringLiteral("a/b/c")), PinState::AlwaysLocal);
        // Shares a prefix, but is no child.
        QCOMPARE(*f.raw(QStringLiteral("ab")), PinState::OnlineOnly);
    }

    void inheritedLeavesNoRow()
    {
        JournalFixture f;
        QVERIFY(f.vfs.setPinInDb(QString(), PinState::OnlineOnly));
        QVERIFY(f.vfs.setPinInDb(QStringLiteral("a"), PinState::AlwaysLocal));
        QVERIFY(f.vfs.setPinInDb(QStringLiteral("a/b"), PinState::Unspecified));

        // Inherited is not stored as a value. It removes the row of "a" and those below it, so of
        // three rows only the root's is left, and "a/b" now resolves past "a" to the root's
        // OnlineOnly.
        QVERIFY(f.vfs.setPinInDb(QStringLiteral("a"), PinState::Inherited));
        const auto rows = f.journal.internalPinStates().rawList();
        QVERIFY(rows);
        QCOMPARE(rows->size(), 1);
        QCOMPARE(rows->first().first, QByteArray());
        QCOMPARE(*f.vfs.pinInDb(QStringLiteral("a/b")), PinState::OnlineOnly);
    }

    void pinOnRootReplacesEveryPin()
    {
        JournalFixture f;
        QVERIFY(f.vfs.setPinInDb(QStringLiteral("a"), PinState::OnlineOnly));
        QVERIFY(f.vfs.setPinInDb(QStringLiteral("b/c"), PinState::Unspecified));

        // The empty path is the root and everything lies below it, so this one call replaces both
        // earlier pins with a single row.
        QVERIFY(f.vfs.setPinInDb(QString(), PinState::AlwaysLocal));
        const auto rows = f.journal.internalPinStates().rawList();
        QVERIFY(rows);
        QCOMPARE(rows->size(), 1);
        QCOMPARE(rows->first().first, QByteArray());
        QCOMPARE(rows->first().second, PinState::AlwaysLocal);
    }

    void effectivePin_data()
    {
        QTest::addColumn<Pins>("pins");
        QTest::addColumn<QString>("path");
        QTest::addColumn<PinState>("expected");

        // With no pin on the path or any parent, the lookup ends at AlwaysLocal.
        QTest::newRow("nothing pinned") << Pins {} << "x/y" << PinState::AlwaysLocal;
        QTest::newRow("root pin") << Pins { { "", PinState::OnlineOnly } } << "x/y" << PinState::OnlineOnly;
        QTest::newRow("nearest wins") << Pins { { "", PinState::OnlineOnly }, { "x", PinState::AlwaysLocal } } << "x/y" << PinState::AlwaysLocal;
        // Unspecified is a state of its own and ends the lookup, whereas Inherited would pass on
        // to the parent.
        QTest::newRow("own pin") << Pins { { "x", PinState::AlwaysLocal }, { "x/y", PinState::Unspecified } } << "x/y" << PinState::Unspecified;
        QTest::newRow("prefix is no ancestor") << Pins { { "x", PinState::OnlineOnly } } << "xy" << PinState::AlwaysLocal;
        QTest::newRow("non-ASCII") << Pins { { QStringLiteral("\u00e4rger"), PinState::OnlineOnly } } << QStringLiteral("\u00e4rger/\u00fc") << PinState::OnlineOnly;
    }

    void effectivePin()
    {
        QFETCH(Pins, pins);
        QFETCH(QString, path);
        QFETCH(PinState, expected);
        JournalFixture f;
        // Pins are applied in the order listed, and setting one wipes those below it. Rows must
        // therefore name a parent before its children, or the child's pin is lost.
        for (const auto &pin : pins)
            QVERIFY(f.vfs.setPinInDb(pin.first, pin.second));
        const auto state = f.vfs.pinInDb(path);
        QVERIFY(state);
        QCOMPARE(*state, expected);
    }

    void availability_data()
    {
        QTest::addColumn<Pins>("pins");
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("expected"); // a VfsItemAvailability, or -1 for NoSuchItem

        // OnlineOnly needs two things: everything below is a placeholder, and the pin is
        // OnlineOnly throughout.
        QTest::newRow("placeholders pinned online") << Pins { { "online", PinState::OnlineOnly } } << "online" << int(VfsItemAvailability::OnlineOnly);
        QTest::newRow("placeholders unpinned") << Pins {} << "online" << int(VfsItemAvailability::AllDehydrated);
        // The content is still all placeholders, but "online/p1" is pinned differently, so the
        // answer falls back from OnlineOnly to what the content alone shows.
        QTest::newRow("placeholders, a pin below differs") << Pins { { "online", PinState::OnlineOnly }, { "online/p1", PinState::AlwaysLocal } } << "online" << int(VfsItemAvailability::AllDehydrated);
        QTest::newRow("single placeholder") << Pins { { "online", PinState::OnlineOnly } } << "online/p1" << int(VfsItemAvailability::OnlineOnly);
        // Once hydrated and dehydrated files occur together the pin no longer matters, as this row
        // and the next show with opposite pins.
        QTest::newRow("mixed, pinned online") << Pins { { "mixed", PinState::OnlineOnly } } << "mixed" << int(VfsItemAvailability::Mixed);
        QTest::newRow("mixed, pinned local") << Pins { { "mixed", PinState::AlwaysLocal } } << "mixed" << int(VfsItemAvailability::Mixed);
        // Nothing pinned means the folder's default, always local.
        QTest::newRow("files unpinned") << Pins {} << "local" << int(VfsItemAvailability::AlwaysLocal);
        QTest::newRow("files unspecified") << Pins { { "local", PinState::Unspecified } } << "local" << int(VfsItemAvailability::AllHydrated);
        // "local" itself defaults to AlwaysLocal, but the differing pin on "local/f" leaves only
        // the statement that all files are hydrated.
        QTest::newRow("files, a pin below differs") << Pins { { "local/f", PinState::OnlineOnly } } << "local" << int(VfsItemAvailability::AllHydrated);
        QTest::newRow("root") << Pins {} << "" << int(VfsItemAvailability::Mixed);
        // The folder has no record of its own; the placeholder below it is enough to give an
        // answer.
        QTest::newRow("non-ASCII") << Pins { { QStringLiteral("\u00e4rger"), PinState::OnlineOnly } } << QStringLiteral("\u00e4rger") << int(VfsItemAvailability::OnlineOnly);
        // Directories do not count as hydrated or dehydrated, so a tree without files has no
        // availability to report.
        QTest::newRow("only directories") << Pins {} << "dirs" << -1;
        QTest::newRow("unknown path") << Pins {} << "nowhere" << -1;
        // "onl" begins the name "online" but is no path in the journal, so matching has to respect
        // the slash.
        QTest::newRow("prefix of a file") << Pins {} << "onl" << -1;
    }

    void availability()
    {
        QFETCH(Pins, pins);
        QFETCH(QString, path);
        QFETCH(int, expected);
        JournalFixture f;
        for (const auto &pin : pins)
            QVERIFY(f.vfs.setPinInDb(pin.first, pin.second));
        const auto result = f.vfs.availabilityOfDb(path);
        // error() is meaningful only without a value, and the value only without an error, so the
        // two outcomes are checked apart.
        if (expected < 0) {
            QVERIFY(!result);
            QCOMPARE(result.error(), Vfs::NoSuchItem);
        } else {
            QVERIFY(result);
            QCOMPARE(int(*result), expected);
        }
    }

    // A pin the journal could not store must not be reported as stored.
    void unwritableJournalIsReported()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // A plain file takes the place where the journal's directory would be, so the database
        // cannot be created whatever the user's permissions.
        QFile blocker(dir.filePath(QStringLiteral("file")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        SyncJournalDb journal(dir.filePath(QStringLiteral("file/.sync_test.db")));
        ProbeVfs vfs;
        VfsSetupParams params;
        params.journal = &journal;
        vfs.start(params);

        QVERIFY(!vfs.setPinInDb(QStringLiteral("a"), PinState::OnlineOnly));
        // A failed read must give no value, since falling back to AlwaysLocal would look just like
        // a folder with no pins.
        QVERIFY(!vfs.pinInDb(QStringLiteral("a")));
        const auto availability = vfs.availabilityOfDb(QStringLiteral("a"));
        QVERIFY(!availability);
        // DatabaseError keeps a journal that could not be read apart from a path that has no
        // items, which is NoSuchItem.
        QCOMPARE(availability.error(), Vfs::DatabaseError);
    }
};

QTEST_GUILESS_MAIN(TestVfs)
#include "testvfs.moc"
