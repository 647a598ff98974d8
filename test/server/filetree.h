#pragma once

#include "server/filenode.h"

#include <QIODevice>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace FHC {
namespace TestServer {

/** What the trees of one server share: id and ETag sources and where content lives. */
struct TreeContext
{
    quint64 nextFileId = 100;
    quint64 etagCounter = 0;
    QByteArray etagSalt;
    QString instanceId = QStringLiteral("ocqstest01");
    QString blobDirectory; // large contents of in-memory trees
    QString mirrorRoot; // when set: each user's tree is the directory mirrorRoot/<user>
    // The server's own directory beside the users' trees, on their file system.
    QString mirrorSpool() const { return mirrorRoot + QStringLiteral("/.quaystone-spool"); }
    qint64 memoryThreshold = 1024 * 1024;

    QByteArray newEtag();
    // Whether an ETag has the form newEtag gives (of this run or an earlier one).
    static bool isOwnEtag(const QByteArray &etag);
    quint64 newFileId() { return nextFileId++; }
    // The "fh:id" form: the numeric id, zero-padded to 8 digits, then the instance id.
    QString idForm(quint64 fileId) const;
};

/** The bytes of a new file version: in memory, or a file that may be taken over. */
struct FileContent
{
    QByteArray data;
    QString filePath; // taken over (renamed) when set
    static FileContent fromData(const QByteArray &bytes)
    {
        FileContent c;
        c.data = bytes;
        return c;
    }
};

/**
 * One user's tree of files and directories. ETags change when content
 * changes and propagate to every ancestor; file ids stay with a node through
 * moves and overwrites.
 */
class FileTree
{
public:
    enum class Error { None, InvalidPath, NotFound, ParentMissing, ParentNotDirectory, Exists, IsDirectory, NotDirectory, IntoItself, Storage };

    FileTree(const QString &user, TreeContext *context);
    ~FileTree();

    // Splits "/a/b" into its names; nullopt when a name is ".", "..", or holds NUL.
    static std::optional<QStringList> splitPath(const QString &path);
    static QString normalized(const QString &path);

    QString user() const { return _user; }
    FileNode *root() const { return _root.get(); }
    FileNode *find(const QString &path) const;
    QString pathOf(const FileNode *node) const; // "/" for the root, "/a/b" below
    bool isAncestor(const FileNode *ancestor, const FileNode *node) const;

    FileNode *createDirectory(const QString &path, Error *error = nullptr);
    // Creates the file or replaces its content (keeping its id). mtime < 0: now.
    FileNode *writeFile(const QString &path, FileContent content, qint64 mtime, Error *error = nullptr, bool *created = nullptr);
    Error remove(const QString &path);
    FileNode *move(const QString &from, const QString &to, bool overwrite, Error *error = nullptr, bool *replaced = nullptr);

    /**
     * Adds `folders` new directories under the existing directory `path`, each
     * with `filesPerFolder` files of `content` at `mtime`: names "d0000"...,
     * "f000".... Each new node gets its own ETag; the ancestors get one new
     * ETag for the whole batch, not one per file. Nothing is added when a
     * directory name is taken.
     */
    Error seed(const QString &path, int folders, int filesPerFolder, const QByteArray &content, qint64 mtime);

    // New ETag on the node and all its ancestors; reports the change.
    void touch(FileNode *node);
    void touchAncestors(FileNode *node);

    QByteArray readAll(const FileNode *node) const;
    std::shared_ptr<QIODevice> openContent(const FileNode *node) const;
    QString contentFile(const FileNode *node) const; // empty when the content is in memory
    qint64 treeSize(const FileNode *node) const;

    void setChangeCallback(std::function<void()> callback) { _changed = std::move(callback); }

private:
    void loadMirror(FileNode *root, const QString &dir);
    void dropContent(FileNode *node);
    bool storeContent(FileNode *node, FileContent &content);
    QString mirrorPath(const QString &path) const;
    QString writeDirectory() const;
    std::unique_ptr<FileNode> newNode(const QString &name, bool isDirectory);
    // The directory that is to hold the last name of parts; nullptr and why when there is none.
    FileNode *parentDirectory(const QStringList &parts, Error *why) const;
    void notify();

    QString _user;
    TreeContext *_context;
    std::unique_ptr<FileNode> _root;
    std::function<void()> _changed;
};

} // namespace TestServer
} // namespace FHC
