#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <map>
#include <memory>

class QJsonObject;

namespace FHC {
namespace TestServer {

class FileTree;

/**
 * The ETags and file ids of the trees on disk, written when the server stops
 * and taken up when it starts again on the same root, so that a client does
 * not fetch again what did not change meanwhile. A file counts as unchanged
 * when its size and mtime are still those written; a folder when it holds
 * the same names, each unchanged.
 *
 * The store is removed once read: a server that ends without writing it
 * leaves none behind that could vouch for files it changed since. A store
 * that cannot be read is removed too, and an entry not as the server writes
 * it is dropped, each with a warning: the files then get new ETags and ids.
 */
class EtagStore
{
public:
    // Nothing read and no error when there is no store; false only when it
    // cannot be removed.
    bool read(const QString &path, QString *error);
    quint64 highestFileId() const { return _highestFileId; }
    // Gives the nodes of a freshly loaded tree what they had when written;
    // again after a change that restored what was there before.
    void restore(FileTree *tree);
    void drop(const QString &user) { _users.remove(user); }

    static bool write(const QString &path, const std::map<QString, std::unique_ptr<FileTree>> &trees, QString *error);

private:
    struct Entry
    {
        QByteArray etag;
        quint64 fileId = 0;
        bool isDirectory = false;
        qint64 mtime = 0; // files only
        qint64 size = 0; // files only
        int children = 0; // directories only
    };
    void take(const QJsonObject &users);
    // Why an entry is not taken; null when it is.
    static const char *parse(const QJsonObject &object, QString *path, Entry *entry);

    QHash<QString, QHash<QString, Entry>> _users; // by user, then path
    quint64 _highestFileId = 0;
};

} // namespace TestServer
} // namespace FHC
