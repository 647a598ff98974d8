// One status for many folders, for the tray icon and its tooltip.

#include "folders/folderman.h"

namespace FHC {

// Works in two ways. A list of exactly one folder mostly passes that folder's own status through,
// so NotYetStarted or SetupError stays visible; any other count is tallied and reduced to one
// status by priority. An empty list, or a single null entry, leaves the initial Undefined and
// false.
void FolderMan::trayOverallStatus(const QList<Folder *> &folders, SyncResult::Status *status, bool *unsettled)
{
    *status = SyncResult::Undefined;
    *unsettled = false;

    if (folders.size() == 1) {
        Folder *f = folders.first();
        if (!f)
            return;
        const SyncResult result = f->syncResult();
        if (f->syncPaused()) {
            *status = SyncResult::Paused;
        } else {
            *status = result.status();
            // A lone folder without a defined result shows as an error, whereas the tally below
            // skips Undefined and lets the other folders decide.
            if (*status == SyncResult::Undefined)
                *status = SyncResult::Error;
            else if (*status == SyncResult::Problem)
                *status = SyncResult::Success; // the tray never shows the problem state
        }
        *unsettled = result.hasUnsettledItems();
        return;
    }

    int running = 0;
    int good = 0;
    int errors = 0;
    int paused = 0;
    for (Folder *f : folders) {
        const SyncResult result = f->syncResult();
        // Checked before the pause test, so a paused folder with unsettled items still sets the
        // flag.
        if (result.hasUnsettledItems())
            *unsettled = true;
        if (f->syncPaused()) {
            ++paused;
            continue;
        }
        switch (result.status()) {
        case SyncResult::SyncPrepare:
        case SyncResult::SyncRunning:
            ++running;
            break;
        case SyncResult::Success:
        case SyncResult::Problem:
            ++good;
            break;
        case SyncResult::Error:
        case SyncResult::SetupError:
            ++errors;
            break;
        case SyncResult::SyncAbortRequested:
        case SyncResult::Paused:
            ++paused;
            break;
        case SyncResult::Undefined:
        case SyncResult::NotYetStarted:
            break;
        }
    }
    // The order is the priority: one error outranks everything, while Paused needs every folder
    // paused. With one folder paused, one running and one good, paused is 1 of 3, so the result is
    // SyncRunning. Without the paused > 0 test an empty list would compare 0 with 0 and come out
    // as Paused. If all folders are Undefined or NotYetStarted, no branch matches and the status
    // stays Undefined.
    if (errors > 0)
        *status = SyncResult::Error;
    else if (paused > 0 && paused == folders.size())
        *status = SyncResult::Paused;
    else if (running > 0)
        *status = SyncResult::SyncRunning;
    else if (good > 0)
        *status = SyncResult::Success;
}

QString FolderMan::trayTooltipStatusString(SyncResult::Status syncStatus, bool hasUnresolvedConflicts, bool paused)
{
    QString text;
    switch (syncStatus) {
    case SyncResult::Undefined:
        text = tr("Undefined State.");
        break;
    case SyncResult::NotYetStarted:
        text = tr("Waiting to start syncing.");
        break;
    case SyncResult::SyncPrepare:
        text = tr("Preparing for sync.");
        break;
    case SyncResult::SyncRunning:
        text = tr("Sync is running.");
        break;
    case SyncResult::SyncAbortRequested:
        text = tr("User Abort.");
        break;
    // The conflict flag matters only for these two states; the others ignore it.
    case SyncResult::Success:
    case SyncResult::Problem:
        text = hasUnresolvedConflicts ? tr("Sync finished with unresolved conflicts.") : tr("Last Sync was successful.");
        break;
    case SyncResult::Error:
        break;
    case SyncResult::SetupError:
        text = tr("Setup Error.");
        break;
    case SyncResult::Paused:
        text = tr("Sync is paused.");
        break;
    }
    if (paused)
        text = tr("%1 (Sync is paused)").arg(text);
    return text;
}

} // namespace FHC
