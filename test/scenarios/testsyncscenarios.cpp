// Seeded random scenarios against the real engine, propagator and journal:
// both sides change, also while a run is under way; the server misbehaves;
// an oracle that knows only the operation log checks after every round that
// the sides agree, no version is lost, nothing else is touched, the journal
// matches, and the runs come to rest within a bound, with no failed run
// where nothing disturbed it.
//
// CI runs the fixed seeds of ciSeeds, in groups (test/scenarios/CMakeLists.txt);
// a seed that finds a fault of the engine is listed there only once it is mended.
// Seeds below 100000 play the scenarios they were found with, without the
// shapes and faults added since (see ScenarioRunner).
// By hand:
//   replay one scenario (the command a failure prints):
//     QUAYSTONE_SCENARIO_SEED=<seed> [QUAYSTONE_SCENARIO_DROP=<i,j,...>] ./scripts/test-env.sh build/bin/testSyncScenarios replay
//   (QUAYSTONE_SCENARIO_VERBOSE=1 keeps the engine's log.)
//   soak N random seeds (or N seeds from a start, to split a soak):
//     QUAYSTONE_SCENARIO_SOAK=<N> [QUAYSTONE_SCENARIO_SOAK_START=<seed>] ./scripts/test-env.sh build/bin/testSyncScenarios soak
//   or, split over processes with one summary: scripts/soak-scenarios.sh <N> [first seed] [processes].
//   A scenario still running after QUAYSTONE_SCENARIO_SOAK_BOUND seconds (900) stops the soak, naming its seed.
// A round that kills the engine runs this binary again, as its own child,
// for syncAsChild (see ChildRun).

#include "scenarios/childrun.h"
#include "scenarios/scenarioshrinker.h"
#include "scenarios/treesnapshot.h"
#include "scenarios/versionledger.h"

#include "config/logger.h"

#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <random>
#include <thread>

using namespace Scenarios;

Q_DECLARE_METATYPE(Scenarios::PlantedFault)

namespace {

// Ends the process, naming the seed, when one scenario of a soak runs past a
// bound: a hang (in the engine or the oracle) would otherwise keep the soak
// from ever reporting. Normal scenarios take seconds.
class SoakWatchdog
{
public:
    explicit SoakWatchdog(std::chrono::seconds bound)
        : _bound(bound)
        , _thread([this] { watch(); })
    {
    }
    ~SoakWatchdog()
    {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _stopped = true;
        }
        _wake.notify_all();
        _thread.join();
    }
    void starting(quint64 seed)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _seed = seed;
        _since = std::chrono::steady_clock::now();
        _wake.notify_all();
    }

private:
    void watch()
    {
        std::unique_lock<std::mutex> lock(_mutex);
        while (!_stopped) {
            const quint64 seed = _seed;
            if (_wake.wait_until(lock, _since + _bound, [&] { return _stopped || _seed != seed; }))
                continue;
            if (_seed != 0) {
                std::fprintf(stderr, "scenario seed %llu still running after %lld s: soak stopped\n", static_cast<unsigned long long>(_seed),
                    static_cast<long long>(_bound.count()));
                std::fflush(stderr);
                std::_Exit(3);
            }
        }
    }

    const std::chrono::seconds _bound;
    std::mutex _mutex;
    std::condition_variable _wake;
    bool _stopped = false;
    quint64 _seed = 0;
    std::chrono::steady_clock::time_point _since = std::chrono::steady_clock::now();
    std::thread _thread;
};

QtMessageHandler previousHandler = nullptr;

ScenarioResult runAndShrink(const ScenarioConfig &config)
{
    const ScenarioResult result = ScenarioRunner(config).run();
    if (result.passed())
        return result;
    qWarning().noquote() << result.report();
    const ScenarioResult smallest = ScenarioShrinker::shrink(config, result);
    qWarning().noquote() << "shrunk reproduction:\n" << smallest.report();
    return smallest;
}

QSet<int> droppedFromEnvironment()
{
    QSet<int> dropped;
    for (const QString &part : qEnvironmentVariable("QUAYSTONE_SCENARIO_DROP").split(QLatin1Char(','), Qt::SkipEmptyParts))
        dropped.insert(part.toInt());
    return dropped;
}

} // namespace

class TestSyncScenarios : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The engine's own chatter would bury the operation log, unless it is
        // asked for (QUAYSTONE_SCENARIO_VERBOSE=1) to follow a replay.
        if (qEnvironmentVariableIsSet("QUAYSTONE_SCENARIO_VERBOSE")) {
            FHC::Logger::instance()->setLogFile(QStringLiteral("-"));
            return;
        }
        // The logger installs its handler when first used, so it comes first.
        previousHandler = qInstallMessageHandler(nullptr);
        qInstallMessageHandler(previousHandler);
        FHC::Logger::instance();
        QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false\n*.warning=false\ndefault.info=true\ndefault.warning=true"));
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &context, const QString &message) {
            if (type >= QtCriticalMsg || !context.category || qstrcmp(context.category, "default") == 0)
                previousHandler(type, context, message);
        });
    }

    void ciSeeds_data()
    {
        QTest::addColumn<quint64>("seed");
        for (quint64 seed : { 2, 3, 5, 7, 8, 9, 10, 15, 18, 20, 21, 22, 23, 26, 27, 28, 29, 32, 33, 42, 43, 45, 46, 48, 49, 50, 52, 54, 55, 61, 62, 63, 73, 98, 142, 171, 179, 184, 247, 272, 325, 344, 384, 579, 618, 837, 854, 1059, 1068, 1102, 11326, 12537, 12591, 12633, 12640, 13799, 15013, 15024, 15053, 15094, 15180, 15191, 13238, 16345, 16361, 17594, 18927, 19314, 19354, 11710, 16881, 18322, 23027, 23391, 20020, 11925, 19884, 28649, 28882, 30536, 34872, 35079, 41235, 41275, 47211, 54764, 58477, 63194, 68535, 78977, 86137, 87108, 89113, 93825, 100040, 100293, 100367, 100402, 111319, 113972, 200021, 200036, 1052418612, 472464615, 55012366, 55013018, 7104210, 123452567, 123454512, 872184782, 872191158, 1616164077, 919472186, 194602465, 101515593, 650000239, 791009017 })
            QTest::newRow(qPrintable(QString::number(seed))) << seed;
    }
    void ciSeeds()
    {
        if (qEnvironmentVariableIsSet("QUAYSTONE_SCENARIO_SKIP_SEEDS"))
            QSKIP("the fixed seeds run as their own CTest entries");
        QFETCH(quint64, seed);
        ScenarioConfig config;
        config.seed = seed;
        const ScenarioResult result = runAndShrink(config);
        QVERIFY2(result.passed(), qPrintable(result.failures.join(QLatin1Char('\n'))));
    }

    // Each rule of the oracle catches a fault planted into a run.
    void plantedFaults_data()
    {
        QTest::addColumn<PlantedFault>("fault");
        QTest::addColumn<QString>("rule");
        QTest::newRow("corrupt download") << PlantedFault::CorruptDownload << QStringLiteral("rule 1:");
        QTest::newRow("lost version") << PlantedFault::LoseVersion << QStringLiteral("rule 2:");
        QTest::newRow("temporary file left") << PlantedFault::LeaveTemporaryFile << QStringLiteral("rule 3:");
        QTest::newRow("written outside") << PlantedFault::WriteOutside << QStringLiteral("rule 3:");
        QTest::newRow("wrong file id") << PlantedFault::WrongFileId << QStringLiteral("rule 4:");
        QTest::newRow("stale journal row") << PlantedFault::StaleJournalRow << QStringLiteral("rule 4:");
        QTest::newRow("wrong modification time") << PlantedFault::WrongModificationTime << QStringLiteral("rule 5:");
    }
    void plantedFaults()
    {
        QFETCH(PlantedFault, fault);
        QFETCH(QString, rule);
        ScenarioConfig config;
        config.seed = 3;
        config.rounds = 0;
        config.planted = fault;
        const ScenarioResult result = ScenarioRunner(config).run();
        QVERIFY2(result.log.join(QLatin1Char('\n')).contains(QLatin1String("planted fault")), qPrintable(result.report()));
        const QStringList caught = result.failures.filter(rule);
        QVERIFY2(!caught.isEmpty(), qPrintable(result.report()));
        qInfo().noquote() << caught.first();
    }

    // The ledger follows a version through the round's moves and still
    // misses it once it is gone: through two folders moved into each other,
    // one by each side, and from a name under a folder the other side renamed
    // back to the old name, through a move of its own side, and on again; and
    // through a move of a conflict copy made of a conflict copy.
    void ledgerFollowsMoves_data()
    {
        QTest::addColumn<QStringList>("moves");
        QTest::addColumn<QString>("written");
        QTest::addColumn<bool>("afterMoves");
        QTest::addColumn<QString>("endsAt");
        QTest::newRow("crossed folders") << QStringList { QStringLiteral("b>a/b"), QStringLiteral("a>b/a") }
                                         << QStringLiteral("a/f") << false << QStringLiteral("b/a/f");
        QTest::newRow("renamed parent, moved inside") << QStringList { QStringLiteral("x>y"), QStringLiteral("x/d>x/e") }
                                                      << QStringLiteral("y/d") << true << QStringLiteral("y/e");
        QTest::newRow("copy of a copy, moved")
            << QStringList { QStringLiteral("a/x (conflicted copy 2026-01-01 000000) (conflicted copy 2020-01-01 000000)>p/d") }
            << QStringLiteral("a/x (conflicted copy 2026-01-01 000000)") << false << QStringLiteral("p/d");
    }
    void ledgerFollowsMoves()
    {
        QFETCH(QStringList, moves);
        QFETCH(QString, written);
        QFETCH(bool, afterMoves);
        QFETCH(QString, endsAt);
        VersionLedger ledger;
        if (!afterMoves)
            ledger.addBase(written, "kept");
        for (const QString &move : qAsConst(moves)) {
            const QStringList ends = move.split(QLatin1Char('>'));
            ledger.moved(ends.first(), ends.last(), { ends.first() });
        }
        if (afterMoves)
            ledger.written(Side::Server, written, "kept", 1, QStringLiteral("written"));
        QTemporaryDir root;
        QVERIFY(root.isValid());
        QCOMPARE(ledger.missingFrom(TreeSnapshot::ofLocal(root.path())).size(), 1);
        QVERIFY(QDir(root.path()).mkpath(QFileInfo(endsAt).path()));
        QFile file(root.filePath(endsAt));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("kept");
        file.close();
        QCOMPARE(ledger.missingFrom(TreeSnapshot::ofLocal(root.path())), QStringList());
    }

    // A delete releases a version the side held in what it deleted: under a
    // name through the moves of both sides, also where the engine had renamed
    // the side's folder as the other side renamed it under its old name; and
    // in a conflict copy. A file of another content under such a name does
    // not release it.
    void ledgerReleasesDeleted_data()
    {
        QTest::addColumn<QStringList>("moves");
        QTest::addColumn<QString>("deleted");
        QTest::addColumn<QString>("heldAt");
        QTest::addColumn<QByteArray>("heldContent");
        QTest::addColumn<bool>("released");
        const QStringList renamedBoth { QStringLiteral("x>y"), QStringLiteral("y/s/f>y/d/f"), QStringLiteral("x/d>x/e") };
        QTest::newRow("folder renamed by the other side") << renamedBoth << QStringLiteral("y/e") << QStringLiteral("y/e/f")
                                                          << QByteArray("kept") << true;
        QTest::newRow("another file under that name") << renamedBoth << QStringLiteral("y/e") << QStringLiteral("y/e/f")
                                                      << QByteArray("other") << false;
        QTest::newRow("conflict copy") << QStringList() << QStringLiteral("x/s/f (conflicted copy 2026-01-01 000000)")
                                       << QStringLiteral("x/s/f (conflicted copy 2026-01-01 000000)") << QByteArray("kept") << true;
    }
    void ledgerReleasesDeleted()
    {
        QFETCH(QStringList, moves);
        QFETCH(QString, deleted);
        QFETCH(QString, heldAt);
        QFETCH(QByteArray, heldContent);
        QFETCH(bool, released);
        VersionLedger ledger;
        ledger.addBase(QStringLiteral("x/s/f"), "kept");
        // Where the moving side holds the file: a move of a folder takes it along.
        QString at = QStringLiteral("x/s/f");
        for (const QString &move : qAsConst(moves)) {
            const QStringList ends = move.split(QLatin1Char('>'));
            QStringList paths { ends.first() };
            if (at.startsWith(ends.first() + QLatin1Char('/'))) {
                paths.append(at);
                at = ends.last() + at.mid(ends.first().size());
            } else if (at == ends.first()) {
                at = ends.last();
            }
            ledger.moved(ends.first(), ends.last(), paths);
        }
        ledger.removed(Side::Local, { deleted, heldAt }, 1, { { heldAt, heldContent } });
        QTemporaryDir root;
        QVERIFY(root.isValid());
        QCOMPARE(ledger.missingFrom(TreeSnapshot::ofLocal(root.path())).isEmpty(), released);
    }

    void replay()
    {
        if (!qEnvironmentVariableIsSet("QUAYSTONE_SCENARIO_SEED"))
            QSKIP("set QUAYSTONE_SCENARIO_SEED (and QUAYSTONE_SCENARIO_DROP) to replay a scenario");
        ScenarioConfig config;
        config.seed = qEnvironmentVariable("QUAYSTONE_SCENARIO_SEED").toULongLong();
        config.dropped = droppedFromEnvironment();
        const ScenarioResult result = ScenarioRunner(config).run();
        qInfo().noquote() << result.report();
        QVERIFY(result.passed());
    }

    // The engine's side of a killed run, in the child process the scenario
    // starts (see ChildRun); it does nothing in any other process.
    void syncAsChild()
    {
        if (!ChildRun::Setting::inEnvironment())
            QSKIP("runs only in the child process of a killed run");
        QString error;
        QVERIFY2(ChildRun::syncHere(ChildRun::Setting::fromEnvironment(), &error), qPrintable(error));
    }

    void soak()
    {
        if (!qEnvironmentVariableIsSet("QUAYSTONE_SCENARIO_SOAK"))
            QSKIP("set QUAYSTONE_SCENARIO_SOAK=<count> for a soak of random seeds");
        const int count = qEnvironmentVariableIntValue("QUAYSTONE_SCENARIO_SOAK");
        const bool fromStart = qEnvironmentVariableIsSet("QUAYSTONE_SCENARIO_SOAK_START");
        std::uint64_t next = fromStart ? qEnvironmentVariable("QUAYSTONE_SCENARIO_SOAK_START").toULongLong() : std::random_device()();
        std::mt19937_64 seeds(next);
        QElapsedTimer clock;
        clock.start();
        QMap<int, int> runsToConverge;
        QStringList failed;
        const int bound = qEnvironmentVariableIsSet("QUAYSTONE_SCENARIO_SOAK_BOUND") ? qEnvironmentVariableIntValue("QUAYSTONE_SCENARIO_SOAK_BOUND") : 900;
        SoakWatchdog watchdog { std::chrono::seconds(bound) };
        for (int i = 0; i < count; ++i) {
            ScenarioConfig config;
            config.seed = fromStart ? next++ : seeds();
            watchdog.starting(config.seed);
            const ScenarioResult result = ScenarioRunner(config).run();
            for (int runs : result.runsToConverge)
                ++runsToConverge[runs];
            if (!result.passed()) {
                failed.append(QStringLiteral("seed %1: %2").arg(config.seed).arg(result.failures.first()));
                qWarning().noquote() << result.report();
            }
        }
        QString distribution;
        for (auto it = runsToConverge.cbegin(); it != runsToConverge.cend(); ++it)
            distribution += QStringLiteral(" %1 runs: %2 rounds;").arg(it.key()).arg(it.value());
        qInfo().noquote() << QStringLiteral("scenarios run: %1 in %2 s; failures: %3").arg(count).arg(clock.elapsed() / 1000).arg(failed.size());
        for (const QString &line : failed)
            qInfo().noquote() << "  " << line;
        qInfo().noquote() << "runs to converge (after faults off):" << distribution;
        QVERIFY2(failed.isEmpty(), qPrintable(failed.join(QLatin1Char('\n'))));
    }
};

QTEST_GUILESS_MAIN(TestSyncScenarios)
#include "testsyncscenarios.moc"
