/*
 * Carries out one operation on the local folder or on the server and records its effect in the
 * ledger. apply() first checks that the operation still fits what is there, then takes a picture
 * of the affected subtree, hands over to applyLocal() or applyServer(), and writes to the ledger
 * only if that succeeded. The outcome text in the operation tells the three endings apart:
 * skipped, failed or done.
 */
#include "scenarios/opapplier.h"

#include "config/filesystem.h"
#include "fixtures/testfiles.h"
#include "server/filenode.h"

#include <QDir>
#include <QFileInfo>

namespace Scenarios {

namespace {

QString parentPathOf(const QString &path)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : path.left(slash);
}

// Doubles as the success value: apply() compares the outcome with it to decide whether the ledger
// is touched.
const QString done = QStringLiteral("done");

} // namespace

bool OpApplier::exists(Side side, const QString &path, bool *isDirectory)
{
    // The empty path is the root of either side, which counts as an existing folder. This lets an
    // item move to the top level, where parentPathOf() gives an empty string.
    if (path.isEmpty()) {
        if (isDirectory)
            *isDirectory = true;
        return true;
    }
    if (side == Side::Local) {
        const QFileInfo info(local(path));
        if (isDirectory)
            *isDirectory = info.isDir();
        return info.exists();
    }
    const FHC::TestServer::FileNode *node = _server.find(_user, path);
    // For an item the server does not have, the flag is left as it was, so callers set it to false
    // first.
    if (isDirectory && node)
        *isDirectory = node->isDirectory;
    return node != nullptr;
}

// Takes a snapshot of the whole side and cuts the part out. Folders show up in paths only, files
// in both paths and the returned map.
QMap<QString, QByteArray> OpApplier::subtree(Side side, const QString &path, QStringList *paths)
{
    const TreeSnapshot tree = side == Side::Local ? TreeSnapshot::ofLocal(_root) : TreeSnapshot::ofServer(_server, _user);
    *paths = tree.subtree(path);
    QMap<QString, QByteArray> files;
    for (const QString &entry : qAsConst(*paths)) {
        if (!tree.value(entry).isDirectory)
            files.insert(entry, tree.value(entry).content);
    }
    return files;
}

void OpApplier::apply(Op &op, int epoch, VersionLedger &ledger)
{
    bool isDirectory = false;
    const bool present = exists(op.side, op.path, &isDirectory);
    QString problem;
    switch (op.kind) {
    case OpKind::CreateFile:
    case OpKind::MakeDirectory:
        if (present)
            problem = QStringLiteral("skipped: already there");
        break;
    case OpKind::ChangeContent:
    case OpKind::ChangeContentSameSize:
    case OpKind::ReplaceFileByFolder:
        // present is tested first because isDirectory says nothing about a missing item.
        if (!present || isDirectory)
            problem = QStringLiteral("skipped: no such file");
        break;
    case OpKind::TouchMtime: // a file's or a folder's
        if (!present)
            problem = QStringLiteral("skipped: not there");
        break;
    case OpKind::ReplaceFolderByFile:
        if (!present || !isDirectory)
            problem = QStringLiteral("skipped: no such folder");
        break;
    case OpKind::Delete:
        if (!present)
            problem = QStringLiteral("skipped: not there");
        break;
    case OpKind::Rename:
    case OpKind::Move: {
        // The last test catches a folder moved below itself: "a" to "a/b/c" passes the others if
        // "a/b" exists. The added slash keeps "a" to "ab/c" allowed.
        bool targetParentIsDirectory = false;
        if (!present)
            problem = QStringLiteral("skipped: not there");
        else if (exists(op.side, op.target))
            problem = QStringLiteral("skipped: target taken");
        else if (!exists(op.side, parentPathOf(op.target), &targetParentIsDirectory) || !targetParentIsDirectory)
            problem = QStringLiteral("skipped: no target folder");
        else if (op.target.startsWith(op.path + QLatin1Char('/')))
            problem = QStringLiteral("skipped: into itself");
        break;
    }
    }
    if (!problem.isEmpty()) {
        op.outcome = problem;
        return;
    }

    // Has to be read before the operation runs: afterwards the old contents and the list of paths
    // below a deleted or moved folder are gone.
    QStringList before;
    const QMap<QString, QByteArray> held = subtree(op.side, op.path, &before);
    op.outcome = op.side == Side::Local ? applyLocal(op) : applyServer(op);
    // A failed operation keeps its failure text and leaves the ledger alone.
    if (op.outcome != done)
        return;

    const QString origin = describe(op);
    switch (op.kind) {
    case OpKind::CreateFile:
    case OpKind::ChangeContent:
    case OpKind::ChangeContentSameSize:
        ledger.written(op.side, op.path, op.content, epoch, origin, held);
        break;
    // Neither makes nor drops any file content, so the ledger has nothing to note.
    case OpKind::TouchMtime:
    case OpKind::MakeDirectory:
        break;
    case OpKind::Delete:
    case OpKind::ReplaceFileByFolder:
        ledger.removed(op.side, before, epoch, held);
        break;
    case OpKind::ReplaceFolderByFile:
        // The removed paths include op.path itself, so the removal is noted before the new file's
        // version is written at that same path.
        ledger.removed(op.side, before, epoch, held);
        ledger.written(op.side, op.path, op.content, epoch, origin);
        break;
    case OpKind::Rename:
    case OpKind::Move:
        ledger.moved(op.path, op.target, before);
        break;
    }
}

QString OpApplier::applyLocal(const Op &op)
{
    const QString path = local(op.path);
    const auto write = [&]() -> bool {
        // Missing parent folders are made on the way, which some generated creations rely on. The
        // time is set last, since writing the file would move it to now.
        return QDir().mkpath(QFileInfo(path).path()) && writeFile(path, op.content) && FHC::FileSystem::setModTime(path, op.mtime);
    };
    bool ok = false;
    switch (op.kind) {
    case OpKind::CreateFile:
    case OpKind::ChangeContent:
    case OpKind::ChangeContentSameSize:
        ok = write();
        break;
    case OpKind::TouchMtime:
        ok = FHC::FileSystem::setModTime(path, op.mtime);
        break;
    case OpKind::MakeDirectory:
        ok = QDir().mkpath(path);
        break;
    case OpKind::Delete:
        // Only folders go to the trash; a file is deleted outright.
        ok = QFileInfo(path).isDir() ? moveToTrash(path) : QFile::remove(path);
        break;
    case OpKind::ReplaceFileByFolder:
        // The file has to go first, as mkdir fails on a name that is taken.
        ok = QFile::remove(path) && QDir().mkdir(path);
        break;
    case OpKind::ReplaceFolderByFile:
        ok = moveToTrash(path) && write();
        break;
    case OpKind::Rename:
    case OpKind::Move:
        ok = QDir().rename(path, local(op.target));
        break;
    }
    return ok ? done : QStringLiteral("FAILED locally");
}

// A deleted folder goes to a trash beside the sync folder, as a file manager
// would put it, and keeps its inode there: a folder made later in the round
// must not get the same inode number, which the engine, like any client that
// follows moves by inode, would take for the old folder moved.
bool OpApplier::moveToTrash(const QString &path)
{
    // The root ends in "/", so "/tmp/run/local/" leads to "/tmp/run/trash", outside the synced
    // folder. The running number in the name keeps two deleted folders from colliding there.
    const QString trash = QDir::cleanPath(_root + QStringLiteral("../trash"));
    return QDir().mkpath(trash) && QDir().rename(path, trash + QLatin1Char('/') + QString::number(_trashed++));
}

QString OpApplier::applyServer(const Op &op)
{
    bool ok = false;
    switch (op.kind) {
    case OpKind::CreateFile:
    case OpKind::ChangeContent:
    case OpKind::ChangeContentSameSize:
        ok = _server.createFile(_user, op.path, op.content, op.mtime) != nullptr;
        break;
    case OpKind::TouchMtime: {
        FHC::TestServer::Server::Metadata time;
        time.mtime = op.mtime;
        const FHC::TestServer::FileNode *node = _server.find(_user, op.path);
        // A folder's time is set as metadata, while a file is stored again with the content it
        // already has and the new time. apply() has made sure that the item exists.
        ok = node && node->isDirectory ? _server.setMetadata(_user, op.path, time)
                                       : _server.createFile(_user, op.path, _server.content(_user, op.path), op.mtime) != nullptr;
        break;
    }
    case OpKind::MakeDirectory:
        ok = _server.createDirectory(_user, op.path) != nullptr;
        break;
    case OpKind::Delete:
        ok = _server.removeItem(_user, op.path);
        break;
    case OpKind::ReplaceFileByFolder:
        ok = _server.removeItem(_user, op.path) && _server.createDirectory(_user, op.path);
        break;
    case OpKind::ReplaceFolderByFile:
        // Removing comes first to free the path. If the creation then fails, the outcome is a
        // failure although the folder is already gone.
        ok = _server.removeItem(_user, op.path) && _server.createFile(_user, op.path, op.content, op.mtime);
        break;
    case OpKind::Rename:
    case OpKind::Move:
        ok = _server.moveItem(_user, op.path, op.target);
        break;
    }
    return ok ? done : QStringLiteral("FAILED on the server");
}

} // namespace Scenarios
