#pragma once

// Plays one scenario: a fresh server, sync folder and journal; the first
// tree synced down; then rounds of operations on both sides, some applied
// while a run is between discovery and propagation or holds a transfer,
// runs under seeded faults (some killed mid-run in a child process), runs
// without faults until one has nothing to do, and the oracle after every
// round.

#include "scenarios/opapplier.h"
#include "scenarios/plantedfault.h"
#include "scenarios/scenariogenerator.h"
#include "scenarios/scenarioresult.h"
#include "scenarios/versionledger.h"

#include "common/journal/syncjournaldb.h"
#include "engine/syncengine.h"
#include "network/account.h"
#include "server/testserver.h"

#include <QTemporaryDir>

#include <memory>

namespace Scenarios {

struct ScenarioConfig
{
    std::uint64_t seed = 1;
    QSet<int> dropped; // operation and fault indices left out
    OpMix mix = OpMix::all();
    int rounds = 3;
    int opsPerRound = 6;
    PlantedFault planted = PlantedFault::None;
    // Runs without faults until one has nothing to do: one for the work, one
    // for what changed while it ran, one for ETags of folders it created,
    // one that finds nothing, and one spare.
    int runBound = 5;
};

class ScenarioRunner
{
public:
    explicit ScenarioRunner(const ScenarioConfig &config);
    ~ScenarioRunner();

    ScenarioResult run();

private:
    struct RunOutcome
    {
        bool finished = false;
        bool success = false;
        bool didWork = false;
        QStringList errors;
    };

    bool setUp();
    void openEngine();
    void closeEngine();
    void playRound(int round);
    void applyOps(QVector<Op> ops, Moment moment, int round);
    void generateAndApply(int count, Moment moment, int round);
    bool dropped(int index) const { return _config.dropped.contains(index); }
    void addFaults(int round);
    int addKill(int round);
    QString unreadableCandidate(int round);
    void restoreReadable();
    void clearFaults();
    RunOutcome runOnce(int round, bool withMidRunOps);
    RunOutcome runInChild(int round, int killAfter);
    void changeDuringUpload(const QString &path, const QStringList &uploads, int round);
    void plant(const QStringList &downloads);
    bool plantAt(const QString &path);
    void checkRound(int round, int runs, bool converged, const QString &undisturbedRunFailed);
    TreeSnapshot localTree(bool forGenerator) const;
    TreeSnapshot serverTree(bool forGenerator);
    bool leftOut(const QString &path, bool temporaryToo) const;

    ScenarioConfig _config;
    ScenarioResult _result;
    ScenarioRandom _random;
    ScenarioRandom _shapes; // draws for what was added after the recorded seeds were found
    bool _newerShapes = false;
    ScenarioGenerator _generator;
    FHC::TestServer::Server _server;
    FHC::AccountPtr _account;
    QString _journalPath;
    QTemporaryDir _sandbox;
    QString _localRoot; // ends in "/"
    QString _outside;
    QMap<QString, QByteArray> _outsideBefore;
    std::unique_ptr<FHC::SyncJournalDb> _journal;
    std::unique_ptr<FHC::SyncEngine> _engine;
    std::unique_ptr<OpApplier> _applier;
    VersionLedger _ledger;
    QVector<Op> _excluded;
    int _nextIndex = 0;
    int _runsStarted = 0;
    bool _planted = false;
    QString _plantedAt;
    bool _diskFull = false;
    bool _uploadConflictCopies = false;
    int _normalTimeout = 0;
    qint64 _normalQuota = 0;
    bool _changeDuringUpload = false; // a file the first run uploads is rewritten while its upload is held
    QString _unreadable; // a local file the first run may not read
    bool _disturbed = false; // a fault, a kill or a change while the round's first run went on
    int _pendingBeforePropagation = 0;
    int _pendingDuringTransfer = 0;
};

} // namespace Scenarios
