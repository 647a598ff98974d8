/*
 * Draws the operations of a scenario from random sources: a first tree, some files with names of
 * the excluded kind, and then step by step single changes, pairs that clash across the two sides,
 * and rarer compound shapes. next() picks among them from snapshots of both sides, and each group
 * it draws passes through kept(). In a mix without uploads, kept() drops a group that clashes with
 * what the round did earlier, going by two lists that beginRound() empties. An empty result is
 * normal and means that nothing suitable was found.
 */
#include "scenarios/scenariogenerator.h"

#include <algorithm>

namespace Scenarios {

namespace {

QString join(const QString &parent, const QString &name)
{
    // The root is the empty string, so its children get no leading slash: "" and "x" give "x", "a"
    // and "x" give "a/x".
    return parent.isEmpty() ? name : parent + QLatin1Char('/') + name;
}

QString parentOf(const QString &path)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : path.left(slash);
}

QStringList common(const QStringList &a, const TreeSnapshot &other, bool directories)
{
    QStringList result;
    for (const QString &path : a) {
        // The kind has to match too: a path that is a file on one side and a folder on the other
        // is left out.
        if (other.contains(path) && other.value(path).isDirectory == directories)
            result.append(path);
    }
    return result;
}

bool overlaps(const QString &a, const QString &b)
{
    // True for the same path or when one lies inside the other. The added slash makes "a" overlap
    // "a/b" but not "ab".
    return a == b || a.startsWith(b + QLatin1Char('/')) || b.startsWith(a + QLatin1Char('/'));
}

bool overlapsAny(const Op &op, const QStringList &paths)
{
    for (const QString &path : paths) {
        // Both ends of a rename or move count, since either may touch the other side's work.
        if (overlaps(op.path, path) || (!op.target.isEmpty() && overlaps(op.target, path)))
            return true;
    }
    return false;
}

// How often the newer shapes come up: one of the compound shapes per
// operation drawn, a name of a dot and one character per name, and a folder
// of such a name holding another per first tree.
constexpr double compoundRate = 0.03;
constexpr double dottedNameRate = 0.01;
constexpr double dottedFolderRate = 0.05;

Op opOf(Side side, OpKind kind, const QString &path, qint64 mtime)
{
    Op op;
    op.side = side;
    op.kind = kind;
    op.path = path;
    op.mtime = mtime;
    return op;
}

// True for operations that take the item at the path away or turn it into another kind. Creations,
// edits and new times do not count.
bool reshapes(const Op &op)
{
    return op.kind == OpKind::Delete || op.kind == OpKind::Rename || op.kind == OpKind::Move || op.kind == OpKind::ReplaceFileByFolder
        || op.kind == OpKind::ReplaceFolderByFile;
}

} // namespace

void ScenarioGenerator::beginRound()
{
    _localTouched.clear();
    _serverReshaped.clear();
}

// A local operation clashes with anything the server reshaped, a server operation only if it
// reshapes something touched locally. After a local edit of "a/b.txt", a server delete of "a" is
// refused, while a server edit of "a/b.txt" passes.
bool ScenarioGenerator::wouldNeedUpload(const Op &op) const
{
    if (_mix.uploads)
        return false;
    if (op.side == Side::Local)
        return overlapsAny(op, _serverReshaped);
    return reshapes(op) && overlapsAny(op, _localTouched);
}

void ScenarioGenerator::remember(const Op &op)
{
    QStringList &into = op.side == Side::Local ? _localTouched : _serverReshaped;
    // Mirrors wouldNeedUpload(), which looks at server operations only for reshaping, so others
    // need no entry. Local ones are noted whatever their kind.
    if (op.side == Side::Server && !reshapes(op))
        return;
    into.append(op.path);
    if (!op.target.isEmpty())
        into.append(op.target);
}

Op ScenarioGenerator::changeOf(Side side, const QString &path)
{
    Op op;
    op.side = side;
    op.kind = OpKind::ChangeContent;
    op.path = path;
    op.content = _random.content(_random.size());
    op.mtime = tick();
    // Noted at once, without the check for a clash that kept() makes first.
    remember(op);
    return op;
}

QVector<Op> ScenarioGenerator::initialTree()
{
    QVector<Op> ops;
    TreeSnapshot none;
    // The root is in the list from the start, so there is a parent to pick even before the first
    // folder exists.
    QStringList folders { QString() };
    const int folderCount = 3 + _random.below(5);
    for (int i = 0; i < folderCount; ++i) {
        Op op;
        op.kind = OpKind::MakeDirectory;
        // Drawn in a statement of its own: C++ leaves the order of argument evaluation open, and
        // two draws inside one call could swap and change what a seed yields.
        const QString folderName = name();
        op.path = join(_random.pick(folders.toVector()), folderName);
        // A path drawn twice is skipped, not drawn again, so the tree may hold fewer than the 3 to
        // 7 folders aimed at.
        if (folders.contains(op.path))
            continue;
        // A folder can be picked as a parent only once it is listed here, so the operations come
        // out with parents before children.
        folders.append(op.path);
        ops.append(op);
    }
    if (_shapes && _shapes->chance(dottedFolderRate)) {
        // A folder named a dot and one character, holding a folder.
        const QString parent = _shapes->pick(folders.toVector());
        const QString dotted = join(parent, dotAndOneCharacter());
        const QString inside = join(dotted, _random.name());
        // The outer folder may already be there from the loop above; then only the inner one is
        // added. The order keeps the parent first.
        for (const QString &path : { dotted, inside }) {
            if (folders.contains(path))
                continue;
            Op op;
            op.kind = OpKind::MakeDirectory;
            op.path = path;
            folders.append(path);
            ops.append(op);
        }
    }
    const int fileCount = 6 + _random.below(12);
    QStringList files;
    for (int i = 0; i < fileCount; ++i) {
        Op op;
        op.kind = OpKind::CreateFile;
        const QString fileName = name();
        op.path = join(_random.pick(folders.toVector()), fileName);
        // A file must not take the path of a folder or of an earlier file, so fewer files than the
        // 6 to 17 aimed at may come out.
        if (folders.contains(op.path) || files.contains(op.path))
            continue;
        files.append(op.path);
        op.content = _random.content(_random.size());
        op.mtime = tick();
        ops.append(op);
    }
    return ops;
}

QVector<Op> ScenarioGenerator::excludedFiles()
{
    static const QVector<QString> names { QStringLiteral("draft.txt~"), QStringLiteral(".notes.swp"), QStringLiteral("movie.part"),
        QStringLiteral(".~lock.sheet.ods#"), QStringLiteral("#autosave#"), QStringLiteral(".Trash-1000"), QStringLiteral("Thumbs.db") };
    QVector<Op> ops;
    const int count = _random.below(3);
    const int first = _random.below(names.size());
    for (int i = 0; i < count; ++i) {
        Op op;
        op.side = _random.chance(0.5) ? Side::Local : Side::Server;
        op.kind = OpKind::CreateFile;
        // Consecutive names from a random start, wrapping round: with 7 names, start 6 and count 2
        // take indexes 6 and 0. As count is at most 2, no name comes up twice.
        op.path = names.at((first + i) % names.size());
        op.content = _random.content(1 + _random.below(100));
        op.mtime = tick();
        ops.append(op);
    }
    return ops;
}

QString ScenarioGenerator::name()
{
    // Drawn even when a dotted name replaces it, so this call takes the same draws from _random
    // with or without the shapes.
    const QString drawn = _random.name();
    return _shapes && _shapes->chance(dottedNameRate) ? dotAndOneCharacter() : drawn;
}

// Needs _shapes to be set; both callers test it first.
QString ScenarioGenerator::dotAndOneCharacter()
{
    static const QVector<QString> characters { QStringLiteral("x"), QStringLiteral("a"), QStringLiteral("Z"), QStringLiteral("7"),
        QStringLiteral("é") };
    return QLatin1Char('.') + _shapes->pick(characters);
}

QString ScenarioGenerator::freshName(const QString &parent, const TreeSnapshot &a, const TreeSnapshot &b)
{
    QString path;
    // Draws until the path is free on both sides, so that a creation on one side does not meet an
    // item of the other by accident.
    do {
        path = join(parent, name());
    } while (a.contains(path) || b.contains(path));
    return path;
}

QString ScenarioGenerator::anyFolder(const TreeSnapshot &tree)
{
    QStringList folders = tree.paths(true);
    // With the root added the list cannot be empty, so even an empty tree has a folder to offer.
    folders.prepend(QString());
    return _random.pick(folders.toVector());
}

QVector<Op> ScenarioGenerator::kept(const QVector<Op> &ops)
{
    // The whole group is checked before any of it is noted, so its members are not weighed against
    // each other. One clash drops them all, and no pair loses a half.
    for (const Op &op : ops) {
        if (wouldNeedUpload(op))
            return {};
    }
    for (const Op &op : ops)
        remember(op);
    return ops;
}

QVector<Op> ScenarioGenerator::next(const TreeSnapshot &local, const TreeSnapshot &server)
{
    // The shapes write local content, which has to go up.
    if (_shapes && _mix.uploads && _shapes->chance(compoundRate)) {
        QVector<Op> ops;
        switch (_shapes->below(3)) {
        case 0:
            ops = fileToFolderAtFileTime(local, server);
            break;
        case 1:
            ops = moveOutThenReplaceByFile(local, server);
            break;
        default:
            ops = deleteFolderHoldingConflictCopy(local, server);
            break;
        }
        // A shape that finds nothing to work on in the trees falls through to an ordinary draw.
        if (!ops.isEmpty())
            return kept(ops);
    }
    const int singles = _mix.local.size() + _mix.server.size();
    // Each entry for a pair weighs twice as much as a single one. With 4 local, 3 server and 2
    // pair entries there are 11 choices: 5 is the second server entry, 9 gives (9 - 7) / 2 = 1,
    // the second pair.
    const int choice = _random.below(singles + _mix.pairs.size() * 2);
    if (choice >= singles) {
        const auto p = _mix.pairs.at((choice - singles) / 2);
        return kept(pair(p.first, p.second, local, server));
    }
    const bool isLocal = choice < _mix.local.size();
    const Side side = isLocal ? Side::Local : Side::Server;
    const OpKind kind = isLocal ? _mix.local.at(choice) : _mix.server.at(choice - _mix.local.size());
    // The operation's own side goes first: items are picked from that tree, and the other one
    // serves to keep new names free.
    const Op op = isLocal ? single(side, kind, local, server) : single(side, kind, server, local);
    // single() returns an operation without a path when the tree holds nothing that fits the kind.
    if (op.path.isEmpty())
        return {};
    return kept({ op });
}

// The server replaces a file by a folder with something in it while the local
// side empties the file, the folder and the file at one modification time:
// no size and the same time on both, yet a folder is no version of a file.
QVector<Op> ScenarioGenerator::fileToFolderAtFileTime(const TreeSnapshot &local, const TreeSnapshot &server)
{
    // The path must be a file on both sides, since the server replaces it and the local side edits
    // it.
    const QStringList files = common(server.paths(false), local, false);
    if (files.isEmpty())
        return {};
    const QString path = _shapes->pick(files.toVector());
    const Op folder = opOf(Side::Server, OpKind::ReplaceFileByFolder, path, tick());
    const QString insidePath = freshName(path, local, server);
    Op inside = opOf(Side::Server, OpKind::CreateFile, insidePath, tick());
    inside.content = _random.content(_random.size());
    // Comes after the file is created inside, so that the creation cannot change the folder's time
    // once it is set.
    const Op folderTime = opOf(Side::Server, OpKind::TouchMtime, path, tick());
    // The content stays unset, which makes the file empty, and the time is copied from the
    // operation before instead of drawn, so that both are equal.
    const Op emptied = opOf(Side::Local, OpKind::ChangeContent, path, folderTime.mtime);
    QVector<Op> ops { folder, inside, folderTime, emptied };
    for (Op &op : ops)
        op.pair = QStringLiteral("file-to-folder-at-file-time");
    return ops;
}

// A local move of a folder out of its parent, then the parent replaced by a
// file, in one round: the move changes the parent on the server before its
// replacement goes up.
QVector<Op> ScenarioGenerator::moveOutThenReplaceByFile(const TreeSnapshot &local, const TreeSnapshot &server)
{
    QStringList nested;
    for (const QString &path : common(local.paths(true), server, true)) {
        // Only a folder below another one will do, as its parent is what gets replaced and the
        // root cannot be.
        if (path.contains(QLatin1Char('/')))
            nested.append(path);
    }
    if (nested.isEmpty())
        return {};
    const QString moved = _shapes->pick(nested.toVector());
    const QString parent = parentOf(moved);
    // The root is a target in any case. The parent and all below it are left out because the
    // parent is about to become a file; that also rules out the moved folder itself.
    QStringList targets { QString() };
    for (const QString &path : local.paths(true)) {
        if (path != parent && !path.startsWith(parent + QLatin1Char('/')))
            targets.append(path);
    }
    const QString into = _shapes->pick(targets.toVector());
    // Moving "a/b/c" into "a" gives "a/c". If either side already has that path, the next step
    // draws a new name in the same folder.
    const QString sameName = join(into, moved.mid(moved.lastIndexOf(QLatin1Char('/')) + 1));
    Op move = opOf(Side::Local, OpKind::Move, moved, tick());
    move.target = local.contains(sameName) || server.contains(sameName) ? freshName(into, local, server) : sameName;
    Op replace = opOf(Side::Local, OpKind::ReplaceFolderByFile, parent, tick());
    replace.content = _random.content(_random.size());
    // The order counts: replacing the parent first would take the folder away before it could be
    // moved out.
    QVector<Op> ops { move, replace };
    for (Op &op : ops)
        op.pair = QStringLiteral("move-out-then-folder-to-file");
    return ops;
}

// The server deletes a folder, with a folder in it, that holds a conflict
// copy here: where the server does not take conflict copies, the copy keeps
// the folder here while everything else in it goes.
QVector<Op> ScenarioGenerator::deleteFolderHoldingConflictCopy(const TreeSnapshot &local, const TreeSnapshot &server)
{
    const QStringList folders = common(server.paths(true), local, true);
    QStringList withFolderBelow;
    for (const QString &folder : folders) {
        // The slash keeps a folder from matching itself or a sibling such as "ab" for "a".
        const bool hasFolderBelow = std::any_of(folders.cbegin(), folders.cend(),
            [&](const QString &other) { return other.startsWith(folder + QLatin1Char('/')); });
        if (hasFolderBelow)
            withFolderBelow.append(folder);
    }
    if (withFolderBelow.isEmpty())
        return {};
    const QString folder = _shapes->pick(withFolderBelow.toVector());
    const QString copyPath = join(folder, QStringLiteral("mine (conflicted copy 2020-01-01 000000).txt"));
    // The copy's name is fixed, so a folder that already holds one on either side cannot be used
    // again, and next() goes on to an ordinary draw.
    if (local.contains(copyPath) || server.contains(copyPath))
        return {};
    Op copy = opOf(Side::Local, OpKind::CreateFile, copyPath, tick());
    copy.content = _random.content(_random.size());
    // The copy is created first, so that it already lies in the local folder when the server's
    // deletion is synced.
    QVector<Op> ops { copy, opOf(Side::Server, OpKind::Delete, folder, tick()) };
    for (Op &op : ops)
        op.pair = QStringLiteral("server-deletes-folder-holding-conflict-copy");
    return ops;
}

Op ScenarioGenerator::single(Side side, OpKind kind, const TreeSnapshot &tree, const TreeSnapshot &other)
{
    Op op;
    op.side = side;
    op.kind = kind;
    // Advances the time even if the draw then finds nothing and returns empty.
    op.mtime = tick();
    const QStringList files = tree.paths(false);
    QStringList all = tree.entries().keys();
    switch (kind) {
    case OpKind::CreateFile:
        op.path = freshName(anyFolder(tree), tree, other);
        op.content = _random.content(_random.size());
        break;
    case OpKind::MakeDirectory:
        op.path = freshName(anyFolder(tree), tree, other);
        break;
    case OpKind::ChangeContent:
    case OpKind::TouchMtime:
    case OpKind::ReplaceFileByFolder:
        if (files.isEmpty())
            return {};
        op.path = _random.pick(files.toVector());
        // An edit gets new content; the other two kinds carry the content the file has now.
        op.content = kind == OpKind::ChangeContent ? _random.content(_random.size()) : tree.value(op.path).content;
        break;
    case OpKind::ChangeContentSameSize: {
        QStringList sized;
        for (const QString &path : files) {
            // Very small files are left out. An empty one, for instance, could not change at all
            // while keeping its size.
            if (tree.value(path).content.size() >= 16)
                sized.append(path);
        }
        if (sized.isEmpty())
            return {};
        op.path = _random.pick(sized.toVector());
        op.content = _random.content(tree.value(op.path).content.size());
        break;
    }
    case OpKind::Delete:
        if (all.isEmpty())
            return {};
        op.path = _random.pick(all.toVector());
        break;
    case OpKind::ReplaceFolderByFile: {
        const QStringList folders = tree.paths(true);
        if (folders.isEmpty())
            return {};
        op.path = _random.pick(folders.toVector());
        op.content = _random.content(_random.size());
        break;
    }
    case OpKind::Rename:
    case OpKind::Move: {
        if (all.isEmpty())
            return {};
        op.path = _random.pick(all.toVector());
        QString folder = parentOf(op.path);
        if (kind == OpKind::Move) {
            folder = anyFolder(tree);
            // A folder cannot go into itself or into anything below it. The draw is given up, not
            // repeated.
            if (folder == op.path || folder.startsWith(op.path + QLatin1Char('/')))
                return {};
        }
        const QString name = op.path.mid(op.path.lastIndexOf(QLatin1Char('/')) + 1);
        // About half of the moves keep the item's name, the others get a new one. A rename stays
        // in its folder and takes a new name in any case.
        op.target = (kind == OpKind::Move && _random.chance(0.5)) ? join(folder, name) : freshName(folder, tree, other);
        // Catches a kept name that is taken on either side. It also catches a move to where the
        // item already is: "a/x.txt" drawn into "a" has itself as its target.
        if (tree.contains(op.target) || other.contains(op.target))
            return {};
        break;
    }
    }
    return op;
}

QVector<Op> ScenarioGenerator::pair(PairKind kind, Side side, const TreeSnapshot &local, const TreeSnapshot &server)
{
    // From here on, mine is the side of the first operation and theirs the side that acts against
    // it, so each kind is written once and works in both directions.
    const TreeSnapshot &mine = side == Side::Local ? local : server;
    const TreeSnapshot &theirs = side == Side::Local ? server : local;
    Op first;
    first.side = side;
    first.mtime = tick();
    Op second;
    second.side = otherSide(side);
    second.mtime = tick();
    // Only items that both sides hold as the same kind can be fought over.
    const QStringList files = common(mine.paths(false), theirs, false);
    const QStringList folders = common(mine.paths(true), theirs, true);
    switch (kind) {
    case PairKind::CreateSameNameBothSides:
    case PairKind::CreateSameFolderBothSides: {
        first.kind = second.kind = kind == PairKind::CreateSameNameBothSides ? OpKind::CreateFile : OpKind::MakeDirectory;
        QStringList parents = folders;
        parents.prepend(QString());
        // The parent exists on both sides and the name on neither, so both creations can be
        // carried out and meet at one path.
        first.path = second.path = freshName(_random.pick(parents.toVector()), local, server);
        if (first.kind == OpKind::CreateFile) {
            first.content = _random.content(_random.size());
            second.content = _random.content(_random.size());
        }
        break;
    }
    case PairKind::EditBothSides:
    // The first side edits, deletes or renames while the second one edits the same file.
    case PairKind::DeleteWhileOtherEdits:
    case PairKind::RenameWhileOtherEdits:
        if (files.isEmpty())
            return {};
        first.path = second.path = _random.pick(files.toVector());
        second.kind = OpKind::ChangeContent;
        second.content = _random.content(_random.size());
        if (kind == PairKind::EditBothSides) {
            first.kind = OpKind::ChangeContent;
            first.content = _random.content(_random.size());
        } else if (kind == PairKind::DeleteWhileOtherEdits) {
            first.kind = OpKind::Delete;
        } else {
            first.kind = OpKind::Rename;
            // Stays in the same folder, under a name free on both sides, so the rename meets only
            // the edit and no second clash.
            first.target = freshName(parentOf(first.path), local, server);
        }
        break;
    case PairKind::DeleteTreeWhileOtherAdds: {
        if (folders.isEmpty())
            return {};
        first.kind = OpKind::Delete;
        first.path = _random.pick(folders.toVector());
        // The subtree includes the folder itself, which both sides have, so there is at least one
        // parent to pick.
        const QStringList inside = common(theirs.subtree(first.path), theirs, true);
        second.kind = _random.chance(0.2) ? OpKind::MakeDirectory : OpKind::CreateFile;
        second.path = freshName(_random.pick(inside.toVector()), local, server);
        // Draws a second name below the first, for example "a/n" becomes "a/n/m", where "a/n" does
        // not exist yet.
        if (_random.chance(0.3))
            second.path = freshName(second.path, local, server); // with a new folder on the way
        if (second.kind == OpKind::CreateFile)
            second.content = _random.content(_random.size());
        break;
    }
    }
    // Both halves carry the same label, which ties them together once they stand in a longer list
    // of operations.
    first.pair = second.pair = pairName(kind);
    return { first, second };
}

} // namespace Scenarios
