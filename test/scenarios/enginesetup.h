#pragma once

// The account, journal and engine of a scenario, set up the same way in the
// runner and in the child process a killed run plays in: a kill proves
// nothing if the engine that dies is set up differently from the one that
// carries on.

#include "common/journal/syncjournaldb.h"
#include "engine/syncengine.h"
#include "network/account.h"

#include <QUrl>

#include <functional>
#include <memory>

namespace Scenarios {

class EngineSetUp
{
public:
    /// An account of `user` on the server at `url`, with the server's
    /// capabilities and version as a folder has them; null with `error` set.
    static FHC::AccountPtr account(const QUrl &url, const QString &user, const QString &password, QString *error);
    /// Where the journal of `localRoot` lives, as a folder names it.
    static QString journalPath(const QString &localRoot, const FHC::AccountPtr &account);
    /// An engine on `journal` with the scenario's options and the default
    /// exclude list; `diskFull` says whether the download disk looks full.
    static std::unique_ptr<FHC::SyncEngine> engine(const FHC::AccountPtr &account, const QString &localRoot, FHC::SyncJournalDb *journal,
        std::function<bool()> diskFull);
};

} // namespace Scenarios
