#pragma once

#include "app/farhavengui.h"
#include "app/qtsingleapplication.h"
#include "network/clientproxy.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>

#include <functional>

class QLocalSocket;

namespace FHC {

class AccountState;
class FolderMan;
class Theme;

/// The translation file name of a language that the system names differently.
QString substLang(const QString &language);

/// Tells the user that the program needs a system tray; the box does not block.
void warnSystray();

/**
 * The client program: parses its options, sets up logging, restores the
 * accounts, builds the folders and keeps checking the connections until it
 * is asked to quit.
 */
class Application : public SharedTools::QtSingleApplication
{
    Q_OBJECT
public:
    /// Without a display the running instance is not built: only help,
    /// version, quit and forwarding to a running instance are done.
    Application(int &argc, char **argv, bool withDisplay = true);
    ~Application() override;

    bool giveHelp() const { return _helpOnly; }
    bool versionOnly() const { return _versionOnly; }
    bool debugMode() const { return _debugMode; }
    bool backgroundMode() const { return _backgroundMode; }
    bool quitInstance() const { return _quitInstance; }
    farHavenGui *gui() const { return _gui; }
    void setHelp() { _helpOnly = true; }

    void showHelp();
    void showVersion();
    /// Prints the error and how to get help on stderr and ends the process with status 1.
    [[noreturn]] static void showHint(const QString &errorHint);

    /// The start-up sleeps (tray wait, account retry); tests replace it.
    static void setStartupSleep(std::function<void(int msec)> sleep);
    static void startupSleep(int msec);

    /// The directory an installed program runs from; tests replace it.
    static void setInstalledBinDir(const QString &dir);

    /// One account's part of the periodic check.
    static void checkAccountConnection(AccountState *state);

signals:
    void isShowingSettingsDialog();

public slots:
    void slotParseMessage(const QString &message, QLocalSocket *socket);
    void slotCheckConnection();
    void slotAccountStateAdded(FHC::AccountState *accountState);
    void slotAccountStateRemoved(FHC::AccountState *accountState);
    void slotCleanup();
    void openVirtualFile(const QString &filename);
    void showMainDialog();
    void slotfarHavenWizardDone(int result);
    void slotUseMonoIconsChanged(bool mono);
    void slotGuiIsShowingSettings() { emit isShowingSettingsDialog(); }
    void tryTrayAgain();

protected:
    bool event(QEvent *event) override;

private:
    void parseOptions(const QStringList &arguments);
    /// The first error in the options, found without acting on anything.
    static QString checkOptions(const QStringList &arguments);
    /// Makes a --confdir given since the last call the configuration directory; false when refused.
    bool applyConfDir();
    void toggleLogWindow();
    void startAccountWizard();
    void moveOldConfigDirectory();
    void setupLogging();
    void setupTranslations();
    void startUp();
    bool restoreAccounts();

    QPointer<farHavenGui> _gui;
    Theme *_theme;
    bool _helpOnly = false;
    bool _versionOnly = false;
    QElapsedTimer _startedAt;
    bool _showLogWindow = false;
    bool _quitInstance = false;
    QString _logFile;
    QString _logDir;
    QString _confDir;
    int _logExpire = 0;
    bool _logFlush = false;
    bool _logDebug = true;
    bool _debugMode = false;
    bool _backgroundMode = false;
    QTimer _checkConnectionTimer;
    std::unique_ptr<FolderMan> _folderManager;
    ClientProxy _proxy;
};

} // namespace FHC
