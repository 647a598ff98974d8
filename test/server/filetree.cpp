/*
 * Keeps one user's tree of files and directories as linked nodes, with the bytes held in memory,
 * in blob files, or in a mirror directory on disk. Paths pass through splitPath before they reach
 * a node, and pathOf turns a node back into a path by following parent pointers, from which the
 * mirror location is derived. Changes go to storage first where a mirror exists, then to the node
 * map, and end in touchAncestors, which renews ETags up to the root and fires the change callback.
 * The shared TreeContext hands out ids and ETags and decides which storage is used, so it must
 * outlive the tree.
 */
#include "server/filetree.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace FHC {
namespace TestServer {

namespace {

    // Reports e through error, when the caller asked for it, and gives no node.
    FileNode *failWith(FileTree::Error *error, FileTree::Error e)
    {
        // Callers may pass no error pointer; the null result is then their only sign of failure.
        if (error)
            *error = e;
        return nullptr;
    }

    // std::rename replaces an existing target in one step, whereas QFile::rename refuses when the
    // target exists. It fails across file systems, which is why storeContent has a copying
    // fallback.
    bool renameOver(const QString &from, const QString &to)
    {
        return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
    }

    // Appends the source to an already open file in chunks of 1 MiB, so a large upload never sits
    // in memory whole. A read of 0 bytes is the end, a negative one an error; a short write counts
    // as failure too.
    bool copyInto(const QString &from, QFile &out)
    {
        QFile in(from);
        if (!in.open(QIODevice::ReadOnly))
            return false;
        QByteArray buffer(1024 * 1024, Qt::Uninitialized);
        for (;;) {
            const qint64 n = in.read(buffer.data(), buffer.size());
            if (n == 0)
                return true;
            if (n < 0 || out.write(buffer.constData(), n) != n)
                return false;
        }
    }

    /**
     * A new file of a short random name in `directory`, holding what `fill`
     * wrote; empty when it could not be written, and then nothing is left.
     * Created exclusively, so it never lands on a file that is there.
     */
    QString writeTemporary(const QString &directory, const std::function<bool(QFile &)> &fill)
    {
        // Only a failed open is tried again, under a new name. Once a file is open, a failure to
        // fill it ends the loop, since another name would not help.
        for (int attempt = 0; attempt < 3; ++attempt) {
            const QString name = QString::number(QRandomGenerator::global()->generate64(), 16).rightJustified(16, QLatin1Char('0'));
            QFile out(directory + QLatin1Char('/') + name);
            if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly))
                continue;
            // QFile buffers small writes, so an error such as a full disk may show up only in
            // flush. Without it a cut-off file could be reported as complete.
            if (fill(out) && out.flush())
                return out.fileName();
            out.remove();
            break;
        }
        return QString();
    }

} // namespace

// Salt and counter are joined in hex: with salt "a3f" the first ETag is "a3f000001", the next
// "a3f000002". The salt is drawn once per context, on first use, so that a restarted counter is
// unlikely to repeat ETags of an earlier run.
QByteArray TreeContext::newEtag()
{
    if (etagSalt.isEmpty())
        etagSalt = QByteArray::number(QRandomGenerator::global()->generate(), 16);
    return etagSalt + QByteArray::number(++etagCounter, 16).rightJustified(6, '0');
}

// Checks the form only, not whether the ETag was ever handed out. The bounds follow from the
// parts: 1 + 6 = 7 characters at least, 8 + 16 = 24 at most. They must change together with
// newEtag.
bool TreeContext::isOwnEtag(const QByteArray &etag)
{
    // A salt of 1 to 8 hex digits, then a counter of 6 to 16.
    if (etag.size() < 7 || etag.size() > 24)
        return false;
    return std::all_of(etag.cbegin(), etag.cend(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Id 100 with the default instance id gives "00000100ocqstest01". Ids of more than 8 digits are
// not cut, the number just grows longer.
QString TreeContext::idForm(quint64 fileId) const
{
    return QStringLiteral("%1").arg(fileId, 8, 10, QLatin1Char('0')) + instanceId;
}

FileTree::FileTree(const QString &user, TreeContext *context)
    : _user(user)
    , _context(context)
{
    // The root has an empty name and no parent. pathOf stops on the missing parent, and remove and
    // move use it to recognise the root.
    _root = newNode(QString(), true);
    if (!_context->mirrorRoot.isEmpty()) {
        // What is in the write directory now was left by a write that did
        // not finish: writes end within one call, and trees are made between.
        QDir writes(writeDirectory());
        // Removing the directory takes away the directory itself as well, so it is made again for
        // writeTemporary, which does not create it.
        writes.removeRecursively();
        QDir().mkpath(writes.path());
        const QString dir = mirrorPath(QStringLiteral("/"));
        QDir().mkpath(dir);
        loadMirror(_root.get(), dir);
    }
}

FileTree::~FileTree()
{
    // Blob files of an in-memory tree go with it; a mirror stays on disk.
    if (_context->mirrorRoot.isEmpty())
        dropContent(_root.get());
}

// Empty parts are skipped, so "//a/b/" gives the same names as "/a/b", and both "" and "/" give an
// empty list, meaning the root. Callers have to tell that empty list from nullopt, which marks an
// invalid path.
std::optional<QStringList> FileTree::splitPath(const QString &path)
{
    QStringList result;
    const auto parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const auto &part : parts) {
        if (part == QLatin1String(".") || part == QLatin1String("..") || part.contains(QChar(0)))
            return std::nullopt;
        result.append(part);
    }
    return result;
}

// An invalid path gives a null string, which cannot be confused with a valid result because those
// start with "/".
QString FileTree::normalized(const QString &path)
{
    const auto parts = splitPath(path);
    if (!parts)
        return QString();
    return QLatin1Char('/') + parts->join(QLatin1Char('/'));
}

// Each call uses up an id and an ETag, even if the node is later thrown away. The parent pointer
// is left null; the caller sets it before anything asks for the node's path.
std::unique_ptr<FileNode> FileTree::newNode(const QString &name, bool isDirectory)
{
    auto node = std::make_unique<FileNode>();
    node->name = name;
    node->isDirectory = isDirectory;
    node->fileId = _context->newFileId();
    node->etag = _context->newEtag();
    node->mtime = QDateTime::currentSecsSinceEpoch();
    return node;
}

// Walks down one name at a time from the root; an empty list of names returns the root itself. A
// path that leads through a file finds nothing, just like a missing name.
FileNode *FileTree::find(const QString &path) const
{
    const auto parts = splitPath(path);
    if (!parts)
        return nullptr;
    FileNode *node = _root.get();
    for (const auto &name : *parts) {
        if (!node->isDirectory)
            return nullptr;
        auto it = node->children.find(name);
        if (it == node->children.end())
            return nullptr;
        node = it->second.get();
    }
    return node;
}

// The loop ends before the root, so its empty name never enters the list. The result is right only
// while the parent pointers are, which is why move computes its paths before relinking.
QString FileTree::pathOf(const FileNode *node) const
{
    QStringList names;
    for (auto n = node; n && n->parent; n = n->parent)
        names.prepend(n->name);
    return QLatin1Char('/') + names.join(QLatin1Char('/'));
}

// A node counts as its own ancestor. move relies on this to refuse putting "/a" at "/a/b", where
// the new parent is the moved node itself.
bool FileTree::isAncestor(const FileNode *ancestor, const FileNode *node) const
{
    for (auto n = node; n; n = n->parent) {
        if (n == ancestor)
            return true;
    }
    return false;
}

// cleanPath drops the trailing slash, so "/" for user "ann" becomes mirrorRoot/ann. It also
// resolves "..", which could lead out of the user's directory, so pass only paths that splitPath
// accepted or that were built from pathOf.
QString FileTree::mirrorPath(const QString &path) const
{
    return QDir::cleanPath(_context->mirrorRoot + QLatin1Char('/') + _user + path);
}

QString FileTree::writeDirectory() const
{
    // Not beside the file it replaces: a name of its own, never one of a
    // user's files and never longer than the file system takes.
    return _context->mirrorSpool() + QStringLiteral("/write");
}

void FileTree::loadMirror(FileNode *root, const QString &dir)
{
    // Large trees load at start: one fstatat per entry relative to its
    // directory, and a work list rather than recursion.
    std::vector<std::pair<FileNode *, QByteArray>> pending { { root, QFile::encodeName(dir) } };
    while (!pending.empty()) {
        // The entry is moved out by value, because the emplace_back below may reallocate the
        // vector and would leave a reference dangling.
        const auto [node, path] = std::move(pending.back());
        pending.pop_back();
        // A directory that cannot be opened stays in the tree as an empty one.
        DIR *listing = opendir(path.constData());
        if (!listing)
            continue;
        while (const dirent *entry = readdir(listing)) {
            const QByteArray name(entry->d_name);
            if (name == "." || name == "..")
                continue;
            struct stat info;
            if (fstatat(dirfd(listing), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(info.st_mode))
                continue; // never follow links out of the tree
            const bool isDirectory = S_ISDIR(info.st_mode);
            // Ids and ETags are not kept on disk, so each loaded node gets fresh ones; only name,
            // type, time and size come from the file system.
            auto child = newNode(QFile::decodeName(name), isDirectory);
            child->parent = node;
            child->mtime = info.st_mtim.tv_sec;
            // The raw child pointer stays valid when the unique_ptr moves into the map, since the
            // node itself does not move.
            if (isDirectory)
                pending.emplace_back(child.get(), path + '/' + name);
            else
                child->size = info.st_size;
            // std::move is only a cast here: the name is read for the key before the assignment
            // empties the pointer.
            node->children[child->name] = std::move(child);
        }
        closedir(listing);
    }
}

void FileTree::notify()
{
    if (_changed)
        _changed();
}

// Starts with the node itself, so a change to "/a/b/f" renews four ETags: f, b, a and the root.
// The callback runs once, after all of them are set.
void FileTree::touchAncestors(FileNode *node)
{
    for (auto n = node; n; n = n->parent)
        n->etag = _context->newEtag();
    notify();
}

void FileTree::touch(FileNode *node)
{
    touchAncestors(node);
}

// Deletes blob files and bytes of the whole subtree but leaves the nodes in place. It is used for
// in-memory trees only; mirrored content is removed by path.
void FileTree::dropContent(FileNode *node)
{
    if (!node->blobPath.isEmpty()) {
        QFile::remove(node->blobPath);
        node->blobPath.clear();
    }
    node->data.clear();
    for (auto &child : node->children)
        dropContent(child.second.get());
}

// Gives the node new bytes and sets its size, leaving mtime, checksums and ETag to the caller. The
// node's parent pointer must be set already, because the mirror target comes from pathOf. A
// content file is consumed on success.
bool FileTree::storeContent(FileNode *node, FileContent &content)
{
    if (!_context->mirrorRoot.isEmpty()) {
        // The old file is replaced by rename(2) only, so a failure leaves it whole.
        const QString target = mirrorPath(pathOf(node));
        // A content file on the same file system is simply renamed into place. Otherwise, or when
        // the bytes are in memory, they first go to a temporary in the write directory, which
        // shares the trees' file system, so the second rename can work.
        if (content.filePath.isEmpty() || !renameOver(content.filePath, target)) {
            const QString temp = writeTemporary(writeDirectory(), [&content](QFile &out) {
                return content.filePath.isEmpty() ? out.write(content.data) == content.data.size() : copyInto(content.filePath, out);
            });
            if (temp.isEmpty())
                return false;
            if (!renameOver(temp, target)) {
                QFile::remove(temp);
                return false;
            }
            // Reached after a copy, where the source still exists; after a direct rename there is
            // nothing left to remove.
            if (!content.filePath.isEmpty())
                QFile::remove(content.filePath);
        }
        node->size = QFileInfo(target).size();
        node->data.clear();
        return true;
    }

    const QString oldBlob = node->blobPath;
    node->blobPath.clear();
    node->data.clear();
    if (!content.filePath.isEmpty()) {
        const qint64 size = QFileInfo(content.filePath).size();
        // The threshold itself still counts as small: with the default, 1048576 bytes stay in
        // memory and 1048577 go to a blob file.
        if (size <= _context->memoryThreshold) {
            QFile in(content.filePath);
            if (!in.open(QIODevice::ReadOnly))
                return false;
            node->data = in.readAll();
            in.remove();
        } else {
            // The fresh ETag in the name keeps the new blob apart from the node's old one, which
            // has the same file id and is still on disk at this point.
            const QString blob = _context->blobDirectory + QStringLiteral("/blob-%1-%2").arg(node->fileId).arg(QString::fromLatin1(_context->newEtag()));
            if (!QFile::rename(content.filePath, blob)) {
                if (!QFile::copy(content.filePath, blob))
                    return false;
                QFile::remove(content.filePath);
            }
            node->blobPath = blob;
        }
        // Without a blob directory, contents that arrive in memory stay there whatever their size.
        node->size = size;
    } else if (content.data.size() > _context->memoryThreshold && !_context->blobDirectory.isEmpty()) {
        const QString blob = _context->blobDirectory + QStringLiteral("/blob-%1-%2").arg(node->fileId).arg(QString::fromLatin1(_context->newEtag()));
        QFile out(blob);
        if (!out.open(QIODevice::WriteOnly) || out.write(content.data) != content.data.size())
            return false;
        node->blobPath = blob;
        node->size = content.data.size();
    } else {
        node->data = content.data;
        node->size = content.data.size();
    }
    // The old blob goes only once the new content is in place.
    if (!oldBlob.isEmpty())
        QFile::remove(oldBlob);
    return true;
}

// Looks up everything but the last name: for a, b, c it finds "/a/b", and for a alone the root.
// Callers reject an empty list beforehand, and why must not be null.
FileNode *FileTree::parentDirectory(const QStringList &parts, Error *why) const
{
    FileNode *parent = find(QLatin1Char('/') + parts.mid(0, parts.size() - 1).join(QLatin1Char('/')));
    if (!parent) {
        *why = Error::ParentMissing;
        return nullptr;
    }
    if (!parent->isDirectory) {
        *why = Error::ParentNotDirectory;
        return nullptr;
    }
    return parent;
}

FileNode *FileTree::createDirectory(const QString &path, Error *error)
{
    const auto parts = splitPath(path);
    // An empty list is the root, which exists already; only an unsplittable path is invalid.
    if (!parts || parts->isEmpty())
        return failWith(error, parts ? Error::Exists : Error::InvalidPath);
    const QString name = parts->last();
    Error why = Error::None;
    FileNode *parent = parentDirectory(*parts, &why);
    if (!parent)
        return failWith(error, why);
    if (parent->children.count(name))
        return failWith(error, Error::Exists);
    auto node = newNode(name, true);
    node->parent = parent;
    // The directory is made on disk before the node is linked, so a failure leaves the tree as it
    // was.
    if (!_context->mirrorRoot.isEmpty() && !QDir().mkpath(mirrorPath(pathOf(parent) + QLatin1Char('/') + name)))
        return failWith(error, Error::Storage);
    FileNode *result = node.get();
    parent->children[name] = std::move(node);
    if (error)
        *error = Error::None;
    touchAncestors(result);
    return result;
}

FileTree::Error FileTree::seed(const QString &path, int folders, int filesPerFolder, const QByteArray &content, qint64 mtime)
{
    FileNode *base = find(path);
    if (!base)
        return Error::NotFound;
    if (!base->isDirectory)
        return Error::NotDirectory;
    if (folders < 0 || filesPerFolder < 0)
        return Error::InvalidPath;
    // The width follows the highest index, so all names of a batch are equally long and sort in
    // numeric order. For 20000 folders the highest is 19999, giving "d00007"; for 10000 the
    // minimum of 4 holds, giving "d0007".
    const auto padded = [](int i, int count, int minWidth) {
        return QString::number(i).rightJustified(qMax(minWidth, QString::number(qMax(0, count - 1)).size()), QLatin1Char('0'));
    };
    QStringList folderNames;
    folderNames.reserve(folders);
    // All folder names are checked before the first is created, so a clash adds nothing.
    for (int i = 0; i < folders; ++i) {
        folderNames.append(QLatin1Char('d') + padded(i, folders, 4));
        if (base->children.count(folderNames.last()))
            return Error::Exists;
    }
    // The root's path already is a slash; using it as it stands would give "//d0000".
    const QString basePath = pathOf(base) == QLatin1String("/") ? QString() : pathOf(base);
    for (const QString &folderName : qAsConst(folderNames)) {
        auto folder = newNode(folderName, true);
        folder->parent = base;
        folder->mtime = mtime;
        const QString folderPath = basePath + QLatin1Char('/') + folderName;
        if (!_context->mirrorRoot.isEmpty() && !QDir().mkpath(mirrorPath(folderPath)))
            return Error::Storage;
        FileNode *dir = folder.get();
        base->children[folderName] = std::move(folder);
        for (int j = 0; j < filesPerFolder; ++j) {
            const QString fileName = QLatin1Char('f') + padded(j, filesPerFolder, 3);
            auto file = newNode(fileName, false);
            file->parent = dir;
            FileNode *node = file.get();
            dir->children[fileName] = std::move(file);
            // In memory the bytes are shared by every file (implicit sharing).
            FileContent bytes = FileContent::fromData(content);
            if (!storeContent(node, bytes)) {
                dir->children.erase(fileName);
                // Folders and files added before the failure stay, so the ancestors still need new
                // ETags.
                touchAncestors(dir);
                return Error::Storage;
            }
            node->mtime = mtime;
            if (!_context->mirrorRoot.isEmpty()) {
                // The time has to be set on an open file, and ReadWrite is used because WriteOnly
                // alone would truncate it. On disk the time survives for loadMirror to read at the
                // next start.
                QFile f(mirrorPath(folderPath + QLatin1Char('/') + fileName));
                if (f.open(QIODevice::ReadWrite))
                    f.setFileTime(QDateTime::fromSecsSinceEpoch(mtime), QFileDevice::FileModificationTime);
            }
        }
    }
    touchAncestors(base);
    return Error::None;
}

FileNode *FileTree::writeFile(const QString &path, FileContent content, qint64 mtime, Error *error, bool *created)
{
    const auto parts = splitPath(path);
    if (!parts || parts->isEmpty())
        return failWith(error, parts ? Error::IsDirectory : Error::InvalidPath);
    const QString name = parts->last();
    Error why = Error::None;
    FileNode *parent = parentDirectory(*parts, &why);
    if (!parent)
        return failWith(error, why);
    FileNode *node = nullptr;
    auto it = parent->children.find(name);
    const bool isNew = it == parent->children.end();
    if (!isNew) {
        // Overwriting reuses the node, which is how the file id survives a new version.
        node = it->second.get();
        if (node->isDirectory)
            return failWith(error, Error::IsDirectory);
    } else {
        auto fresh = newNode(name, false);
        fresh->parent = parent;
        node = fresh.get();
        // Linked before its content is stored, and taken out again if storing fails, so no empty
        // file is left in the tree.
        parent->children[name] = std::move(fresh);
    }
    if (!storeContent(node, content)) {
        if (isNew)
            parent->children.erase(name);
        return failWith(error, Error::Storage);
    }
    // New bytes: what the last upload said about the old ones (checksums,
    // conflict headers) no longer holds; an upload sets its own again.
    node->checksums.clear();
    node->conflictHeaders = HttpHeaders();
    // Zero is a valid time, the epoch itself; only negative values mean now.
    node->mtime = mtime >= 0 ? mtime : QDateTime::currentSecsSinceEpoch();
    if (!_context->mirrorRoot.isEmpty()) {
        QFile f(mirrorPath(pathOf(node)));
        if (f.open(QIODevice::ReadWrite))
            f.setFileTime(QDateTime::fromSecsSinceEpoch(node->mtime), QFileDevice::FileModificationTime);
    }
    if (created)
        *created = isNew;
    if (error)
        *error = Error::None;
    // Comes last, so the change callback sees the finished node.
    touchAncestors(node);
    return node;
}

FileTree::Error FileTree::remove(const QString &path)
{
    if (!splitPath(path))
        return Error::InvalidPath;
    FileNode *node = find(path);
    if (!node)
        return Error::NotFound;
    // Only the root has no parent.
    if (!node->parent)
        return Error::InvalidPath; // the root stays
    FileNode *parent = node->parent;
    // Storage goes first: if it fails, the node stays in the tree.
    if (!_context->mirrorRoot.isEmpty()) {
        const QString target = mirrorPath(path);
        const bool ok = node->isDirectory ? QDir(target).removeRecursively() : QFile::remove(target);
        if (!ok)
            return Error::Storage;
    } else {
        dropContent(node);
    }
    // Destroys the node with its whole subtree, so pointers into it dangle from here on. ETags are
    // therefore renewed from the parent.
    parent->children.erase(node->name);
    touchAncestors(parent);
    return Error::None;
}

FileNode *FileTree::move(const QString &from, const QString &to, bool overwrite, Error *error, bool *replaced)
{
    const auto toParts = splitPath(to);
    if (!splitPath(from) || !toParts || toParts->isEmpty())
        return failWith(error, Error::InvalidPath);
    FileNode *node = find(from);
    if (!node)
        return failWith(error, Error::NotFound);
    if (!node->parent)
        return failWith(error, Error::InvalidPath);
    const QString name = toParts->last();
    Error why = Error::None;
    FileNode *newParent = parentDirectory(*toParts, &why);
    if (!newParent)
        return failWith(error, why);
    // Moving "/a" to "/a/b/c" would cut the subtree off from the root and make it its own
    // ancestor.
    if (isAncestor(node, newParent))
        return failWith(error, Error::IntoItself);
    FileNode *oldParent = node->parent;
    // Moving a node onto itself succeeds without new ETags or a notification. Past this point the
    // node would be found as its own existing target and be refused.
    if (oldParent == newParent && node->name == name) {
        if (replaced)
            *replaced = false;
        if (error)
            *error = Error::None;
        return node;
    }
    auto existing = newParent->children.find(name);
    const bool exists = existing != newParent->children.end();
    if (exists && !overwrite)
        return failWith(error, Error::Exists);
    // Moving "/a/b" over "/a" would first remove "/a", and with it the node being moved.
    if (exists && isAncestor(existing->second.get(), node))
        return failWith(error, Error::IntoItself);
    const QString oldPath = pathOf(node);
    const QString newPath = pathOf(newParent) + (newParent->parent ? QStringLiteral("/") : QString()) + name;
    if (exists) {
        // The target is removed before the rename because rename(2) does not replace a directory
        // that has entries.
        if (remove(pathOf(existing->second.get())) != Error::None)
            return failWith(error, Error::Storage);
    }
    if (!_context->mirrorRoot.isEmpty()
        && std::rename(QFile::encodeName(mirrorPath(oldPath)).constData(), QFile::encodeName(mirrorPath(newPath)).constData()) != 0)
        return failWith(error, Error::Storage);
    // Ownership leaves the map before the entry is erased, or the erase would destroy the node.
    // The erase also needs the old name, so it comes before the renaming below.
    auto owned = std::move(oldParent->children[node->name]);
    oldParent->children.erase(node->name);
    owned->name = name;
    owned->parent = newParent;
    newParent->children[name] = std::move(owned);
    if (replaced)
        *replaced = exists;
    if (error)
        *error = Error::None;
    // Both parent chains change, so shared ancestors get a new ETag twice. The moved node keeps
    // its own ETag and id.
    touchAncestors(oldParent);
    touchAncestors(newParent);
    return node;
}

QString FileTree::contentFile(const FileNode *node) const
{
    if (!_context->mirrorRoot.isEmpty())
        return mirrorPath(pathOf(node));
    return node->blobPath;
}

// A file that cannot be opened gives an empty array, the same as an empty file; openContent
// returns null in that case.
QByteArray FileTree::readAll(const FileNode *node) const
{
    const QString file = contentFile(node);
    if (file.isEmpty())
        return node->data;
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

std::shared_ptr<QIODevice> FileTree::openContent(const FileNode *node) const
{
    const QString file = contentFile(node);
    if (file.isEmpty()) {
        auto buffer = std::make_shared<QBuffer>();
        // QBuffer takes data only while closed, so this precedes open. The buffer shares the bytes
        // implicitly and keeps them even if the node is rewritten while someone reads.
        buffer->setData(node->data);
        buffer->open(QIODevice::ReadOnly);
        return buffer;
    }
    auto f = std::make_shared<QFile>(file);
    if (!f->open(QIODevice::ReadOnly))
        return nullptr;
    return f;
}

// Sums the files below a directory; directories themselves add nothing, so an empty one gives 0.
qint64 FileTree::treeSize(const FileNode *node) const
{
    if (!node->isDirectory)
        return node->size;
    qint64 total = 0;
    for (const auto &child : node->children)
        total += treeSize(child.second.get());
    return total;
}

} // namespace TestServer
} // namespace FHC
