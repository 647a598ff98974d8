/*
 * Reads a local folder or a user's tree on the test server into the same kind of map, from path
 * below the root to entry, so that the two can be compared key by key. The disk is walked by an
 * iterator, the server by recursion over its nodes. The map is sorted by path, so the lists and
 * differences drawn from it come out in a stable order.
 */
#include "scenarios/treesnapshot.h"

#include "server/filenode.h"
#include "server/filetree.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

namespace Scenarios {

using namespace FHC::TestServer;

TreeSnapshot TreeSnapshot::ofLocal(const QString &root, const Filter &leaveOut)
{
    TreeSnapshot snapshot;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString full = it.next();
        // Cuts off the root and one slash, whether or not the root was given with it: "/r" and
        // "/r/" both turn "/r/a/b" into "a/b", the form collect builds.
        const QString path = full.mid(root.size() + (root.endsWith(QLatin1Char('/')) ? 0 : 1));
        // Leaves out this one path only: the iterator still goes into a folder the filter matched,
        // so the filter is asked about each path below it too.
        if (leaveOut && leaveOut(path))
            continue;
        TreeEntry entry;
        entry.isDirectory = it.fileInfo().isDir();
        if (!entry.isDirectory) {
            QFile file(full);
            // The marker keeps a file that cannot be opened from passing for an empty one.
            entry.content = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
        }
        snapshot._entries.insert(path, entry);
    }
    return snapshot;
}

namespace {

void collect(Server &server, FileTree *tree, const FileNode *node, const QString &path, const TreeSnapshot::Filter &leaveOut,
    QMap<QString, TreeEntry> *into)
{
    for (const auto &child : node->children) {
        const FileNode *c = child.second.get();
        const QString childPath = path.isEmpty() ? c->name : path + QLatin1Char('/') + c->name;
        // Unlike on the local side, leaving out a folder here leaves out all below it, as the
        // recursion is not reached.
        if (leaveOut && leaveOut(childPath))
            continue;
        TreeEntry entry;
        entry.isDirectory = c->isDirectory;
        entry.etag = c->etag;
        entry.fileId = server.treeContext().idForm(c->fileId).toLatin1();
        if (!c->isDirectory)
            entry.content = tree->readAll(c);
        into->insert(childPath, entry);
        if (c->isDirectory)
            collect(server, tree, c, childPath, leaveOut, into);
    }
}

} // namespace

TreeSnapshot TreeSnapshot::ofServer(Server &server, const QString &user, const Filter &leaveOut)
{
    TreeSnapshot snapshot;
    FileTree *tree = server.tree(user);
    // Without a tree the snapshot stays empty, and compare then reports each local path as only
    // local.
    if (tree)
        collect(server, tree, tree->root(), QString(), leaveOut, &snapshot._entries);
    return snapshot;
}

// Keys are the full paths and no filter applies. A file changed at 1000 ms holding "ab" gives
// "1000 ab"; a folder gives its time alone.
QMap<QString, QByteArray> TreeSnapshot::fingerprint(const QString &root)
{
    QMap<QString, QByteArray> result;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString full = it.next();
        QByteArray print = QByteArray::number(it.fileInfo().lastModified().toMSecsSinceEpoch());
        if (it.fileInfo().isFile()) {
            QFile file(full);
            print += ' ' + (file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>"));
        }
        result.insert(full, print);
    }
    return result;
}

QStringList TreeSnapshot::paths(bool directories) const
{
    QStringList result;
    for (auto it = _entries.cbegin(); it != _entries.cend(); ++it) {
        if (it.value().isDirectory == directories)
            result.append(it.key());
    }
    return result;
}

QStringList TreeSnapshot::subtree(const QString &path) const
{
    QStringList result;
    // The slash keeps siblings out: "a" takes "a/b" but not "ab".
    const QString prefix = path + QLatin1Char('/');
    for (auto it = _entries.cbegin(); it != _entries.cend(); ++it) {
        if (it.key() == path || it.key().startsWith(prefix))
            result.append(it.key());
    }
    return result;
}

TreeSnapshot TreeSnapshot::without(const QSet<QString> &paths) const
{
    TreeSnapshot copy = *this;
    // Removes exact keys only: what lies below a folder stays unless it is listed too, as subtree
    // lists it.
    for (const QString &path : paths)
        copy._entries.remove(path);
    return copy;
}

QStringList TreeSnapshot::compare(const TreeSnapshot &local, const TreeSnapshot &server)
{
    QStringList problems;
    for (auto it = local._entries.cbegin(); it != local._entries.cend(); ++it) {
        if (!server.contains(it.key())) {
            problems.append(QStringLiteral("\"%1\" only locally").arg(it.key()));
            continue;
        }
        const TreeEntry remote = server.value(it.key());
        // A differing type is reported alone, without a look at the contents. ETag and file id are
        // not compared, since ofLocal leaves them empty.
        if (remote.isDirectory != it.value().isDirectory)
            problems.append(QStringLiteral("\"%1\" is a %2 locally, a %3 on the server")
                                .arg(it.key(), it.value().isDirectory ? QStringLiteral("folder") : QStringLiteral("file"),
                                    remote.isDirectory ? QStringLiteral("folder") : QStringLiteral("file")));
        else if (remote.content != it.value().content)
            problems.append(QStringLiteral("\"%1\" differs: local %2 bytes \"%3\", server %4 bytes \"%5\"")
                                .arg(it.key())
                                .arg(it.value().content.size())
                                .arg(QString::fromLatin1(it.value().content.left(10)))
                                .arg(remote.content.size())
                                .arg(QString::fromLatin1(remote.content.left(10))));
    }
    // Paths held by both sides were judged above, so this pass looks only for names missing
    // locally.
    for (auto it = server._entries.cbegin(); it != server._entries.cend(); ++it) {
        if (!local.contains(it.key()))
            problems.append(QStringLiteral("\"%1\" only on the server").arg(it.key()));
    }
    return problems;
}

} // namespace Scenarios
