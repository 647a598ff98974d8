/*
 * Adds up file sizes below a directory by recursion and keeps each directory's total in _known,
 * keyed by node pointer. The totals are a snapshot, so one object should serve a single answer and
 * not outlast a change to the tree.
 */
#include "server/foldersizes.h"

#include "server/filetree.h"

namespace FHC {
namespace TestServer {

FolderSizes::FolderSizes(const FileTree *tree, const QHash<QString, qint64> &overrides)
    : _tree(tree)
    , _overrides(overrides)
{
}

qint64 FolderSizes::of(const FileNode *node)
{
    if (!node->isDirectory)
        return node->size;
    const auto known = _known.constFind(node);
    if (known != _known.constEnd())
        return *known;
    qint64 total = 0;
    // With no overrides the path is not even built.
    const auto overridden = _overrides.isEmpty() ? _overrides.constEnd() : _overrides.constFind(_tree->pathOf(node));
    if (overridden != _overrides.constEnd()) {
        total = *overridden;
    } else {
        for (const auto &child : node->children)
            total += of(child.second.get());
    }
    _known.insert(node, total);
    return total;
}

} // namespace TestServer
} // namespace FHC
