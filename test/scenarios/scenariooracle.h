#pragma once

// The checks made after a round has converged, from the operation log and
// what the two sides and the journal hold; never from the engine's decisions.
// Each problem is one line that begins with the rule it breaks.

#include "scenarios/scenarioop.h"
#include "scenarios/treesnapshot.h"
#include "scenarios/versionledger.h"

#include <QMap>
#include <QStringList>
#include <QVector>

namespace FHC {
class SyncJournalDb;
}

namespace Scenarios {

struct OracleInput
{
    TreeSnapshot local; // without the journal, the exclude file and the excluded files
    TreeSnapshot server;
    const VersionLedger *ledger = nullptr;
    QVector<Op> excluded; // files the exclude list keeps on their own side
    QMap<QString, QByteArray> excludedOnServer; // those of them the server holds, with their contents
    QString localRoot;
    FHC::SyncJournalDb *journal = nullptr;
    QMap<QString, QByteArray> outsideBefore;
    QMap<QString, QByteArray> outsideAfter;
    // The server does not take conflict copies: they, and folders that hold
    // nothing else, stay on the local side alone.
    bool conflictCopiesStayLocal = false;
    int runsToConverge = 0;
    int runBound = 0;
    bool converged = false;
    // The round's first run failed though nothing disturbed it: no fault, no
    // kill, no change while it ran. Its errors, or "no error given".
    QString undisturbedRunFailed;
};

class ScenarioOracle
{
public:
    static QStringList check(const OracleInput &input);

private:
    static TreeSnapshot comparableLocal(const OracleInput &input);
    static QStringList sameTrees(const OracleInput &input);
    static QStringList noLostVersion(const OracleInput &input);
    static QStringList nothingElseTouched(const OracleInput &input);
    static QStringList journalMatches(const OracleInput &input);
    static bool keptForLocalConflictCopies(const OracleInput &input, const TreeSnapshot &comparable, const QString &path);
    static QStringList converged(const OracleInput &input);
};

} // namespace Scenarios
