/*
 * Judges a finished round by five rules and returns one line for each problem; an empty list means
 * that the round passed. The rules run independently, so one failure does not hide another. Rules
 * 1 and 4 both look at the local side through comparableLocal(), which leaves out what may stay
 * local, while rule 2 searches the full local snapshot. The state comes from OracleInput, except
 * that the local folder is read from disk and the records are queried from the journal.
 */
#include "scenarios/scenariooracle.h"

#include "common/journal/syncjournaldb.h"
#include "fixtures/testfiles.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QRegularExpression>

namespace Scenarios {

namespace {

QStringList tagged(int rule, const QStringList &problems)
{
    QStringList result;
    for (const QString &problem : problems)
        result.append(QStringLiteral("rule %1: %2").arg(rule).arg(problem));
    return result;
}

} // namespace

QStringList ScenarioOracle::check(const OracleInput &input)
{
    return tagged(1, sameTrees(input)) + tagged(2, noLostVersion(input)) + tagged(3, nothingElseTouched(input))
        + tagged(4, journalMatches(input)) + tagged(5, converged(input));
}

TreeSnapshot ScenarioOracle::comparableLocal(const OracleInput &input)
{
    if (!input.conflictCopiesStayLocal)
        return input.local;
    // A conflict copy is excluded by its name, a folder moved aside as one
    // (the server put a file in its place) with all it holds, the tag being in
    // their paths. A folder of another name that holds conflict copies is
    // synced like any other: kept here for them after the server deleted it,
    // it goes back to the server.
    QSet<QString> localOnly;
    // The tag is looked for in the whole path, so each item below a tagged folder is collected by
    // its own key. A tagged path that the server does hold stays in and is compared like any
    // other.
    for (auto it = input.local.entries().cbegin(); it != input.local.entries().cend(); ++it) {
        if (!input.server.contains(it.key()) && VersionLedger::withoutConflictTag(it.key()) != it.key())
            localOnly.insert(it.key());
    }
    return input.local.without(localOnly);
}

QStringList ScenarioOracle::sameTrees(const OracleInput &input)
{
    QStringList problems = TreeSnapshot::compare(comparableLocal(input), input.server);
    // Excluded files stay on the side that made them, and only there.
    for (const Op &op : input.excluded) {
        // Joined without a separator, so the slash has to be part of one of the two strings.
        const QString path = input.localRoot + op.path;
        const bool onServer = input.excludedOnServer.contains(op.path);
        // A missing file counts as empty, so the loss of a file with content shows up as a
        // mismatch below.
        const QByteArray localContent = QFileInfo::exists(path) ? readFile(path) : QByteArray();
        if (op.side == Side::Local && (localContent != op.content || onServer))
            problems.append(QStringLiteral("excluded local file \"%1\" was touched or synced").arg(op.path));
        // The mirror of the local case: the server's content must be unchanged and no file of that
        // name may have appeared locally.
        if (op.side == Side::Server && (input.excludedOnServer.value(op.path) != op.content || QFileInfo::exists(path)))
            problems.append(QStringLiteral("excluded server file \"%1\" was touched or synced").arg(op.path));
    }
    return problems;
}

QStringList ScenarioOracle::noLostVersion(const OracleInput &input)
{
    // Takes the unfiltered local tree, so that a version surviving only in a conflict copy can
    // still be found. Without a ledger the rule is skipped.
    return input.ledger ? input.ledger->missingFrom(input.local) : QStringList();
}

QStringList ScenarioOracle::nothingElseTouched(const OracleInput &input)
{
    QStringList problems;
    if (input.outsideBefore != input.outsideAfter)
        problems.append(QStringLiteral("something outside the sync folder changed"));
    // Matched against the file name alone: ".notes.txt.~1a2f" is reported, "notes.txt.~1a2f" is
    // not, as it lacks the leading dot.
    static const QRegularExpression temporary(QStringLiteral("^\\..+\\.~[0-9a-f]+$"));
    // Hidden entries must be listed, because the names searched for begin with a dot and would be
    // passed over on Unix otherwise.
    QDirIterator it(input.localRoot, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        if (temporary.match(it.fileName()).hasMatch())
            problems.append(QStringLiteral("temporary download file \"%1\" left behind").arg(it.filePath().mid(input.localRoot.size())));
    }
    return problems;
}

QStringList ScenarioOracle::journalMatches(const OracleInput &input)
{
    QStringList problems;
    if (!input.journal)
        return problems;
    QMap<QString, FHC::SyncJournalFileRecord> records;
    input.journal->getFilesBelowPath(QByteArray(), [&](const FHC::SyncJournalFileRecord &rec) {
        const QString path = QString::fromUtf8(rec._path);
        // Has to come before the insert, which replaces an earlier record of the same path and
        // would hide the duplicate.
        if (records.contains(path))
            problems.append(QStringLiteral("two journal records for \"%1\"").arg(path));
        records.insert(path, rec);
    });
    // First direction: each server item needs a record that agrees in type, ETag and file id.
    for (auto it = input.server.entries().cbegin(); it != input.server.entries().cend(); ++it) {
        if (!records.contains(it.key())) {
            problems.append(QStringLiteral("no journal record for \"%1\"").arg(it.key()));
            // Going on with the default record that value() returns for a missing key would add
            // misleading mismatches to the one real problem.
            continue;
        }
        const FHC::SyncJournalFileRecord &rec = records.value(it.key());
        if (rec.isDirectory() != it.value().isDirectory)
            problems.append(QStringLiteral("journal record of \"%1\" has the wrong type").arg(it.key()));
        if (rec._etag != it.value().etag)
            problems.append(QStringLiteral("journal ETag of \"%1\" is \"%2\", the server's \"%3\"")
                                .arg(it.key(), QString::fromLatin1(rec._etag), QString::fromLatin1(it.value().etag)));
        if (rec._fileId != it.value().fileId)
            problems.append(QStringLiteral("journal file id of \"%1\" is \"%2\", the server's \"%3\"")
                                .arg(it.key(), QString::fromLatin1(rec._fileId), QString::fromLatin1(it.value().fileId)));
    }
    const TreeSnapshot local = comparableLocal(input);
    // Second direction: a record is stale as soon as either side lacks its path, so a leftover
    // from a deletion is found even though the loop above never meets it.
    for (auto it = records.cbegin(); it != records.cend(); ++it) {
        if (keptForLocalConflictCopies(input, local, it.key()))
            continue;
        if (!input.server.contains(it.key()) || !local.contains(it.key()))
            problems.append(QStringLiteral("stale journal record for \"%1\"").arg(it.key()));
    }
    return problems;
}

// A folder left to this side as a conflict copy by its name is no part of
// the comparison, and neither is a record for it.
bool ScenarioOracle::keptForLocalConflictCopies(const OracleInput &input, const TreeSnapshot &comparable, const QString &path)
{
    // Excuses folders only: the record of a conflict copy that is a file is still reported as
    // stale. So is that of an untagged folder the server has deleted, since comparableLocal()
    // keeps it.
    return input.conflictCopiesStayLocal && !input.server.contains(path) && input.local.contains(path)
        && input.local.entries().value(path).isDirectory && !comparable.contains(path);
}

QStringList ScenarioOracle::converged(const OracleInput &input)
{
    QStringList problems;
    // Checked apart from convergence, since a later run can repair the trees and leave the first
    // failure visible only here.
    if (!input.undisturbedRunFailed.isEmpty())
        problems.append(QStringLiteral("the first run failed though nothing disturbed it: ") + input.undisturbedRunFailed);
    if (!input.converged)
        problems.append(QStringLiteral("still syncing after %1 runs without faults (the bound)").arg(input.runBound));
    return problems;
}

} // namespace Scenarios
