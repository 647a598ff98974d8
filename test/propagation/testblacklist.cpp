// How the error blacklist grows over repeated failures, and its bounds.
// The bounds come from the environment once per process: the ctest entries
// BlacklistTimeMin* and BlacklistTimeMax run boundsFromEnvironment again in
// a child process with the variables set and the expected values given.

#include "fixtures/blacklistrows.h"
#include "fixtures/propagationfixture.h"
#include "propagation/blacklist.h"

#include <QtTest>

using namespace FHC;
using namespace PropagationTest;

namespace {

// Fails `item` once more, as a run does after discovery let it through with its row.
void failAgain(FakeJobPropagator *propagator, const SyncFileItemPtr &prototype, bool letThrough)
{
    // Each failure gets its own copy, so nothing the job writes to its item carries over into the
    // prototype, which the loops below use again for the next round.
    auto item = SyncFileItemPtr::create(*prototype);
    item->_hasBlacklistEntry = letThrough;
    propagator->createJob(item)->done(prototype->_status, QStringLiteral("server says no"));
}

} // namespace

// Each test function starts with a fixture of its own, so the first failure in it is expected to
// give retry count 1. Apart from rowFields, which calls blacklistUpdate directly, the failures go
// through a job's done(), and the row is then read back from the journal.
class TestBlacklist : public QObject
{
    Q_OBJECT

private slots:
    // One list entry per failure in a row, in seconds. The wait is multiplied by five until a cap
    // cuts it: 78125 * 5 = 390625 becomes 86400, and for 403 the step from 3125 to 15625 becomes
    // 3600. The repeated last value shows that the wait stays at the cap. The numbers hold for the
    // default bounds of 25 and 86400.
    void growth_data()
    {
        QTest::addColumn<int>("httpCode");
        QTest::addColumn<QList<qint64>>("durations");
        QTest::newRow("server error grows fivefold up to a day")
            << 500 << QList<qint64> { 25, 125, 625, 3125, 15625, 78125, 86400, 86400 };
        QTest::newRow("firewall stops at an hour") << 403 << QList<qint64> { 25, 125, 625, 3125, 3600, 3600 };
        QTest::newRow("too large: a day at once") << 413 << QList<qint64> { 86400, 86400 };
        QTest::newRow("unsupported media type: a day at once") << 415 << QList<qint64> { 86400, 86400 };
    }

    void growth()
    {
        QFETCH(int, httpCode);
        QFETCH(QList<qint64>, durations);
        PropagationFixture fixture;
        auto *propagator = fixture.makePropagator();
        const auto prototype = makeItem(QStringLiteral("a/b NEW up"));
        prototype->_status = SyncFileItem::NormalError;
        prototype->_httpErrorCode = quint16(httpCode);
        // The row is read after every failure, so a wrong step shows at its own index and not only
        // in the final value.
        for (int i = 0; i < durations.size(); ++i) {
            // No row exists before the first failure, so only the later rounds claim that
            // discovery found one.
            failAgain(propagator, prototype, i > 0);
            const auto row = fixture.journal->errorBlacklistEntry(prototype->_file);
            QCOMPARE(row._retryCount, i + 1);
            QCOMPARE(row._ignoreDuration, durations[i]);
            QCOMPARE(row._errorString, QStringLiteral("server says no"));
        }
    }

    // A full server is no fuller when an item is tried again early (its
    // folder's content changed, or it went with other refused uploads): its
    // wait grows only once it was waited out.
    void refusedForSpaceGrowsOnlyAfterItsWait_data()
    {
        // Both cases fail eight times and differ only in whether the stored wait has passed.
        // Without that the wait stays at 25; with it the growth is the same as for a 500.
        QTest::addColumn<bool>("waitedOut");
        QTest::addColumn<QList<qint64>>("durations");
        QTest::newRow("tried again while waiting") << false << QList<qint64> { 25, 25, 25, 25, 25, 25, 25, 25 };
        QTest::newRow("tried again once the wait is over") << true << QList<qint64> { 25, 125, 625, 3125, 15625, 78125, 86400, 86400 };
    }
    void refusedForSpaceGrowsOnlyAfterItsWait()
    {
        QFETCH(bool, waitedOut);
        QFETCH(QList<qint64>, durations);
        PropagationFixture fixture;
        auto *propagator = fixture.makePropagator();
        const auto prototype = makeItem(QStringLiteral("Reports/summary.odt NEW up"));
        prototype->_status = SyncFileItem::NormalError;
        prototype->_httpErrorCode = 507;
        for (int i = 0; i < durations.size(); ++i) {
            // Ages the row instead of sleeping: a last try at 1000 with a wait of 25 moves to 975,
            // so the wait ends at 1000, which is no longer ahead. The first round has no row to
            // age.
            if (waitedOut && i > 0) {
                auto row = fixture.journal->errorBlacklistEntry(prototype->_file);
                row._lastTryTime -= row._ignoreDuration;
                fixture.journal->setErrorBlacklistEntry(row);
            }
            failAgain(propagator, prototype, i > 0);
            const auto row = fixture.journal->errorBlacklistEntry(prototype->_file);
            // The count rises with every failure, even where the wait stays the same, so neither
            // can be derived from the other.
            QCOMPARE(row._retryCount, i + 1);
            QCOMPARE(row._ignoreDuration, durations[i]);
            QCOMPARE(row._errorCategory, SyncJournalErrorBlacklistRecord::InsufficientRemoteStorage);
        }
    }

    void rowFields()
    {
        PropagationFixture fixture;
        const auto item = makeItem(QStringLiteral("a/b RENAME up -> a/c"));
        item->_status = SyncFileItem::NormalError;
        item->_httpErrorCode = 500;
        item->_errorString = QStringLiteral("nope");
        item->_modtime = 1234;
        item->_etag = "etag1";
        item->_requestId = "req-1";
        // Taken before the update and compared inclusively on both sides, because the clock counts
        // whole seconds and the update usually falls within the same one.
        const qint64 before = QDateTime::currentSecsSinceEpoch();
        blacklistUpdate(fixture.journal.get(), *item);
        // A failed rename is filed under its source path; the target is only a field of the row.
        const auto row = fixture.journal->errorBlacklistEntry(QStringLiteral("a/b"));
        QVERIFY(row.isValid());
        QCOMPARE(row._errorString, QStringLiteral("nope"));
        QCOMPARE(row._lastTryModtime, qint64(1234));
        QCOMPARE(row._lastTryEtag, QByteArray("etag1"));
        QCOMPARE(row._renameTarget, QStringLiteral("a/c"));
        QCOMPARE(row._requestId, QByteArray("req-1"));
        QVERIFY(row._lastTryTime >= before && row._lastTryTime <= QDateTime::currentSecsSinceEpoch());
        QCOMPARE(row._errorCategory, SyncJournalErrorBlacklistRecord::Ordinary);
    }

    void boundsFromEnvironment()
    {
        // Without the variables the test checks the defaults, so it also passes in a plain run of
        // the whole class.
        const qint64 minimum = qEnvironmentVariable("QUAYSTONE_EXPECT_BLACKLIST_MIN", QStringLiteral("25")).toLongLong();
        const qint64 maximum = qEnvironmentVariable("QUAYSTONE_EXPECT_BLACKLIST_MAX", QStringLiteral("86400")).toLongLong();
        QCOMPARE(blacklistMinimumIgnoreDuration(), minimum);
        QCOMPARE(blacklistMaximumIgnoreDuration(), maximum);

        PropagationFixture fixture;
        auto *propagator = fixture.makePropagator();
        const auto prototype = makeItem(QStringLiteral("f NEW"));
        prototype->_status = SyncFileItem::NormalError;
        prototype->_httpErrorCode = 500;
        failAgain(propagator, prototype, false);
        QCOMPARE(fixture.journal->errorBlacklistEntry(QStringLiteral("f"))._ignoreDuration, minimum);
        failAgain(propagator, prototype, true);
        // The second wait is five times the first unless the maximum is lower: 25 gives 125 with
        // the default maximum, but would give 100 with a maximum of 100.
        QCOMPARE(fixture.journal->errorBlacklistEntry(QStringLiteral("f"))._ignoreDuration, std::min(minimum * 5, maximum));
    }
};

QTEST_GUILESS_MAIN(TestBlacklist)
#include "testblacklist.moc"
