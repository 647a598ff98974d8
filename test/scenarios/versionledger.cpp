#include "scenarios/versionledger.h"

#include <QBitArray>
#include <QRegularExpression>

namespace Scenarios {

void VersionLedger::addBase(const QString &path, const QByteArray &content)
{
    Version v;
    v.content = content;
    v.base = true;
    v.lineage.insert(path);
    v.origin = QStringLiteral("held by both sides at the start of the round");
    _versions.append(v);
}

void VersionLedger::written(Side side, const QString &path, const QByteArray &content, int epoch, const QString &origin,
                            const QMap<QString, QByteArray> &held)
{
    removed(side, { path }, epoch, held);
    Version v;
    v.content = content;
    v.side = side;
    v.epoch = epoch;
    v.lineage.insert(path);
    v.origin = origin;
    _versions.append(v);
}

namespace {

// The names, and each also without its conflict tags: a conflict copy made of
// a conflict copy carries the tags of both.
QSet<QString> withUntaggedNames(const QSet<QString> &names)
{
    QSet<QString> result = names;
    for (const QString &name : names)
        result.insert(VersionLedger::withoutConflictTag(name));
    return result;
}

} // namespace

void VersionLedger::removed(Side side, const QStringList &paths, int epoch, const QMap<QString, QByteArray> &held)
{
    for (Version &v : _versions) {
        if (v.released)
            continue;
        // The version may be under a name that moves on both sides made,
        // where the engine put it before the side changed it.
        const QSet<QString> names = reachable(v.lineage);
        // Or, held there, in a conflict copy the engine had moved it to, or
        // under a folder of its own side the engine had renamed as the other
        // side had renamed it under the old name.
        const QSet<QString> heldNames = withUntaggedNames(reachable(v.lineage, true));
        bool hit = false;
        for (const QString &path : paths) {
            const bool heldThere = held.contains(path) && held.value(path) == v.content && isNameOrCopyOf(path, heldNames);
            hit = hit || names.contains(path) || heldThere;
        }
        if (hit && (v.base || v.side == side || epoch > v.epoch))
            v.released = true;
    }
}

void VersionLedger::moved(const QString &from, const QString &to, const QStringList &paths)
{
    _moves.append({ from, to });
    for (Version &v : _versions) {
        // A conflict copy the engine made of a version carries it too.
        const QSet<QString> names = withUntaggedNames(v.lineage);
        for (const QString &path : paths) {
            if (v.lineage.contains(path) || isNameOrCopyOf(path, names))
                v.lineage.insert(to + path.mid(from.size()));
        }
    }
}

namespace {

// `name` after a move of `from` to `to`, or empty when the move leaves it be.
QString movedBy(const QString &name, const QString &from, const QString &to)
{
    if (name == from)
        return to;
    if (name.startsWith(from + QLatin1Char('/')))
        return to + name.mid(from.size());
    return QString();
}

} // namespace

QSet<QString> VersionLedger::reachable(const QSet<QString> &lineage, bool aliases) const
{
    // A move happens once: a chain of names takes each move at most once, and
    // back to the old name (with `aliases`) at most once. Taking a move again
    // could only model a move nobody made, and where two folders were moved
    // into each other, one by each side, it nests them into each other
    // without end.
    using Step = QPair<QString, QBitArray>;
    QSet<QString> names = lineage;
    QSet<Step> seen;
    QVector<Step> pending;
    for (const QString &name : lineage)
        pending.append({ name, QBitArray(2 * _moves.size()) });
    const auto take = [&](const Step &step, int use, const QString &other) {
        if (other.isEmpty() || step.second.testBit(use))
            return;
        names.insert(other);
        QBitArray used = step.second;
        used.setBit(use);
        pending.append({ other, used });
    };
    while (!pending.isEmpty()) {
        const Step step = pending.takeLast();
        if (seen.contains(step))
            continue;
        seen.insert(step);
        for (int i = 0; i < _moves.size(); ++i) {
            const auto &move = _moves.at(i);
            take(step, 2 * i, movedBy(step.first, move.first, move.second));
            // A name one side gave under a folder the other side had
            // renamed is that side's old name of the same item, which
            // its own moves then carry on.
            if (aliases)
                take(step, 2 * i + 1, movedBy(step.first, move.second, move.first));
        }
    }
    return names;
}

namespace {

const QRegularExpression &conflictTag()
{
    static const QRegularExpression tag(QStringLiteral(" \\(conflicted copy [^)]*\\)"));
    return tag;
}

} // namespace

QString VersionLedger::withoutConflictTag(const QString &path)
{
    // A conflict copy may get a conflict copy in turn, and a folder may have
    // been kept as one with everything in it: every tag goes.
    QString result = path;
    return result.remove(conflictTag());
}

namespace {

// One part of a path against the part of a name it may have come from: the
// same, or a conflict copy of it. A name near the 255-byte limit has no room
// for the tag: its copy keeps the tag and the extension and as much of the
// base as fits.
bool partMadeFrom(const QString &part, const QString &original)
{
    if (part == original || VersionLedger::withoutConflictTag(part) == original)
        return true;
    const auto match = conflictTag().match(part);
    if (!match.hasMatch())
        return false;
    const QString before = part.left(match.capturedStart());
    const QString after = part.mid(match.capturedEnd());
    return before.size() + after.size() < original.size() && original.startsWith(before) && original.endsWith(after)
        && (original + match.captured()).toUtf8().size() > 255;
}

} // namespace

bool VersionLedger::isNameOrCopyOf(const QString &path, const QSet<QString> &names)
{
    if (names.contains(withoutConflictTag(path)))
        return true;
    if (!path.contains(QLatin1String(" (conflicted copy ")))
        return false;
    // A file, or a folder above it, may have been moved aside under a cut name.
    const QStringList parts = path.split(QLatin1Char('/'));
    for (const QString &name : names) {
        const QStringList originals = name.split(QLatin1Char('/'));
        if (originals.size() != parts.size())
            continue;
        bool all = true;
        for (int i = 0; i < parts.size() && all; ++i)
            all = partMadeFrom(parts.at(i), originals.at(i));
        if (all)
            return true;
    }
    return false;
}

QStringList VersionLedger::missingFrom(const TreeSnapshot &tree) const
{
    QStringList missing;
    for (const Version &v : _versions) {
        if (v.released)
            continue;
        // A conflict copy carried over from an earlier round is known by its
        // tagged name; it still counts under the name it was made from. The
        // tagged name stays too: near the 255-byte limit a copy made of that
        // copy is cut from it, tag and all.
        const QSet<QString> names = withUntaggedNames(reachable(v.lineage, true));
        bool found = false;
        for (auto it = tree.entries().cbegin(); it != tree.entries().cend() && !found; ++it) {
            found = !it.value().isDirectory && it.value().content == v.content && isNameOrCopyOf(it.key(), names);
        }
        if (!found) {
            QStringList names = v.lineage.values();
            names.sort();
            missing.append(QStringLiteral("version %1 bytes \"%2\" (%3) is lost; it was known as \"%4\"")
                               .arg(v.content.size())
                               .arg(QString::fromLatin1(v.content.left(10)), v.origin, names.join(QStringLiteral("\", \""))));
        }
    }
    return missing;
}

} // namespace Scenarios
