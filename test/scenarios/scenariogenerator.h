#pragma once

// Draws a scenario's operations from its random source, each against what
// the sides hold at that moment, so that most of them apply.

#include "scenarios/scenarioop.h"
#include "scenarios/scenariorandom.h"
#include "scenarios/treesnapshot.h"

#include <QVector>

namespace Scenarios {

class ScenarioGenerator
{
public:
    /// `shapes`, when given, draws the shapes added after the recorded seeds
    /// were found, apart from `random`, whose draws stay as they were.
    ScenarioGenerator(ScenarioRandom &random, const OpMix &mix, ScenarioRandom *shapes = nullptr)
        : _random(random)
        , _shapes(shapes)
        , _mix(mix)
    {
    }

    /// Server-side creations of the first tree: nested folders, empty and larger files, odd names.
    QVector<Op> initialTree();
    /// Files whose names the default exclude list matches, in the root of either side.
    QVector<Op> excludedFiles();
    /// One operation, or a few that belong together, against the sides as they are; empty when none fits.
    QVector<Op> next(const TreeSnapshot &local, const TreeSnapshot &server);
    /// New content for the file at `path` on `side`, as an edit made while its upload is under way.
    Op changeOf(Side side, const QString &path);
    /// Forgets which subtrees each side changed.
    void beginRound();

private:
    QVector<Op> kept(const QVector<Op> &ops);
    QVector<Op> fileToFolderAtFileTime(const TreeSnapshot &local, const TreeSnapshot &server);
    QVector<Op> moveOutThenReplaceByFile(const TreeSnapshot &local, const TreeSnapshot &server);
    QVector<Op> deleteFolderHoldingConflictCopy(const TreeSnapshot &local, const TreeSnapshot &server);
    Op single(Side side, OpKind kind, const TreeSnapshot &tree, const TreeSnapshot &other);
    QVector<Op> pair(PairKind kind, Side side, const TreeSnapshot &local, const TreeSnapshot &server);
    QString name();
    QString dotAndOneCharacter();
    QString freshName(const QString &parent, const TreeSnapshot &a, const TreeSnapshot &b);
    QString anyFolder(const TreeSnapshot &tree); // "" is the root
    bool wouldNeedUpload(const Op &op) const;
    void remember(const Op &op);
    qint64 tick() { return _clock += 10; }

    ScenarioRandom &_random;
    ScenarioRandom *_shapes;
    OpMix _mix;
    qint64 _clock = 1600000000;
    QStringList _localTouched; // paths and targets of this round's local operations
    QStringList _serverReshaped; // of this round's server deletes, moves and replacements
};

} // namespace Scenarios
