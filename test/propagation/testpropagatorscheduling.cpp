// The pump: how many jobs may have network work in flight, which jobs wait
// for others, and how a run ends (normally, by abort, by a hung abort).

#include "fixtures/propagationfixture.h"

#include <QtTest>

using namespace FHC;
using namespace PropagationTest;

namespace {

// A held job stays in recorder.held until a test calls release(), so the number in flight stands
// still while it is checked. The network flag is what brings a job into the active list that the
// limits count, and quick decides whether jobs may go beyond the transfer limit.
FakeItemJob::Behaviour heldNetwork(bool quick = false)
{
    FakeItemJob::Behaviour behaviour;
    behaviour.hold = true;
    behaviour.network = true;
    behaviour.quick = quick;
    return behaviour;
}

// A count of 3 gives "f0 NEW", "f1 NEW", "f2 NEW". Up to ten lines the names are also in string
// order; an eleventh, f10, would sort before f2.
QStringList fileLines(int count)
{
    QStringList lines;
    for (int i = 0; i < count; ++i)
        lines.append(QStringLiteral("f%1 NEW").arg(i));
    return lines;
}

// More passes than there are items: whatever the pump may start has started.
void pumpUntilIdle(FakeJobPropagator *propagator, int passes)
{
    // Calls pump() directly and processes no events, so a release() that was queued is not
    // delivered during these passes.
    for (int i = 0; i < passes; ++i)
        propagator->pump();
}

} // namespace

// Each test has its own fixture, sets options before makePropagator() and behaviours before
// start(), and then reads the recorder: started gives the order of the starts, held the jobs that
// still wait for release(). Tests that call pump() by hand control each step; the others leave the
// work to the event loop.
class TestPropagatorScheduling : public QObject
{
    Q_OBJECT

private slots:
    // In the rows without a bandwidth limit the transfer limit is half of parallel, rounded up,
    // and the hard limit is parallel itself, both at least 1: 6 gives 3 and 6, 3 gives 2 and 3, 0
    // gives 1 and 1. Jobs that are not quick stop at the transfer limit.
    void limits_data()
    {
        QTest::addColumn<int>("parallel");
        QTest::addColumn<int>("uploadLimit");
        QTest::addColumn<int>("downloadLimit");
        QTest::addColumn<bool>("quick");
        QTest::addColumn<int>("transferLimit");
        QTest::addColumn<int>("hardLimit");
        QTest::addColumn<int>("expectedInFlight");

        QTest::newRow("default") << 6 << 0 << 0 << false << 3 << 6 << 3;
        QTest::newRow("default, quick jobs") << 6 << 0 << 0 << true << 3 << 6 << 6;
        QTest::newRow("three") << 3 << 0 << 0 << false << 2 << 3 << 2;
        QTest::newRow("three, quick jobs") << 3 << 0 << 0 << true << 2 << 3 << 3;
        QTest::newRow("one") << 1 << 0 << 0 << false << 1 << 1 << 1;
        QTest::newRow("one, quick jobs") << 1 << 0 << 0 << true << 1 << 1 << 1;
        QTest::newRow("zero") << 0 << 0 << 0 << false << 1 << 1 << 1;
        QTest::newRow("zero, quick jobs") << 0 << 0 << 0 << true << 1 << 1 << 1;
        // From here on a bandwidth limit, in either direction and fixed or relative, brings the
        // transfer limit down to 1, while the hard limit stays at 6.
        QTest::newRow("upload limit") << 6 << 100000 << 0 << false << 1 << 6 << 1;
        // The quick rows fit min(2 * transfer limit, hard limit): min(6, 6) = 6, min(4, 3) = 3,
        // min(2, 1) = 1, and here min(2, 6) = 2.
        QTest::newRow("upload limit, quick jobs: one extra, never a third") << 6 << 100000 << 0 << true << 1 << 6 << 2;
        QTest::newRow("relative download limit") << 6 << 0 << -50 << false << 1 << 6 << 1;
        QTest::newRow("relative download limit, quick jobs") << 6 << 0 << -50 << true << 1 << 6 << 2;
    }

    void limits()
    {
        QFETCH(int, parallel);
        QFETCH(int, uploadLimit);
        QFETCH(int, downloadLimit);
        QFETCH(bool, quick);
        QFETCH(int, transferLimit);
        QFETCH(int, hardLimit);
        QFETCH(int, expectedInFlight);

        PropagationFixture fixture;
        fixture.options._parallelNetworkJobs = parallel;
        auto *propagator = fixture.makePropagator();
        propagator->_uploadLimit = uploadLimit;
        propagator->_downloadLimit = downloadLimit;
        propagator->defaultBehaviour = heldNetwork(quick);
        // Checked before start(), so that a wrong limit shows as such and not only as a wrong
        // number of jobs in flight.
        QCOMPARE(propagator->maximumActiveTransferJob(), transferLimit);
        QCOMPARE(propagator->hardMaximumActiveJob(), hardLimit);

        // More than the highest expected number in flight, 6, so in the first rounds the limits
        // decide and not the supply of items.
        const int count = 10;
        SyncFileItemVector items = makeItems(fileLines(count));
        propagator->start(std::move(items));
        int released = 0;
        // With 3 expected in flight, the rounds for released 0 to 7 must each see 3 held jobs,
        // then 2 at released 8 and 1 at released 9.
        while (released < count) {
            pumpUntilIdle(propagator, count + 2);
            const int inFlight = propagator->recorder.held.size();
            // At the barrier: as many as the limits allow (fewer only when the items run out).
            QCOMPARE(inFlight, std::min(expectedInFlight, count - released));
            // A released job that stayed in the active list would make it longer than the
            // recorder's list here, and would go on using up a slot.
            QCOMPARE(propagator->_activeJobList.size(), inFlight);
            // One release opens one slot, so the next round shows whether exactly one waiting job
            // fills it.
            propagator->recorder.held.first()->release();
            ++released;
        }
        // The rounds look only between pumps; the recorder's peak also covers moments within a
        // pass.
        QCOMPARE(propagator->recorder.maxInFlight, expectedInFlight);
        QTRY_COMPARE(fixture.finished->count(), 1);
        QCOMPARE(fixture.finished->first().first().toBool(), true);
        QCOMPARE(propagator->recorder.started.size(), count);
    }

    // Local jobs never enter the active list, yet the limits gate their start too.
    void limitsGateJobsWithoutNetworkWork()
    {
        PropagationFixture fixture;
        // One job in flight is then the whole allowance, so "a" alone uses it up.
        fixture.options._parallelNetworkJobs = 1;
        auto *propagator = fixture.makePropagator();
        propagator->defaultBehaviour.hold = true;
        // An entry in behaviours, keyed by path, takes the place of defaultBehaviour: "a" has
        // network work, "b" and "c" are held but local.
        propagator->behaviours.insert(QStringLiteral("a"), heldNetwork());
        propagator->start(makeItems({ "a NEW", "b NEW", "c NEW" }));
        pumpUntilIdle(propagator, 5);
        QCOMPARE(propagator->recorder.started, QStringList { "a" });
        propagator->recorder.held.first()->release();
        pumpUntilIdle(propagator, 5);
        // Without network work in flight nothing holds the local jobs back.
        QCOMPARE(propagator->recorder.started, (QStringList { "a", "b", "c" }));
    }

    // A job with waitForFinished runs beside siblings that started earlier but keeps back those
    // after it until it has finished itself. Here "c" and "d" wait for "b", whatever happens to
    // "a".
    void waitForFinishedBlocksLaterSiblings()
    {
        PropagationFixture fixture;
        auto *propagator = fixture.makePropagator();
        propagator->defaultBehaviour.hold = true;
        FakeItemJob::Behaviour alone;
        alone.hold = true;
        alone.waitForFinished = true;
        propagator->behaviours.insert(QStringLiteral("b"), alone);
        propagator->start(makeItems({ "a NEW", "b NEW", "c NEW", "d NEW" }));
        pumpUntilIdle(propagator, 6);
        QCOMPARE(propagator->recorder.started, (QStringList { "a", "b" }));

        // The earlier sibling finishing does not free the later ones.
        auto held = propagator->recorder.held;
        // The list was copied while both jobs were held. Since release() takes a job out of
        // recorder.held, index 1 of the live list would no longer mean "b" after this line.
        held[0]->release();
        pumpUntilIdle(propagator, 6);
        QCOMPARE(propagator->recorder.started, (QStringList { "a", "b" }));

        held[1]->release();
        pumpUntilIdle(propagator, 6);
        QCOMPARE(propagator->recorder.started, (QStringList { "a", "b", "c", "d" }));
        // A direct release() would change recorder.held while the loop walks over it; queued calls
        // run later, from the event loop of the QTRY_COMPARE below.
        for (auto *job : propagator->recorder.held)
            QMetaObject::invokeMethod(job, &FakeItemJob::release, Qt::QueuedConnection);
        QTRY_COMPARE(fixture.finished->count(), 1);
        QCOMPARE(fixture.finished->first().first().toBool(), true);
    }

    // A running directory before the blocking job is still asked for work.
    void waitForFinishedStillServesEarlierDirectories()
    {
        PropagationFixture fixture;
        auto *propagator = fixture.makePropagator();
        propagator->defaultBehaviour.hold = true;
        FakeItemJob::Behaviour alone;
        alone.hold = true;
        alone.waitForFinished = true;
        propagator->behaviours.insert(QStringLiteral("z"), alone);
        FakeItemJob::Behaviour quickDone;
        // Without hold, the directory's own job does not keep its children waiting.
        propagator->behaviours.insert(QStringLiteral("d"), quickDone);
        // Directories start before files in a composite: d, then its child, then z.
        propagator->start(makeItems({ "d/ NEW", "d/a NEW", "d/b NEW", "z NEW", "zz NEW" }));
        pumpUntilIdle(propagator, 8);
        // "z" starts although "d/a" and "d/b" are still held, and "zz" is absent because it comes
        // after "z".
        QCOMPARE(propagator->recorder.started, (QStringList { "d", "d/a", "d/b", "z" }));
        for (auto *job : propagator->recorder.held)
            QMetaObject::invokeMethod(job, &FakeItemJob::release, Qt::QueuedConnection);
        // There is no pump() from here on: the queued releases alone must lead to the start of
        // "zz".
        QTRY_COMPARE(propagator->recorder.started.size(), 5);
        // Taking first() anew in each round copes with a list that shrinks with each release.
        while (!propagator->recorder.held.isEmpty())
            propagator->recorder.held.first()->release();
        QTRY_COMPARE(fixture.finished->count(), 1);
    }

    // A run without items still succeeds and reports. The extra passes and the event processing
    // give a second finished signal the chance to show up.
    void emptyRunFinishesOnce()
    {
        PropagationFixture fixture;
        auto *propagator = fixture.makePropagator();
        QVERIFY(fixture.run({}));
        pumpUntilIdle(propagator, 3);
        QCoreApplication::processEvents();
        QCOMPARE(fixture.finished->count(), 1);
    }

    // With no tree started there is nothing to wait for, so finished(false) arrives within the
    // call to abort(), before any event is processed.
    void abortBeforeStart()
    {
        PropagationFixture fixture;
        auto *propagator = fixture.makePropagator();
        propagator->abort();
        QCOMPARE(fixture.finished->count(), 1);
        QCOMPARE(fixture.finished->first().first().toBool(), false);
        propagator->abort();
        QCoreApplication::processEvents();
        QCOMPARE(fixture.finished->count(), 1);
    }

    void abort_data()
    {
        QTest::addColumn<bool>("hang");
        QTest::newRow("abort completes") << false;
        QTest::newRow("abort hangs: the time-out ends it") << true;
    }

    // The call itself only marks the abort; the event loop then aborts the tree asynchronously,
    // and the time-out stops it synchronously. With two jobs running, both counters must reach 2
    // and stay there.
    void abort()
    {
        QFETCH(bool, hang);
        PropagationFixture fixture;
        auto *propagator = fixture.makePropagator();
        // A completing abort must not race its time-out: that one is fired by hand below.
        propagator->setAbortTimeout(hang ? std::chrono::milliseconds(20) : std::chrono::milliseconds(std::chrono::hours(1)));
        FakeItemJob::Behaviour behaviour = heldNetwork();
        behaviour.hangOnAbort = hang;
        propagator->defaultBehaviour = behaviour;
        propagator->start(makeItems({ "a NEW", "b NEW" }));
        QTRY_COMPARE(propagator->recorder.started.size(), 2);

        // No count can be -1, so the comparison below also fails if the handler has not run.
        int synchronousAbortsAtFinish = -1;
        // The counter is read at the moment of the signal, because later steps may raise it before
        // the test looks.
        connect(propagator, &FarhavenPropagator::finished, this,
            [&] { synchronousAbortsAtFinish = propagator->recorder.synchronousAborts; });
        propagator->abort();
        QVERIFY(propagator->_abortStarted);
        QCOMPARE(fixture.finished->count(), 0); // the tree is aborted from the event loop, never inside abort()
        QTRY_COMPARE(fixture.finished->count(), 1);
        QCOMPARE(fixture.finished->first().first().toBool(), false);
        QCOMPARE(propagator->recorder.asynchronousAborts, 2);
        // A hung job keeps the root from reporting its abort: only the time-out ends the run.
        QCOMPARE(synchronousAbortsAtFinish, hang ? 2 : 0);

        // The time-out stops the tree synchronously, whether or not the abort completed; still one `finished`.
        if (!hang)
            QVERIFY(QMetaObject::invokeMethod(propagator, "abortTimeout"));
        QTRY_COMPARE(propagator->recorder.synchronousAborts, 2);
        propagator->abort();
        QCoreApplication::processEvents();
        QCOMPARE(propagator->recorder.asynchronousAborts, 2);
        QCOMPARE(fixture.finished->count(), 1);
    }

    // Jobs started after an abort find the flag and do nothing.
    void abortStopsLaterJobsFromWorking()
    {
        PropagationFixture fixture;
        fixture.options._parallelNetworkJobs = 1;
        auto *propagator = fixture.makePropagator();
        propagator->setAbortTimeout(std::chrono::milliseconds(20));
        propagator->defaultBehaviour = heldNetwork();
        propagator->start(makeItems({ "a NEW", "b NEW" }));
        // "a" holds the only slot, so "b" is still waiting when abort() is called.
        QTRY_COMPARE(propagator->recorder.started.size(), 1);
        propagator->abort();
        QTRY_COMPARE(fixture.finished->count(), 1);
        QCOMPARE(fixture.finished->first().first().toBool(), false);
        // "a" was not released by the test, so only the abort can have taken it off the list.
        QVERIFY(propagator->_activeJobList.isEmpty());
    }
};

// Creates a QCoreApplication, which queued calls and timers need, without requiring a display.
QTEST_GUILESS_MAIN(TestPropagatorScheduling)
#include "testpropagatorscheduling.moc"
