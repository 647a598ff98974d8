/*
 * Keeps the black list in step with a moved folder: reads the list from the journal, swaps the
 * leading path of the entries concerned in place, and writes the list back only if an entry
 * changed.
 */
#include "propagation/selectivesyncadjust.h"

#include "common/journal/syncjournaldb.h"

#include <QLoggingCategory>

namespace FHC {

Q_DECLARE_LOGGING_CATEGORY(lcPropagateRemoteMove)

bool adjustSelectiveSync(SyncJournalDb *journal, const QString &from, const QString &to)
{
    bool ok = false;
    QStringList list = journal->getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
    if (!ok)
        return false;

    if (from.endsWith(QLatin1Char('/')) || to.endsWith(QLatin1Char('/')))
        qCCritical(lcPropagateRemoteMove) << "Selective sync paths must not end with a slash:" << from << to;
    // The slash keeps "older/" from matching a move of "old".
    const QString fromPrefix = from + QLatin1Char('/');
    const QString toPrefix = to + QLatin1Char('/');

    bool changed = false;
    for (QString &entry : list) {
        if (entry.startsWith(fromPrefix)) {
            // When "old" moves to "new/x", "old/sub/" becomes "new/x/sub/" and "old/" becomes
            // "new/x/".
            entry.replace(0, fromPrefix.size(), toPrefix);
            changed = true;
        }
    }
    return !changed || journal->setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, list);
}

} // namespace FHC
