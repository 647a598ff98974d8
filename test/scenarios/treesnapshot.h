#pragma once

// What one side holds at one moment: every path below the sync root with its
// type and content, and on the server its ETag and file id.

#include "server/testserver.h"

#include <QByteArray>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

namespace Scenarios {

struct TreeEntry
{
    bool isDirectory = false;
    QByteArray content;
    QByteArray etag; // server only
    QByteArray fileId; // server only, as its listings give it
};

class TreeSnapshot
{
public:
    using Filter = std::function<bool(const QString &path)>; // true: leave out

    static TreeSnapshot ofLocal(const QString &root, const Filter &leaveOut = {});
    static TreeSnapshot ofServer(FHC::TestServer::Server &server, const QString &user, const Filter &leaveOut = {});
    /// Every file and folder below `root`, with contents and modification times, for "nothing changed here".
    static QMap<QString, QByteArray> fingerprint(const QString &root);

    const QMap<QString, TreeEntry> &entries() const { return _entries; }
    bool contains(const QString &path) const { return _entries.contains(path); }
    const TreeEntry value(const QString &path) const { return _entries.value(path); }
    QStringList paths(bool directories) const;
    /// `path` and everything below it.
    QStringList subtree(const QString &path) const;

    /// A copy without these paths.
    TreeSnapshot without(const QSet<QString> &paths) const;

    /// Differences in names, types and contents, one line each.
    static QStringList compare(const TreeSnapshot &local, const TreeSnapshot &server);

private:
    QMap<QString, TreeEntry> _entries;
};

} // namespace Scenarios
