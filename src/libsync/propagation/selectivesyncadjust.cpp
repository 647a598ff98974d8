#include "propagation/selectivesyncadjust.h"

#include "common/journal/syncjournaldb.h"

#include <QLoggingCategory>

namespace FHC {

Q_DECLARE_LOGGING_CATEGORY(lcPropagator)

bool adjustSelectiveSync(SyncJournalDb *journal, const QString &from, const QString &to)
{
    bool ok = false;
    QStringList list = journal->getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
    if (!ok)
        return false;

    if (from.endsWith(QLatin1Char('/')) || to.endsWith(QLatin1Char('/')))
        qCCritical(lcPropagator) << "Selective-sync paths must not end with a slash:" << from << to;
    const QString fromPrefix = from + QLatin1Char('/');
    const QString toPrefix = to + QLatin1Char('/');

    bool changed = false;
    for (QString &entry : list) {
        if (entry.startsWith(fromPrefix)) {
            entry.replace(0, fromPrefix.size(), toPrefix);
            changed = true;
        }
    }
    if (changed)
        journal->setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, list);
    return true;
}

} // namespace FHC
