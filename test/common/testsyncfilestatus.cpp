/*
 * Checks the word a file status turns into for the socket API, and that the tag and the shared
 * flag don't disturb each other, even after a trip through QVariant. The table slot feeds
 * socketWord one row at a time; the remaining slots build their own status.
 */
#include "common/syncfilestatus.h"

#include <QVariant>
#include <QtTest>

using FHC::SyncFileStatus;

class TestSyncFileStatus : public QObject
{
    Q_OBJECT

private slots:
    void socketWord_data()
    {
        // The column holds an int, so a row can carry a number like 7 that has no tag; socketWord
        // casts it back.
        QTest::addColumn<int>("tag");
        QTest::addColumn<bool>("shared");
        QTest::addColumn<QString>("word");

        QTest::newRow("none") << int(SyncFileStatus::StatusNone) << false << "NOP";
        // Being shared adds nothing to NOP, whereas OK becomes OK+SWM.
        QTest::newRow("none shared") << int(SyncFileStatus::StatusNone) << true << "NOP";
        QTest::newRow("syncing") << int(SyncFileStatus::StatusSyncing) << false << "SYNC";
        QTest::newRow("warning") << int(SyncFileStatus::StatusWarning) << false << "IGNORE";
        QTest::newRow("up to date") << int(SyncFileStatus::StatusUpToDate) << false << "OK";
        QTest::newRow("up to date shared") << int(SyncFileStatus::StatusUpToDate) << true << "OK+SWM";
        QTest::newRow("error") << int(SyncFileStatus::StatusError) << false << "ERROR";
        QTest::newRow("excluded shared") << int(SyncFileStatus::StatusExcluded) << true << "IGNORE+SWM";
        // A tag without a word gives an empty word, yet the suffix still follows it.
        QTest::newRow("unknown tag shared") << 7 << true << "+SWM";
        QTest::newRow("unknown tag") << 7 << false << "";
    }

    void socketWord()
    {
        QFETCH(int, tag);
        QFETCH(bool, shared);
        QFETCH(QString, word);
        SyncFileStatus status(static_cast<SyncFileStatus::SyncFileStatusTag>(tag));
        status.setShared(shared);
        QCOMPARE(status.toSocketAPIString(), word);
    }

    void setKeepsSharedFlag()
    {
        SyncFileStatus status;
        QCOMPARE(status.tag(), SyncFileStatus::StatusNone);
        QVERIFY(!status.shared());
        status.setShared(true);
        status.set(SyncFileStatus::StatusSyncing);
        QVERIFY(status.shared());
        QCOMPARE(status.tag(), SyncFileStatus::StatusSyncing);
    }

    void travelsInVariant()
    {
        // Asked before fromValue below, which could itself register the type on first use and hide
        // a missing registration.
        QVERIFY(QMetaType::type("FHC::SyncFileStatus") != QMetaType::UnknownType);
        SyncFileStatus status(SyncFileStatus::StatusError);
        status.setShared(true);
        const auto back = QVariant::fromValue(status).value<SyncFileStatus>();
        QCOMPARE(back.toSocketAPIString(), QStringLiteral("ERROR+SWM"));
    }
};

QTEST_GUILESS_MAIN(TestSyncFileStatus)
#include "testsyncfilestatus.moc"
