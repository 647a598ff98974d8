#pragma once

// The folder list of one account's page over real folders of alice on the
// loopback server: the model, its folder rows and listings that have landed.

#include "fixtures/folderfixture.h"
#include "settings/folderstatusmodel.h"

namespace FolderStatusTest {

using namespace FHC;

const QString alice = QStringLiteral("alice");

class Fixture : public FolderTest::Fixture
{
protected:
    /// Alice connected, a manager that starts no run, and folders for `remotePaths` (alias = path without "/").
    bool setUpFolders(const QStringList &remotePaths)
    {
        if (!initServerWithoutPush())
            return false;
        _state = connectedAlice();
        if (!_state)
            return false;
        for (const QString &remote : remotePaths) {
            if (remote != QLatin1String("/"))
                _server->createDirectory(alice, remote);
            QString alias = remote.mid(1);
            if (alias.isEmpty())
                alias = QStringLiteral("root");
            if (!addFolder(_state, alias, remote))
                return false;
        }
        return true;
    }

    Folder *folder(const QString &alias) const { return _folderMan->folder(alias); }

    /// The folder row of `alias` in `model`.
    static QModelIndex rowOf(const FolderStatusModel &model, Folder *folder)
    {
        return model.indexForPath(folder, QString());
    }

    /// Starts the listing of `index` (as a view's expansion does) and waits for it to land.
    static bool list(FolderStatusModel &model, const QModelIndex &index, int msec = 15000)
    {
        if (model.canFetchMore(index))
            model.fetchMore(index);
        QDeadlineTimer deadline(msec);
        while (!deadline.hasExpired()) {
            const auto *info = model.infoForIndex(index);
            if (info && (info->_listed || info->_listingFailed))
                return true;
            QTest::qWait(10);
        }
        return false;
    }

    /// The display names of the children of `index`.
    static QStringList childNames(const FolderStatusModel &model, const QModelIndex &index)
    {
        QStringList names;
        for (int i = 0; i < model.rowCount(index); ++i)
            names.append(model.infoForIndex(model.index(i, 0, index)) ? model.infoForIndex(model.index(i, 0, index))->_displayName
                                                                       : model.index(i, 0, index).data().toString());
        return names;
    }

    AccountStatePtr _state;
};

} // namespace FolderStatusTest
