/*
 * Checks the text form of the virtual file modes, the answers of the switched-off mode and the
 * hand-over of start parameters. The table-driven tests come in pairs: Qt Test calls the function
 * ending in _data first, then runs the test of the same name once per row, which fetches the
 * columns by name. A small subclass exposes protected state, so that the parameters passed to
 * start() can be compared with the stored ones and with those the hook received. No object is
 * shared between tests, so their order does not matter.
 */
#include "vfs.h"
#include "vfsoff.h"

#include <QtTest>

using namespace FHC;

namespace {

// Reaches the protected parts that modes build on.
class ProbeVfs : public VfsOff
{
    Q_OBJECT

public:
    using VfsOff::VfsOff;

    int startCalls = 0;
    VfsSetupParams startedWith;

    const VfsSetupParams &stored() const { return _setupParams; }

protected:
    // Does not call the base version, so the parameters seen in _setupParams were put there by
    // start() itself and not by this hook.
    void startImpl(const VfsSetupParams &params) override
    {
        ++startCalls;
        startedWith = params;
    }
};

} // namespace

class TestVfs : public QObject
{
    Q_OBJECT

private slots:
    void modeToString_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("text");
        QTest::newRow("off") << int(Vfs::Off) << "off";
        QTest::newRow("suffix") << int(Vfs::WithSuffix) << "suffix";
        QTest::newRow("cfapi") << int(Vfs::WindowsCfApi) << "wincfapi";
        QTest::newRow("xattr") << int(Vfs::XAttr) << "xattr";
        // The cast lets a number through that matches no mode; it must still give a text, the same
        // one as Off.
        QTest::newRow("out of range") << 17 << "off";
    }

    void modeToString()
    {
        QFETCH(int, mode);
        QFETCH(QString, text);
        QCOMPARE(Vfs::modeToString(static_cast<Vfs::Mode>(mode)), text);
    }

    void modeFromString_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("known");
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
        // Without a parsed mode there is nothing to dereference, so the 0 in the rows with known =
        // false is just a filler.
        if (known)
            QCOMPARE(int(*parsed), mode);
    }

    void offAnswersAsIfAllWereLocal()
    {
        VfsOff vfs;
        QCOMPARE(vfs.mode(), Vfs::Off);
        QVERIFY(vfs.fileSuffix().isEmpty());
        QVERIFY(!vfs.socketApiPinStateActionsShown());
        QVERIFY(!vfs.isHydrating());
        QVERIFY(vfs.updateMetadata(QStringLiteral("/f/a"), 1, 2, "id"));
        QVERIFY(!vfs.isDehydratedPlaceholder(QStringLiteral("/f/a")));
        QVERIFY(!vfs.statTypeVirtualFile(nullptr, nullptr));

        // The request is accepted but changes nothing: OnlineOnly goes in, AlwaysLocal comes back.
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
        // Without its own Q_OBJECT the class would report the name of its base here. The slot
        // signature below is in moc's normalized form, since indexOfSlot() compares it as text.
        QCOMPARE(vfs.metaObject()->className(), "FHC::VfsOff");
        QVERIFY(vfs.metaObject()->indexOfSlot("fileStatusChanged(QString,FHC::SyncFileStatus)") >= 0);
        QVERIFY(qobject_cast<Vfs *>(&vfs));
    }

    void startKeepsParameters()
    {
        ProbeVfs vfs;
        // Before start() the parameters hold their defaults, including a null journal pointer
        // rather than an indeterminate one.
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
};

QTEST_GUILESS_MAIN(TestVfs)
#include "testvfs.moc"
