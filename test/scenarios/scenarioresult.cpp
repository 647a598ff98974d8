/*
 * Turns the result of a scenario into text: a shell command that plays it again, and a report of
 * its log and failures that ends with this command.
 */
#include "scenarios/scenarioresult.h"

#include <algorithm>

namespace Scenarios {

QString ScenarioResult::replayCommand() const
{
    QString command = QStringLiteral("QUAYSTONE_SCENARIO_SEED=%1").arg(seed);
    if (!dropped.isEmpty()) {
        // A QSet has no fixed order, so the indices are sorted to give the same command each time:
        // {12, 3} becomes 3,12.
        QList<int> indices = dropped.values();
        std::sort(indices.begin(), indices.end());
        QStringList parts;
        for (int i : indices)
            parts.append(QString::number(i));
        command += QStringLiteral(" QUAYSTONE_SCENARIO_DROP=") + parts.join(QLatin1Char(','));
    }
    return command + QStringLiteral(" ./scripts/test-env.sh build/bin/testSyncScenarios replay");
}

QString ScenarioResult::report() const
{
    QString text = QStringLiteral("scenario seed %1\n").arg(seed);
    for (const QString &line : log)
        text += QStringLiteral("  ") + line + QLatin1Char('\n');
    text += QStringLiteral("failures:\n");
    for (const QString &failure : failures)
        text += QStringLiteral("  ") + failure + QLatin1Char('\n');
    text += QStringLiteral("replay: ") + replayCommand() + QLatin1Char('\n');
    return text;
}

} // namespace Scenarios
