/*
 * Connects the tray icon, the synchronisation and the logger to what the user sees. The
 * constructor wires their signals to slots that open, raise or close the settings, log, share and
 * wizard windows. Folder and progress signals lead to one function that works out the tray icon
 * and tooltip anew from the accounts and folders. Windows are created on demand and brought
 * forward when already open. After construction the tray is tested before use, and so is the
 * folder manager.
 */
#include "app/farhavengui.h"

#include "accounts/accountmanager.h"
#include "accounts/accountstate.h"
#include "common/journal/syncjournaldb.h"
#include "common/journal/syncjournalfilerecord.h"
#include "common/remotepermissions.h"
#include "config/logger.h"
#include "config/theme.h"
#include "desktop/guiutility.h"
#include "desktop/urlopener.h"
#include "desktop/windowplacement.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "network/account.h"
#include "network/capabilities.h"
#include "propagation/progressdispatcher.h"
#include "propagation/progressinfo.h"
#include "settings/logbrowser.h"
#include "settings/settingsdialog.h"
#include "sharing/sharedialog.h"
#include "tray/systray.h"
#include "wizard/farhavensetupwizard.h"

#include <QApplication>
#include <QDir>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QQmlApplicationEngine>
#include <QTimer>
#include <QUrl>

namespace FHC {

Q_DECLARE_LOGGING_CATEGORY(lcApplication)

namespace {
    // A per-account menu action names its account in the "fh_account" property.
    template <typename T>
    T accountOfAction(const QObject *action)
    {
        // Yields a null pointer when there is no action, when the property is not set, or when it
        // holds a type that does not convert to T. slotLogin and slotLogout take null to mean all
        // accounts.
        return action ? action->property("fh_account").value<T>() : T();
    }
}

farHavenGui::farHavenGui(QObject *parent)
    : QObject(parent)
    , _tray(Systray::instance())
{
    _tray->setTrayEngine(new QQmlApplicationEngine(this));
    // Shows offline until the first call of slotComputeOverallSyncStatus replaces it.
    _tray->setIcon(Theme::instance()->folderOfflineIcon(true));
    _tray->show();

    connect(_tray.data(), &QSystemTrayIcon::activated, this, &farHavenGui::slotTrayClicked);
    connect(_tray.data(), &Systray::openHelp, this, &farHavenGui::slotHelp);
    connect(_tray.data(), &Systray::openAccountWizard, this, &farHavenGui::slotNewAccountWizard);
    connect(_tray.data(), &Systray::openMainDialog, this, &farHavenGui::slotOpenMainDialog);
    connect(_tray.data(), &Systray::openSettings, this, &farHavenGui::slotShowSettings);
    connect(_tray.data(), &Systray::shutdown, this, &farHavenGui::slotShutdown);
    // The signal carries no start page, so the lambda supplies the one for users and groups.
    connect(_tray.data(), &Systray::openShareDialog, this, [this](const QString &sharePath, const QString &localPath) {
        slotShowShareDialog(sharePath, localPath, ShareDialogStartPage::UsersAndGroups);
    });
    connect(ProgressDispatcher::instance(), &ProgressDispatcher::progressInfo, this, &farHavenGui::slotUpdateProgress);
    // Tested only once, here. If the folder manager does not exist yet, this object is not
    // connected to its state changes later either, so it has to be created before the gui.
    if (auto folderMan = FolderMan::instance())
        connect(folderMan, &FolderMan::folderSyncStateChange, this, &farHavenGui::slotSyncStateChange);
    connect(Logger::instance(), &Logger::guiLog, this, &farHavenGui::slotShowTrayMessage);
    connect(Logger::instance(), &Logger::optionalGuiLog, this, &farHavenGui::slotShowOptionalTrayMessage);
    connect(Logger::instance(), &Logger::guiMessage, this, &farHavenGui::slotShowGuiMessage);
}

void farHavenGui::createTray()
{
    if (_tray)
        _tray->create();
}

void farHavenGui::hideAndShowTray()
{
    if (!_tray)
        return;
    // show() does nothing on an icon that already counts as visible, so it is hidden first to make
    // it register with the tray again.
    _tray->hide();
    _tray->show();
}

void farHavenGui::raiseDialog(QWidget *widget)
{
    // A widget with a parent is left alone; only top-level windows are shown and moved here.
    if (!widget || widget->parentWidget())
        return;
    widget->showNormal();
    // A geometry saved on another screen or desktop may lie partly off this one.
    keepOnScreen(widget);
    // Raising puts the window on top, activating asks for the keyboard focus; the one does not
    // imply the other.
    widget->raise();
    widget->activateWindow();
}

// The first state that applies wins, in this order: accounts not connected, all signed out, all
// folders paused, and last the combined result of the folders. Each of the first three sets icon
// and tooltip and returns.
void farHavenGui::slotComputeOverallSyncStatus()
{
    if (!_tray)
        return;
    const auto theme = Theme::instance();
    // Stays true when there are no accounts, so that case ends in "Please sign in" below.
    bool allSignedOut = true;
    QList<AccountState *> problemAccounts;
    for (const auto &state : AccountManager::instance()->accounts()) {
        if (!state->isSignedOut())
            allSignedOut = false;
        if (!state->isConnected())
            problemAccounts.append(state.data());
    }
    const auto folderMan = FolderMan::instance();
    const QList<Folder *> folders = folderMan ? folderMan->map().values() : QList<Folder *>();
    // all_of is true for an empty range. Without the first test, a client with no folders would be
    // shown as paused instead of reaching the message that none are configured.
    const bool allPaused = !folders.isEmpty() && std::all_of(folders.cbegin(), folders.cend(), [](Folder *f) { return f->syncPaused(); });

    if (!problemAccounts.isEmpty()) {
        QStringList entries = { tr("Disconnected from accounts:") };
        for (auto state : problemAccounts) {
            QString entry = tr("Account %1: %2").arg(state->account()->displayName(), AccountState::stateString(state->state()));
            // Errors follow their account on lines of their own, while a blank line separates the
            // accounts.
            if (!state->connectionErrors().isEmpty())
                entry += QLatin1Char('\n') + state->connectionErrors().join(QLatin1Char('\n'));
            entries.append(entry);
        }
        _tray->setIcon(theme->folderOfflineIcon(true));
        _tray->setToolTip(entries.join(QStringLiteral("\n\n")));
        return;
    }
    if (allSignedOut) {
        _tray->setIcon(theme->folderOfflineIcon(true));
        _tray->setToolTip(tr("Please sign in"));
        return;
    }
    if (allPaused) {
        _tray->setIcon(theme->syncStateIcon(SyncResult::Paused, true));
        _tray->setToolTip(tr("Account synchronization is disabled"));
        return;
    }

    SyncResult::Status overall = SyncResult::Undefined;
    bool unsettled = false;
    FolderMan::trayOverallStatus(folders, &overall, &unsettled);
    // Conflicts and what the blacklist holds back warn, as in the tray window's header.
    SyncResult::Status iconStatus = overall;
    // Success with something unsettled becomes Problem, and so does Undefined; an Error stays an
    // Error. Only the icon is affected, as the tooltip uses each folder's own status.
    if ((overall == SyncResult::Success && unsettled) || overall == SyncResult::Undefined)
        iconStatus = SyncResult::Problem;
    _tray->setIcon(theme->syncStateIcon(iconStatus, true));

    if (folders.isEmpty()) {
        _tray->setToolTip(tr("There are no sync folders configured."));
        return;
    }
    QStringList lines;
    for (auto folder : folders) {
        const SyncResult result = folder->syncResult();
        // Old and new conflicts count alike: 0 new and 2 old still mark the folder as having
        // conflicts.
        lines.append(tr("Folder %1: %2").arg(folder->shortGuiLocalPath(),
            FolderMan::trayTooltipStatusString(result.status(), result.newConflictCount() + result.oldConflictCount() > 0, folder->syncPaused())));
    }
    _tray->setToolTip(lines.join(QLatin1Char('\n')));
}

void farHavenGui::slotSyncStateChange(Folder *folder)
{
    // The tray is refreshed before the null test, so a signal without a folder still updates it.
    slotComputeOverallSyncStatus();
    if (!folder)
        return;
    const SyncResult result = folder->syncResult();
    qCInfo(lcApplication) << "Sync state changed for folder " << folder->remoteUrl().toString() << ": " << result.statusString();
    // These four results mark the end of a run, so the next log file is begun and the following
    // sync gets its own. Other states, such as a run in progress, keep the current file.
    switch (result.status()) {
    case SyncResult::Success:
    case SyncResult::Problem:
    case SyncResult::SyncAbortRequested:
    case SyncResult::Error:
        Logger::instance()->enterNextLogFile();
        break;
    default:
        break;
    }
}

void farHavenGui::slotUpdateProgress(const QString &, const ProgressInfo &progress)
{
    if (progress.status() == ProgressInfo::Done)
        QTimer::singleShot(2000, this, &farHavenGui::slotComputeOverallSyncStatus);
}

void farHavenGui::slotTrayClicked(QSystemTrayIcon::ActivationReason reason)
{
    // Reacts to a plain click only; double clicks, middle clicks and the context menu are ignored.
    if (reason != QSystemTrayIcon::Trigger)
        return;
    // A click goes to the first thing that is waiting: a visible wizard, then open share dialogs,
    // and only then the tray window.
    if (FarhavenSetupWizard::bringWizardToFrontIfVisible())
        return;
    if (!_shareDialogs.isEmpty()) {
        // They may be hidden behind other applications.
        for (const auto &dialog : qAsConst(_shareDialogs))
            raiseDialog(qobject_cast<QWidget *>(dialog));
        return;
    }
    if (_tray && _tray->isOpen())
        _tray->hideWindow();
    else if (AccountManager::instance()->accounts().isEmpty())
        slotOpenSettingsDialog();
    else if (_tray)
        _tray->showWindow();
}

void farHavenGui::slotOpenMainDialog()
{
    if (_tray && !_tray->isOpen())
        _tray->showWindow();
}

void farHavenGui::slotShowSettings()
{
    if (!_settingsDialog) {
        _settingsDialog = new SettingsDialog(this);
        // Closing deletes the dialog, so the pointer has to be null again by the next call for the
        // test above to build a new one.
        _settingsDialog->setAttribute(Qt::WA_DeleteOnClose, true);
        _settingsDialog->show();
    }
    raiseDialog(_settingsDialog);
}

void farHavenGui::slotOpenSettingsDialog()
{
    // Works as a toggle: the dialog is closed if it is the active window, but brought forward if
    // it is closed or behind others. Without accounts the wizard is started instead.
    if (AccountManager::instance()->accounts().isEmpty()) {
        qCInfo(lcApplication) << "No configured folders yet, starting setup wizard";
        slotNewAccountWizard();
    } else if (_settingsDialog && QApplication::activeWindow() == _settingsDialog) {
        _settingsDialog->close();
    } else {
        slotShowSettings();
    }
}

void farHavenGui::slotToggleLogBrowser()
{
    // Created once and then only hidden and shown. It has no parent, which raiseDialog requires.
    if (!_logBrowser)
        _logBrowser = new LogBrowser;
    if (_logBrowser->isVisible())
        _logBrowser->hide();
    else
        raiseDialog(_logBrowser);
}

void farHavenGui::slotHelp()
{
    UrlOpener::open(QUrl(Theme::instance()->helpUrl(), QUrl::TolerantMode));
}

void farHavenGui::slotNewAccountWizard()
{
    // The result goes to the application's slot, which is looked up by name at run time. Renaming
    // the slot or changing its parameters would still compile but break the connection.
    FarhavenSetupWizard::runWizard(qApp, SLOT(slotfarHavenWizardDone(int)));
}

void farHavenGui::slotShowTrayMessage(const QString &title, const QString &message)
{
    if (_tray)
        _tray->showMessage(title, message);
    else
        qCWarning(lcApplication) << "Tray not ready: " << message;
}

void farHavenGui::slotShowGuiMessage(const QString &title, const QString &message)
{
    auto box = new QMessageBox;
    box->setWindowFlags(box->windowFlags() | Qt::WindowStaysOnTopHint);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Messages may carry names from outside: never render them as markup.
    box->setTextFormat(Qt::PlainText);
    box->setText(message);
    box->setWindowTitle(title);
    box->setIcon(QMessageBox::Information);
    // open() returns at once, so the box has to be on the heap; it deletes itself when closed.
    box->open();
}

void farHavenGui::slotTrayMessageIfServerUnsupported(Account *account)
{
    // Silent for a null account and for one whose server version is supported.
    if (!account || !account->serverVersionUnsupported())
        return;
    slotShowTrayMessage(tr("Unsupported Server Version"),
        tr("The server on account %1 runs an unsupported version %2. Using this client with unsupported server versions is untested and potentially dangerous. Proceed at your own risk.")
            .arg(account->displayName(), account->serverVersion()));
}

void farHavenGui::slotFolderOpenAction(const QString &alias)
{
    auto folderMan = FolderMan::instance();
    auto folder = folderMan ? folderMan->folder(alias) : nullptr;
    if (!folder)
        return;
    qCInfo(lcApplication) << "opening local url " << folder->path();
    UrlOpener::open(QUrl::fromLocalFile(folder->path()));
}

void farHavenGui::slotOpenPath(const QString &path)
{
    showInFileManager(path);
}

void farHavenGui::slotShowShareDialog(const QString &sharePath, const QString &localPath, ShareDialogStartPage startPage)
{
    auto folderMan = FolderMan::instance();
    auto folder = folderMan ? folderMan->folderForPath(localPath) : nullptr;
    // Also covers a missing folder manager, since the pointer is null in that case too.
    if (!folder) {
        qCWarning(lcApplication) << "Could not open share dialog for" << localPath << "no responsible folder found";
        return;
    }
    // A local path has one dialog at a time; asking again brings the open one forward and ignores
    // the requested start page.
    if (auto open = shareDialog(localPath)) {
        qCInfo(lcApplication) << "Raising share dialog" << sharePath << localPath;
        raiseDialog(open);
        return;
    }

    // Only a new dialog needs the journal's record.
    const QString relativePath = localPath.mid(folder->cleanPath().length() + 1);
    // For the folder "/home/a/Sync", 12 characters long, mid(13) turns "/home/a/Sync/docs/b.txt"
    // into "docs/b.txt", dropping the slash as well. The folder itself gives an empty path.
    SyncJournalFileRecord record;
    bool resharingAllowed = true;
    // Sharing is ruled out only when the journal has a valid record with known permissions that
    // lack the reshare right. A failed lookup, an invalid record or null permissions leave it
    // allowed.
    if (folder->journal()->getFileRecord(relativePath, &record) && record.isValid() && !record._remotePerm.isNull()
        && !record._remotePerm.hasPermission(RemotePermissions::MayReshare)) {
        resharingAllowed = false;
    }
    // 0 means no permission can be granted; otherwise the server's default share permissions are
    // the limit.
    const int maxSharingPermissions = resharingAllowed ? folder->accountState()->account()->capabilities().shareDefaultPermissions() : 0;

    qCInfo(lcApplication) << "Opening share dialog" << sharePath << localPath << maxSharingPermissions;
    auto dialog = new ShareDialog(folder->accountState(), sharePath, localPath, SharePermissions(maxSharingPermissions),
        record.isValid() ? record.numericFileId() : QByteArray(), startPage);
    dialog->setAttribute(Qt::WA_DeleteOnClose, true);
    // Entered under the local path, the key by which a second request finds it. The connection
    // below takes the entry out again once the dialog is gone.
    _shareDialogs.insert(localPath, dialog);
    connect(dialog, &QObject::destroyed, this, &farHavenGui::slotRemoveDestroyedShareDialogs);
    raiseDialog(dialog);
}

void farHavenGui::slotRemoveDestroyedShareDialogs()
{
    for (auto it = _shareDialogs.begin(); it != _shareDialogs.end();) {
        // The signal comes while the dialog is being destroyed, when its guarded pointer may
        // already be cleared, so a null entry is removed as well as one that still matches the
        // sender.
        if (it.value().isNull() || it.value().data() == sender())
            it = _shareDialogs.erase(it);
        else
            ++it;
    }
}

void farHavenGui::slotLogin()
{
    // An action that names an account signs in just that one; an action without the property, or a
    // call with no sender, signs in all of them.
    const auto state = accountOfAction<AccountStatePtr>(sender());
    if (state) {
        // Earlier refusals of certificates are forgotten before the attempt to sign in, not after
        // it.
        state->account()->resetRejectedCertificates();
        state->signIn();
        return;
    }
    for (const auto &s : AccountManager::instance()->accounts())
        s->signIn();
}

void farHavenGui::slotLogout()
{
    const auto state = accountOfAction<AccountStatePtr>(sender());
    if (state) {
        state->signOutByUi();
        return;
    }
    // No account was named, so all of them are signed out.
    for (const auto &s : AccountManager::instance()->accounts())
        s->signOutByUi();
}

void farHavenGui::slotOpenFarHaven()
{
    // The property has to hold an AccountPtr here, whereas slotLogin and slotLogout read an
    // AccountStatePtr. With nothing usable in it, no browser is opened.
    const auto account = accountOfAction<AccountPtr>(sender());
    if (account)
        Utility::openBrowser(account->url());
}

void farHavenGui::slotShutdown()
{
    // Closing is enough for the settings dialog, which deletes itself on close. The log browser is
    // merely hidden when closed by the toggle, so it is deleted explicitly.
    if (_settingsDialog)
        _settingsDialog->close();
    if (_logBrowser)
        _logBrowser->deleteLater();
    QApplication::quit();
}

} // namespace FHC
