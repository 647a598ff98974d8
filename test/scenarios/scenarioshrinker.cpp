/*
 * Replays a failing scenario with indices read from its own log added to the dropped set; a replay
 * that still fails becomes the new starting point, and its log decides what is tried next.
 */
#include "scenarios/scenarioshrinker.h"

#include <QRegularExpression>

namespace Scenarios {

namespace {

// The indices a log names, in order: operations and faults.
QList<int> indicesOf(const ScenarioResult &result)
{
    static const QRegularExpression index(QStringLiteral("#(\\d+) "));
    QList<int> indices;
    for (const QString &line : result.log) {
        const auto match = index.match(line);
        if (match.hasMatch() && !line.endsWith(QLatin1String(": dropped")))
            indices.append(match.captured(1).toInt());
    }
    return indices;
}

} // namespace

ScenarioResult ScenarioShrinker::shrink(const ScenarioConfig &config, const ScenarioResult &failing, int attempts)
{
    ScenarioConfig current = config;
    ScenarioResult smallest = failing;
    QList<int> candidates = indicesOf(failing);
    while (!candidates.isEmpty() && attempts-- > 0) {
        const int index = candidates.takeLast();
        ScenarioConfig trial = current;
        trial.dropped.insert(index);
        const ScenarioResult result = ScenarioRunner(trial).run();
        if (!result.passed()) {
            current = trial;
            smallest = result;
            // What is left may differ once something is dropped.
            const QList<int> left = indicesOf(result);
            QList<int> next;
            // Only indices below the dropped one go on: with 1 to 5 logged, if the run passes
            // without 5 but fails without 4, then 3, 2 and 1 are tried next and 5 stays in.
            for (int i : left) {
                if (i < index)
                    next.append(i);
            }
            candidates = next;
        }
    }
    return smallest;
}

} // namespace Scenarios
