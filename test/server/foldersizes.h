#pragma once

#include <QHash>
#include <QString>

namespace FHC {
namespace TestServer {

class FileTree;
struct FileNode;

/**
 * The sizes one answer reports, each subtree walked at most once: a listing
 * of many children asks for every child's size and for the whole tree's.
 * An overridden directory size replaces what lies below it, also in the sizes
 * of its ancestors.
 */
class FolderSizes
{
public:
    FolderSizes(const FileTree *tree, const QHash<QString, qint64> &overrides);

    qint64 of(const FileNode *node);

private:
    const FileTree *_tree;
    QHash<QString, qint64> _overrides; // by path
    QHash<const FileNode *, qint64> _known;
};

} // namespace TestServer
} // namespace FHC
