#include "scenarios/scenariogenerator.h"

namespace Scenarios {

namespace {

QString join(const QString &parent, const QString &name)
{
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
        if (other.contains(path) && other.value(path).isDirectory == directories)
            result.append(path);
    }
    return result;
}

bool overlaps(const QString &a, const QString &b)
{
    return a == b || a.startsWith(b + QLatin1Char('/')) || b.startsWith(a + QLatin1Char('/'));
}

bool overlapsAny(const Op &op, const QStringList &paths)
{
    for (const QString &path : paths) {
        if (overlaps(op.path, path) || (!op.target.isEmpty() && overlaps(op.target, path)))
            return true;
    }
    return false;
}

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
    remember(op);
    return op;
}

QVector<Op> ScenarioGenerator::initialTree()
{
    QVector<Op> ops;
    TreeSnapshot none;
    QStringList folders { QString() };
    const int folderCount = 3 + _random.below(5);
    for (int i = 0; i < folderCount; ++i) {
        Op op;
        op.kind = OpKind::MakeDirectory;
        const QString folderName = _random.name();
        op.path = join(_random.pick(folders.toVector()), folderName);
        if (folders.contains(op.path))
            continue;
        folders.append(op.path);
        ops.append(op);
    }
    const int fileCount = 6 + _random.below(12);
    QStringList files;
    for (int i = 0; i < fileCount; ++i) {
        Op op;
        op.kind = OpKind::CreateFile;
        const QString fileName = _random.name();
        op.path = join(_random.pick(folders.toVector()), fileName);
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
        op.path = names.at((first + i) % names.size());
        op.content = _random.content(1 + _random.below(100));
        op.mtime = tick();
        ops.append(op);
    }
    return ops;
}

QString ScenarioGenerator::freshName(const QString &parent, const TreeSnapshot &a, const TreeSnapshot &b)
{
    QString path;
    do {
        path = join(parent, _random.name());
    } while (a.contains(path) || b.contains(path));
    return path;
}

QString ScenarioGenerator::anyFolder(const TreeSnapshot &tree)
{
    QStringList folders = tree.paths(true);
    folders.prepend(QString());
    return _random.pick(folders.toVector());
}

QVector<Op> ScenarioGenerator::next(const TreeSnapshot &local, const TreeSnapshot &server)
{
    const int singles = _mix.local.size() + _mix.server.size();
    const int choice = _random.below(singles + _mix.pairs.size() * 2);
    if (choice >= singles) {
        const auto p = _mix.pairs.at((choice - singles) / 2);
        const QVector<Op> ops = pair(p.first, p.second, local, server);
        for (const Op &op : ops) {
            if (wouldNeedUpload(op))
                return {};
        }
        for (const Op &op : ops)
            remember(op);
        return ops;
    }
    const bool isLocal = choice < _mix.local.size();
    const Side side = isLocal ? Side::Local : Side::Server;
    const OpKind kind = isLocal ? _mix.local.at(choice) : _mix.server.at(choice - _mix.local.size());
    const Op op = isLocal ? single(side, kind, local, server) : single(side, kind, server, local);
    if (op.path.isEmpty() || wouldNeedUpload(op))
        return {};
    remember(op);
    return { op };
}

Op ScenarioGenerator::single(Side side, OpKind kind, const TreeSnapshot &tree, const TreeSnapshot &other)
{
    Op op;
    op.side = side;
    op.kind = kind;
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
        op.content = kind == OpKind::ChangeContent ? _random.content(_random.size()) : tree.value(op.path).content;
        break;
    case OpKind::ChangeContentSameSize: {
        QStringList sized;
        for (const QString &path : files) {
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
            if (folder == op.path || folder.startsWith(op.path + QLatin1Char('/')))
                return {};
        }
        const QString name = op.path.mid(op.path.lastIndexOf(QLatin1Char('/')) + 1);
        op.target = (kind == OpKind::Move && _random.chance(0.5)) ? join(folder, name) : freshName(folder, tree, other);
        if (tree.contains(op.target) || other.contains(op.target))
            return {};
        break;
    }
    }
    return op;
}

QVector<Op> ScenarioGenerator::pair(PairKind kind, Side side, const TreeSnapshot &local, const TreeSnapshot &server)
{
    const TreeSnapshot &mine = side == Side::Local ? local : server;
    const TreeSnapshot &theirs = side == Side::Local ? server : local;
    Op first;
    first.side = side;
    first.mtime = tick();
    Op second;
    second.side = otherSide(side);
    second.mtime = tick();
    const QStringList files = common(mine.paths(false), theirs, false);
    const QStringList folders = common(mine.paths(true), theirs, true);
    switch (kind) {
    case PairKind::CreateSameNameBothSides:
    case PairKind::CreateSameFolderBothSides: {
        first.kind = second.kind = kind == PairKind::CreateSameNameBothSides ? OpKind::CreateFile : OpKind::MakeDirectory;
        QStringList parents = folders;
        parents.prepend(QString());
        first.path = second.path = freshName(_random.pick(parents.toVector()), local, server);
        if (first.kind == OpKind::CreateFile) {
            first.content = _random.content(_random.size());
            second.content = _random.content(_random.size());
        }
        break;
    }
    case PairKind::EditBothSides:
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
            first.target = freshName(parentOf(first.path), local, server);
        }
        break;
    case PairKind::DeleteTreeWhileOtherAdds: {
        if (folders.isEmpty())
            return {};
        first.kind = OpKind::Delete;
        first.path = _random.pick(folders.toVector());
        const QStringList inside = common(theirs.subtree(first.path), theirs, true);
        second.kind = _random.chance(0.2) ? OpKind::MakeDirectory : OpKind::CreateFile;
        second.path = freshName(_random.pick(inside.toVector()), local, server);
        if (_random.chance(0.3))
            second.path = freshName(second.path, local, server); // with a new folder on the way
        if (second.kind == OpKind::CreateFile)
            second.content = _random.content(_random.size());
        break;
    }
    }
    first.pair = second.pair = pairName(kind);
    return { first, second };
}

} // namespace Scenarios
