#include "server/etagstore.h"

#include "server/filetree.h"
#include "server/privatefile.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <unordered_map>
#include <utility>
#include <vector>

namespace FHC {
namespace TestServer {

namespace {

    QString childPath(const QString &parent, const QString &name)
    {
        return parent.size() == 1 ? parent + name : parent + QLatin1Char('/') + name;
    }

    // Every node with its path, parents before their children; a work list, as trees can be large.
    template<typename Node>
    std::vector<std::pair<Node *, QString>> preOrder(Node *root)
    {
        std::vector<std::pair<Node *, QString>> order { { root, QStringLiteral("/") } };
        for (size_t i = 0; i < order.size(); ++i) {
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
    if (!PrivateFile::readJson(path, &document, error))
        return false;
    if (document.isNull())
        return true;
    if (!document.isObject()) {
        *error = QStringLiteral("%1 is not a store of ETags").arg(path);
        return false;
    }
    const QJsonObject users = document.object();
    for (auto user = users.begin(); user != users.end(); ++user) {
        QHash<QString, Entry> &entries = _users[user.key()];
        for (const QJsonValue &value : user.value().toArray()) {
            const QJsonObject object = value.toObject();
            Entry entry;
            entry.etag = object.value(QStringLiteral("etag")).toString().toLatin1();
            entry.fileId = static_cast<quint64>(object.value(QStringLiteral("id")).toDouble());
            entry.isDirectory = object.contains(QStringLiteral("children"));
            entry.children = object.value(QStringLiteral("children")).toInt();
            entry.mtime = static_cast<qint64>(object.value(QStringLiteral("mtime")).toDouble());
            entry.size = static_cast<qint64>(object.value(QStringLiteral("size")).toDouble());
            const QString nodePath = object.value(QStringLiteral("path")).toString();
            if (entry.etag.isEmpty() || entry.fileId == 0 || !nodePath.startsWith(QLatin1Char('/')))
                continue;
            _highestFileId = qMax(_highestFileId, entry.fileId);
            entries.insert(nodePath, entry);
        }
    }
    if (!QFile::remove(path)) {
        *error = QStringLiteral("cannot remove %1 after reading it").arg(path);
        return false;
    }
    return true;
}

void EtagStore::restore(FileTree *tree)
{
    const auto found = _users.constFind(tree->user());
    if (found == _users.constEnd())
        return;
    const QHash<QString, Entry> &entries = *found;

    // Children before their parents: a folder keeps its ETag only when all it holds kept theirs.
    const auto order = preOrder(tree->root());
    std::unordered_map<const FileNode *, size_t> keptChildren;
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        FileNode *node = it->first;
        const auto entry = entries.constFind(it->second);
        if (entry == entries.constEnd() || entry->isDirectory != node->isDirectory)
            continue;
        node->fileId = entry->fileId;
        const bool unchanged = node->isDirectory
            ? static_cast<size_t>(entry->children) == node->children.size() && keptChildren[node] == node->children.size()
            : entry->mtime == node->mtime && entry->size == node->size;
        if (!unchanged)
            continue;
        node->etag = entry->etag;
        if (node->parent)
            ++keptChildren[node->parent];
    }
}

bool EtagStore::write(const QString &path, const std::map<QString, std::unique_ptr<FileTree>> &trees, QString *error)
{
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
