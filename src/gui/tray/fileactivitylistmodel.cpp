/*
 * Fetches the server's activities for one local file. load() finds the folder that holds the path,
 * takes the file id from that folder's journal and asks for a refresh; startFetchJob() builds the
 * request from the stored id. Without a connection startFetchJob() sends nothing, so
 * refreshOnceConnected() repeats the refresh when the account comes online.
 */
#include "tray/fileactivitylistmodel.h"

#include "accounts/accountstate.h"
#include "common/journal/syncjournaldb.h"
#include "folders/folderman.h"
#include "network/jobs/jsonapijob.h"

#include <QLoggingCategory>
#include <QUrlQuery>

Q_LOGGING_CATEGORY(lcFileActivity, "tidewell.gui.fileactivitylistmodel", QtInfoMsg)

namespace FHC {

FileActivityListModel::FileActivityListModel(QObject *parent)
    : ActivityListModel(nullptr, parent)
{
    setDisplayActions(false);
}

void FileActivityListModel::load(AccountState *accountState, const QString &path)
{
    if (!accountState || currentlyFetching())
        return;
    // Drops a wait left by an earlier load(), which would otherwise trigger a second refresh on
    // connecting.
    disconnect(_connectedWatch);
    setAccountState(accountState);
    Folder *folder = FolderMan::instance()->folderForPath(path);
    if (!folder)
        return;
    SyncJournalFileRecord record;
    if (!folder->journal()->getFileRecord(folder->fileFromLocalPath(path), &record) || !record.isValid()) {
        qCInfo(lcFileActivity) << "No journal record for" << path;
        return;
    }
    // The id ends at the first NUL: the bytes 4, 2, NUL, x give "42". Without a NUL it is used
    // whole.
    const int nul = record._fileId.indexOf('\0');
    _fileId = QString::fromUtf8(nul < 0 ? record._fileId : record._fileId.left(nul));
    slotRefreshActivity();
    if (!accountState->isConnected())
        refreshOnceConnected(accountState);
}

void FileActivityListModel::refreshOnceConnected(AccountState *accountState)
{
    qCInfo(lcFileActivity) << "Waiting for the connection to fetch the activities of" << _fileId;
    _connectedWatch = connect(accountState, &AccountState::isConnectedChanged, this, [this, accountState] {
        // The signal also reports a lost connection; the wait goes on until the account is
        // connected, then ends after one refresh.
        if (!accountState->isConnected())
            return;
        disconnect(_connectedWatch);
        slotRefreshActivity();
    });
}

void FileActivityListModel::startFetchJob()
{
    if (!accountState() || !accountState()->isConnected())
        return;
    setCurrentlyFetching(true);
    auto job = new JsonApiJob(accountState()->account(), QStringLiteral("ocs/v2.php/apps/activity/api/v2/activity/filter"), this);
    connect(job, &JsonApiJob::jsonReceived, this, &FileActivityListModel::activitiesReceived);
    QUrlQuery params;
    // Newest first: the age limit then keeps the recent activities.
    params.addQueryItem(QStringLiteral("sort"), QStringLiteral("desc"));
    params.addQueryItem(QStringLiteral("object_type"), QStringLiteral("files"));
    params.addQueryItem(QStringLiteral("object_id"), _fileId);
    job->addQueryParams(params);
    // One page only.
    setDoneFetching(true);
    setHideOldActivities(true);
    job->start();
}

} // namespace FHC
