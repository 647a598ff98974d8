#pragma once

// Reads the selective-sync tree the way a person sees it: each loaded folder
// with its check state, and waits for a listing to land.

#include "network/account.h"
#include "settings/selectivesyncwidget.h"

#include <QLabel>
#include <QTreeWidget>
#include <QtTest>

namespace SelectiveSyncTest {

using namespace FHC;

/// "name:C", "name:P" or "name:U" for the children of `item` (the root when null).
inline QStringList childStates(const SelectiveSyncWidget &widget, QTreeWidgetItem *item = nullptr)
{
    if (!item)
        item = widget.tree()->topLevelItem(0);
    QStringList out;
    if (!item)
        return out;
    for (int i = 0; i < item->childCount(); ++i) {
        const auto state = item->child(i)->checkState(0);
        out.append(item->child(i)->text(0) + QLatin1Char(':') + (state == Qt::Checked ? 'C' : state == Qt::Unchecked ? 'U' : 'P'));
    }
    out.sort();
    return out;
}

inline QTreeWidgetItem *child(QTreeWidgetItem *parent, const QString &name)
{
    for (int i = 0; parent && i < parent->childCount(); ++i) {
        if (parent->child(i)->text(0) == name)
            return parent->child(i);
    }
    return nullptr;
}

inline QLabel *statusLabel(const SelectiveSyncWidget &widget)
{
    return widget.tree()->findChild<QLabel *>(QString(), Qt::FindDirectChildrenOnly);
}

/// Waits for the top-level listing: a root item or a status text other than "Loading …".
inline bool waitForListing(const SelectiveSyncWidget &widget, int msec = 10000)
{
    QDeadlineTimer deadline(msec);
    while (!deadline.hasExpired()) {
        if (widget.tree()->topLevelItem(0) || !statusLabel(widget)->text().startsWith(QStringLiteral("Loading")))
            return true;
        QTest::qWait(10);
    }
    return false;
}

inline QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

/// The capabilities that make the widget ask which folders are end-to-end encrypted.
inline QVariantMap e2eCapabilities()
{
    return { { QStringLiteral("end-to-end-encryption"), QVariantMap { { QStringLiteral("enabled"), true }, { QStringLiteral("api-version"), QStringLiteral("1.2") } } } };
}

} // namespace SelectiveSyncTest
