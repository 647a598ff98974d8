#pragma once

// Which file versions must survive a round, worked out from the operation log
// alone. A version written on one side is released only by a later delete or
// overwrite on that same side, or by one on the other side made after a run
// had started since the write (that run may have brought the version over).
// Items are followed by their paths through the moves of either side.

#include "scenarios/scenarioop.h"
#include "scenarios/treesnapshot.h"

#include <QMap>
#include <QSet>
#include <QStringList>
#include <QVector>

namespace Scenarios {

class VersionLedger
{
public:
    /// A file both sides hold at the start of the round.
    void addBase(const QString &path, const QByteArray &content);
    /// `held`: the files the side held at and below `path` before, with their contents.
    void written(Side side, const QString &path, const QByteArray &content, int epoch, const QString &origin,
                 const QMap<QString, QByteArray> &held = {});
    /// `paths`: what the side held at and below the removed or replaced path;
    /// `held`: the files among them with their contents.
    void removed(Side side, const QStringList &paths, int epoch, const QMap<QString, QByteArray> &held = {});
    /// `paths`: what the side held at and below `from` before the move.
    void moved(const QString &from, const QString &to, const QStringList &paths);

    /// The versions that must still exist and do not, one line each.
    QStringList missingFrom(const TreeSnapshot &tree) const;

    /// The name a conflict copy was made from.
    static QString withoutConflictTag(const QString &path);

    /// Whether `path` is one of `names` or a conflict copy of one.
    static bool isNameOrCopyOf(const QString &path, const QSet<QString> &names);

private:
    struct Version
    {
        QByteArray content;
        bool base = false;
        Side side = Side::Server;
        int epoch = 0;
        QSet<QString> lineage;
        bool released = false;
        QString origin;
    };
    /// The names a version may have at the end: its own, moved by any move of
    /// either side in the round, whichever came first. With `aliases`, also
    /// through the names items had before a move of the other side.
    QSet<QString> reachable(const QSet<QString> &lineage, bool aliases = false) const;

    QVector<Version> _versions;
    QVector<QPair<QString, QString>> _moves;
};

} // namespace Scenarios
