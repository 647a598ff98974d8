#pragma once

// Carries out an operation on its side, the local folder through the file
// system and the server through its in-process API, and writes what it did
// into the version ledger. An operation whose item is no longer there (a
// dropped earlier step, a run that moved it) is skipped and says why.

#include "scenarios/scenarioop.h"
#include "scenarios/treesnapshot.h"
#include "scenarios/versionledger.h"
#include "server/testserver.h"

namespace Scenarios {

class OpApplier
{
public:
    OpApplier(FHC::TestServer::Server &server, const QString &user, const QString &localRoot)
        : _server(server)
        , _user(user)
        , _root(localRoot)
    {
    }

    /// Applies `op` and sets its outcome; `epoch` is the number of runs started so far.
    void apply(Op &op, int epoch, VersionLedger &ledger);

private:
    QString local(const QString &path) const { return _root + path; }
    bool exists(Side side, const QString &path, bool *isDirectory = nullptr);
    /// `path` and everything below it on `side`, each file with its content.
    QMap<QString, QByteArray> subtree(Side side, const QString &path, QStringList *paths);
    QString applyLocal(const Op &op);
    QString applyServer(const Op &op);
    bool moveToTrash(const QString &path);

    FHC::TestServer::Server &_server;
    QString _user;
    QString _root; // ends in "/"
    int _trashed = 0;
};

} // namespace Scenarios
