#pragma once

#include <QString>

#include <optional>

namespace FHC {
namespace TestServer {

class FileTree;
struct FileNode;

/** Another user's item where a share made with a user shows it among the user's files. */
struct ShareMount
{
    FileTree *tree = nullptr; // holds the item
    FileNode *node = nullptr;
    QString source; // the item's path in that tree
    QString target; // its path among the recipient's files
    int permissions = 0; // what the share allows, bits as in the share API
};

/** Where a path of a user's files is kept: in the user's own tree, or in another's through a share. */
struct FileLocation
{
    FileTree *tree = nullptr;
    QString path; // in that tree
    std::optional<ShareMount> mount;
};

} // namespace TestServer
} // namespace FHC
