/*
 * Carries ETags and file ids from one server run to the next in a JSON object that maps each user
 * to an array of nodes. On the way in, read loads and deletes the file, take and parse check its
 * entries into _users, and restore then matches them by path against a loaded tree. write goes the
 * other way, from trees to file, without touching _users. So read has to come before restore.
 */
#include "server/etagstore.h"

#include "server/filetree.h"
#include "server/privatefile.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QSet>

#include <cmath>
#include <limits>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

Q_LOGGING_CATEGORY(lcEtagStore, "tidewell.testserver.etags", QtInfoMsg)

namespace FHC {
namespace TestServer {

namespace {

    // The store's numbers are JSON numbers, whole ones exact up to here.
    constexpr qint64 largestExact = (qint64(1) << 53) - 1;

    // A whole number within [least, most], which lie within largestExact.
    std::optional<qint64> wholeNumber(const QJsonValue &value, qint64 least, qint64 most)
    {
        if (!value.isDouble())
            return std::nullopt;
        const double number = value.toDouble();
        if (!(number >= static_cast<double>(least) && number <= static_cast<double>(most)) || std::trunc(number) != number)
            return std::nullopt;
        return static_cast<qint64>(number);
    }

    QString childPath(const QString &parent, const QString &name)
    {
        // The root's path is "/" alone and already ends in the separator: "/" and "a" give "/a",
        // "/a" and "b" give "/a/b".
        return parent.size() == 1 ? parent + name : parent + QLatin1Char('/') + name;
    }

    // Every node with its path, parents before their children; a work list, as trees can be large.
    template<typename Node>
    std::vector<std::pair<Node *, QString>> preOrder(Node *root)
    {
        std::vector<std::pair<Node *, QString>> order { { root, QStringLiteral("/") } };
        for (size_t i = 0; i < order.size(); ++i) {
            // Node and path are copied out because emplace_back below may reallocate the vector,
            // which would leave a reference into it dangling; the index stays valid.
            Node *node = order[i].first;
            const QString path = order[i].second;
            for (const auto &child : node->children)
                order.emplace_back(child.second.get(), childPath(path, child.first));
        }
        return order;
    }

} // namespace

bool EtagStore::read(const QString &path, QString *error)
{
    QJsonDocument document;
    QString unreadable;
    if (PrivateFile::readJson(path, &document, &unreadable)) {
        if (document.isNull())
            return true;
        if (!document.isObject())
            unreadable = QStringLiteral("%1 is not a store of ETags").arg(path);
    }
    // A cache of what the files had: without it they only get new ETags and ids.
    if (unreadable.isEmpty())
        take(document.object());
    else
        qCWarning(lcEtagStore).noquote() << unreadable + QStringLiteral("; removed, every file gets a new ETag and id");
    // Removed whether it could be used or not. When this fails the entries are already in _users,
    // so a false return does not mean that nothing was taken.
    if (!QFile::remove(path)) {
        *error = QStringLiteral("cannot remove %1 after reading it").arg(path);
        return false;
    }
    return true;
}

void EtagStore::take(const QJsonObject &users)
{
    // Both sets span all users, since an id or ETag may occur only once in the whole store; of two
    // entries that share one, the first accepted wins.
    QSet<quint64> fileIds;
    QSet<QByteArray> etags;
    for (auto user = users.begin(); user != users.end(); ++user) {
        if (!user.value().isArray()) {
            qCWarning(lcEtagStore) << "not taken from the store of ETags:" << user.key() << "- no list of entries";
            continue;
        }
        QHash<QString, Entry> &entries = _users[user.key()];
        for (const QJsonValue &value : user.value().toArray()) {
            QString nodePath;
            Entry entry;
            const char *why = parse(value.toObject(), &nodePath, &entry);
            if (!why && fileIds.contains(entry.fileId))
                why = "its file id is an earlier entry's";
            if (!why && etags.contains(entry.etag))
                why = "its ETag is an earlier entry's";
            if (why) {
                qCWarning(lcEtagStore) << "not taken from the store of ETags:" << user.key() << nodePath << '-' << why;
                continue;
            }
            // Only accepted entries claim their id and ETag, so a refused one does not shut out a
            // later entry. The highest id stays as it is when drop removes a user.
            fileIds.insert(entry.fileId);
            etags.insert(entry.etag);
            _highestFileId = qMax(_highestFileId, entry.fileId);
            entries.insert(nodePath, entry);
        }
    }
}

// Only what the server itself writes: its ETags go into headers and XML as they are,
// and its ids must stay unique and leave room for the next.
const char *EtagStore::parse(const QJsonObject &object, QString *path, Entry *entry)
{
    *path = object.value(QStringLiteral("path")).toString();
    if (!path->startsWith(QLatin1Char('/')))
        return "no path";
    entry->etag = object.value(QStringLiteral("etag")).toString().toLatin1();
    if (!TreeContext::isOwnEtag(entry->etag))
        return "an ETag not of the server's form";
    const auto fileId = wholeNumber(object.value(QStringLiteral("id")), 1, largestExact);
    if (!fileId)
        return "a file id out of range or not a whole number";
    entry->fileId = static_cast<quint64>(*fileId);
    // write gives every directory this key, 0 for an empty one, so its presence alone tells
    // directories from files.
    entry->isDirectory = object.contains(QStringLiteral("children"));
    if (entry->isDirectory) {
        const auto children = wholeNumber(object.value(QStringLiteral("children")), 0, std::numeric_limits<int>::max());
        if (!children)
            return "a count of children out of range or not a whole number";
        entry->children = static_cast<int>(*children);
        return nullptr;
    }
    const auto mtime = wholeNumber(object.value(QStringLiteral("mtime")), -largestExact, largestExact);
    const auto size = wholeNumber(object.value(QStringLiteral("size")), 0, largestExact);
    if (!mtime || !size)
        return "an mtime or size out of range or not a whole number";
    entry->mtime = *mtime;
    entry->size = *size;
    return nullptr;
}

void EtagStore::restore(FileTree *tree)
{
    const auto found = _users.constFind(tree->user());
    if (found == _users.constEnd())
        return;
    const QHash<QString, Entry> &entries = *found;

    // Children before their parents: a folder keeps its ETag only when all it holds kept theirs.
    const auto order = preOrder(tree->root());
    // How many direct children of a folder got their old ETag back; the count is complete once the
    // reversed order reaches the folder.
    std::unordered_map<const FileNode *, size_t> keptChildren;
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        FileNode *node = it->first;
        const auto entry = entries.constFind(it->second);
        // A path that changed between file and folder counts as new and keeps the id and ETag it
        // was loaded with.
        if (entry == entries.constEnd() || entry->isDirectory != node->isDirectory)
            continue;
        // The id returns even when the content changed, as long as path and kind are the same;
        // only the ETag depends on the checks below.
        node->fileId = entry->fileId;
        // Both counts are needed. Of 3 written children, one deleted leaves 2 kept of 2 present,
        // which only the written 3 gives away; one renamed leaves 3 present as written, but just 2
        // kept. An empty folder passes with 0 in all three.
        const bool unchanged = node->isDirectory
            ? static_cast<size_t>(entry->children) == node->children.size() && keptChildren[node] == node->children.size()
            : entry->mtime == node->mtime && entry->size == node->size;
        // A changed node is not counted for its parent, so the folders above it, up to the root,
        // do not get their old ETags back either.
        if (!unchanged)
            continue;
        node->etag = entry->etag;
        if (node->parent)
            ++keptChildren[node->parent];
    }
}

bool EtagStore::write(const QString &path, const std::map<QString, std::unique_ptr<FileTree>> &trees, QString *error)
{
    // restore looks users up by tree->user(), so the keys of trees have to be those same names.
    QJsonObject users;
    for (const auto &tree : trees) {
        QJsonArray nodes;
        for (const auto &[node, nodePath] : preOrder<const FileNode>(tree.second->root())) {
            QJsonObject object {
                { QStringLiteral("path"), nodePath },
                { QStringLiteral("etag"), QString::fromLatin1(node->etag) },
                { QStringLiteral("id"), static_cast<double>(node->fileId) },
            };
            if (node->isDirectory) {
                object.insert(QStringLiteral("children"), static_cast<int>(node->children.size()));
            } else {
                object.insert(QStringLiteral("mtime"), static_cast<double>(node->mtime));
                object.insert(QStringLiteral("size"), static_cast<double>(node->size));
            }
            nodes.append(object);
        }
        users.insert(tree.first, nodes);
    }
    return PrivateFile::write(path, QJsonDocument(users).toJson(QJsonDocument::Compact), error);
}

} // namespace TestServer
} // namespace FHC
