#pragma once

#include "settings/logbrowser.h"
#include "settings/settingsdialog.h"
#include "sharing/sharedialog.h"
#include "sharing/sharedialogstartpage.h"
#include "tray/systray.h"

#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>

class QWidget;

namespace FHC {

class Account;
class Folder;
class ProgressInfo;

/**
 * Ties the program's windows together: computes the tray icon and tooltip
 * from the accounts and folders, answers the tray's requests, and opens the
 * settings, log and share windows and the setup wizard.
 */
class farHavenGui : public QObject
{
    Q_OBJECT
public:
    explicit farHavenGui(QObject *parent);

    void createTray();
    void hideAndShowTray();
    static void raiseDialog(QWidget *widget);

    Systray *tray() const { return _tray; }
    SettingsDialog *settingsDialog() const { return _settingsDialog; }
    LogBrowser *logBrowser() const { return _logBrowser; }
    ShareDialog *shareDialog(const QString &localPath) const { return qobject_cast<ShareDialog *>(_shareDialogs.value(localPath)); }
    int shareDialogCount() const { return _shareDialogs.size(); }

signals:
    void isShowingSettingsDialog();

public slots:
    void slotComputeOverallSyncStatus();
    void slotFoldersChanged() { slotComputeOverallSyncStatus(); }
    void slotAccountStateChanged() { slotComputeOverallSyncStatus(); }
    void slotSyncStateChange(FHC::Folder *folder);
    void slotUpdateProgress(const QString &folder, const FHC::ProgressInfo &progress);
    void slotTrayClicked(QSystemTrayIcon::ActivationReason reason);
    void slotOpenMainDialog();
    void slotShowSettings();
    void slotShowSyncProtocol() { slotShowSettings(); }
    void slotOpenSettingsDialog();
    void slotSettingsDialogActivated() { emit isShowingSettingsDialog(); }
    void slotToggleLogBrowser();
    void slotHelp();
    void slotNewAccountWizard();
    void slotShowTrayMessage(const QString &title, const QString &message);
    void slotShowOptionalTrayMessage(const QString &title, const QString &message) { slotShowTrayMessage(title, message); }
    void slotShowGuiMessage(const QString &title, const QString &message);
    void slotTrayMessageIfServerUnsupported(FHC::Account *account);
    void slotFolderOpenAction(const QString &alias);
    void slotOpenPath(const QString &path);
    void slotShowShareDialog(const QString &sharePath, const QString &localPath, FHC::ShareDialogStartPage startPage);
    void slotRemoveDestroyedShareDialogs();
    void slotShutdown();

private slots:
    void slotLogin();
    void slotLogout();
    void slotOpenFarHaven();

private:
    QPointer<Systray> _tray;
    QPointer<SettingsDialog> _settingsDialog;
    QPointer<LogBrowser> _logBrowser;
    // Held as QObject: by the time `destroyed` arrives a dialog is only a QWidget,
    // and a QPointer<ShareDialog> would cast it back to ShareDialog to compare.
    QMap<QString, QPointer<QObject>> _shareDialogs;
};

} // namespace FHC
