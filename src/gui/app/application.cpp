/*
 * Runs the client as a single instance, from command line to shutdown. The constructor handles the
 * options and the configuration directory and hands over to startUp() once the configuration
 * version is settled; startUp() creates the folder manager, restores the accounts, builds the GUI
 * and starts the timer for connection checks. Later starts reach the running instance through
 * slotParseMessage(). Several paths end before startUp() has finished, leaving _gui or
 * _folderManager empty, which is why the slots test them. slotCleanup() and the destructor take
 * things down again, folders before accounts.
 */
#include "app/application.h"

#include "accounts/accountmanager.h"
#include "accounts/accountstate.h"
#include "app/configversionmigration.h"
#include "app/farhavengui.h"
#include "app/scenegraphbackend.h"
#include "common/utility.h"
#include "common/version.h"
#include "common/vfs/plugin.h"
#include "config/configfile.h"
#include "config/logger.h"
#include "config/theme.h"
#include "desktop/urlopener.h"
#include "folders/folderman.h"
#include "network/abstractnetworkjob.h"
#include "network/account.h"
#include "network/pushnotifications.h"
#include "prompt/prompter.h"
#include "socketapi/socketapi.h"
#include "tray/systray.h"
#include "wizard/farhavensetupwizard.h"

#include <QDir>
#include <QUrl>
#include <QFile>
#include <QFileOpenEvent>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QStandardPaths>
#include <QThread>

namespace FHC {

Q_LOGGING_CATEGORY(lcApplication, "tidewell.gui.application", QtInfoMsg)

namespace {
    const char virtualFileSuffix[] = ".quaystone";
    constexpr int checkConnectionIntervalMs = 62000;

    // Held in a function so that setStartupSleep() can swap the wait; an empty function set there
    // would throw when startupSleep() calls it.
    std::function<void(int)> &sleeper()
    {
        static std::function<void(int)> s = [](int msec) { QThread::msleep(static_cast<unsigned long>(msec)); };
        return s;
    }

    QString &installedBinDir()
    {
        static QString dir = QStringLiteral(QUAYSTONE_INSTALL_BINDIR);
        return dir;
    }
}

void Application::setStartupSleep(std::function<void(int)> sleep)
{
    sleeper() = std::move(sleep);
}

void Application::startupSleep(int msec)
{
    sleeper()(msec);
}

void Application::setInstalledBinDir(const QString &dir)
{
    installedBinDir() = dir;
}

// Returns early for help, version, quitting, a missing display and an instance that is already
// running, so an object built here has not necessarily started anything. The rest of the start
// happens in the callback at the end.
Application::Application(int &argc, char **argv, bool withDisplay)
    : QtSingleApplication(Theme::instance()->appName(), argc, argv)
    , _theme(Theme::instance())
{
    _startedAt.start();

    setOrganizationDomain(QStringLiteral("io.quaystone"));
    setDesktopFileName(QStringLiteral("io.quaystone.quaystone.desktop"));
    setApplicationName(_theme->appName());
    setApplicationVersion(_theme->version());
    setWindowIcon(_theme->applicationIcon());

    // Options first, all checked before any of them acts: --confdir decides
    // which configuration the rest reads, and creates it only for a start that uses it.
    const QString error = checkOptions(arguments());
    if (!error.isEmpty())
        showHint(error);
    parseOptions(arguments());
    if (_helpOnly || _versionOnly)
        return;
    // A quit before the event loop runs has no effect, so it is queued for the loop's first turn.
    if (_quitInstance) {
        QTimer::singleShot(0, this, &QApplication::quit);
        return;
    }
    if (!withDisplay && !isRunning())
        return; // main says why
    if (!applyConfDir())
        showHint(QStringLiteral("Invalid path passed to --confdir"));
    if (isRunning())
        return;
    // An existing configuration wins: the old directory is looked at only when there is none yet.
    if (!ConfigFile().exists())
        moveOldConfigDirectory();

    setupLogging();
    setupTranslations();
    // The tray window and the setup wizard's web view are Qt Quick windows.
    useSoftwareSceneGraphWithoutOpenGL();
    // The start goes on from the callback, so code that needs the settled configuration belongs in
    // startUp() and not after this call.
    ConfigVersionMigration::run(this, [this](bool proceed) {
        if (proceed)
            startUp();
        else
            QTimer::singleShot(0, this, &QApplication::quit);
    });
}

void Application::startUp()
{
    // 0 means that no timeout is set yet; one set earlier takes precedence over the configuration.
    if (AbstractNetworkJob::httpTimeout() == 0)
        AbstractNetworkJob::setHttpTimeout(ConfigFile().timeout());

    if (isVfsPluginAvailable(Vfs::WithSuffix))
        qCInfo(lcApplication) << "VFS suffix plugin is available";

    // Has to exist before any account reaches slotAccountStateAdded(), which connects to it
    // without a test.
    _folderManager = std::make_unique<FolderMan>();

    // After a failed restore the prompt's single button leads to quitting. The return leaves the
    // GUI uncreated and the connection timer stopped, so nothing works on accounts that could not
    // be read.
    if (!restoreAccounts()) {
        qCCritical(lcApplication) << "Could not read the account settings, quitting";
        Prompter::ChoiceRequest request;
        request.title = tr("Error accessing the configuration file");
        request.text = tr("There was an error while accessing the configuration file at %1. Please make sure the file can be accessed by your user.")
                           .arg(ConfigFile().configFile());
        request.buttons = QStringList { tr("Quit %1").arg(_theme->appNameGUI()) };
        request.acceptButton = 0;
        request.warning = true;
        Prompter::instance()->askChoice(request, this, [this](int) { QTimer::singleShot(0, this, &QApplication::quit); });
        return;
    }

    _folderManager->setSyncEnabled(true);
    // The program lives on in the tray, so closing its last window must not end it.
    setQuitOnLastWindowClosed(false);
    _theme->setSystrayUseMonoIcons(ConfigFile().monoIcons());
    connect(_theme, &Theme::systrayUseMonoIconsChanged, this, &Application::slotUseMonoIconsChanged);

    // Created before the accounts pass through slotAccountStateAdded() below, which skips the GUI
    // connections while _gui is empty.
    _gui = new farHavenGui(this);
    if (_showLogWindow)
        _gui->slotToggleLogBrowser();

    _folderManager->setupFolders();
    _proxy.setupQtProxyFromConfig();

    connect(this, &QtSingleApplication::messageReceived, this, &Application::slotParseMessage);
    connect(AccountManager::instance(), &AccountManager::accountAdded, this, &Application::slotAccountStateAdded);
    connect(AccountManager::instance(), &AccountManager::accountRemoved, this, &Application::slotAccountStateRemoved);
    // The restored accounts were there before the connection to accountAdded was made, so they are
    // passed to the slot by hand.
    for (const auto &state : AccountManager::instance()->accounts())
        slotAccountStateAdded(state.data());

    connect(_folderManager->socketApi(), &SocketApi::shareCommandReceived, _gui.data(), &farHavenGui::slotShowShareDialog);
    connect(_folderManager->socketApi(), &SocketApi::fileActivityCommandReceived, Systray::instance(), &Systray::showFileActivityDialog);

    connect(&_checkConnectionTimer, &QTimer::timeout, this, &Application::slotCheckConnection);
    _checkConnectionTimer.setInterval(checkConnectionIntervalMs);
    _checkConnectionTimer.start();
    // The first check runs as soon as the event loop does, instead of after the first 62 seconds.
    QTimer::singleShot(0, this, &Application::slotCheckConnection);

    connect(this, &QCoreApplication::aboutToQuit, this, &Application::slotCleanup);
    connect(_gui.data(), &farHavenGui::isShowingSettingsDialog, this, &Application::slotGuiIsShowingSettings);
    _gui->createTray();
}

// Folders are unloaded while their accounts still exist. The removal slot is disconnected before
// the shutdown, or an account dropped there could open the setup wizard on the way out. The folder
// manager itself goes last.
Application::~Application()
{
    if (_folderManager)
        _folderManager->unloadAndDeleteAllFolders();
    disconnect(AccountManager::instance(), &AccountManager::accountRemoved, this, &Application::slotAccountStateRemoved);
    AccountManager::instance()->shutdown();
    _folderManager.reset();
}

// Tries twice, 5000 ms apart, for settings that cannot be read right after login. The wait blocks
// the start, and the second result is final.
bool Application::restoreAccounts()
{
    if (AccountManager::instance()->restore())
        return true;
    startupSleep(5000);
    return AccountManager::instance()->restore();
}

// The data location depends on the application name, so the name is switched to the GUI name just
// long enough to read the old path. The old directory is then renamed as a whole or, failing that,
// emptied file by file.
void Application::moveOldConfigDirectory()
{
    setApplicationName(_theme->appNameGUI());
    QString oldDir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    setApplicationName(_theme->appName());
    if (oldDir.endsWith(QLatin1Char('/')))
        oldDir.chop(1);
    if (!QFileInfo(oldDir).isDir())
        return;

    QString newDir = ConfigFile().configPath();
    if (newDir.endsWith(QLatin1Char('/')))
        newDir.chop(1);
    const QString dataDir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    const QString configName = QFileInfo(ConfigFile().configFile()).fileName();
    // The old data location may be the data or configuration directory in use
    // (sync logs live there); only an old configuration of its own is moved.
    const auto same = [](const QString &a, const QString &b) { return QFileInfo(a).canonicalFilePath() == QFileInfo(b).canonicalFilePath(); };
    // Canonical paths see through links: once a migration has left a link at the old place, both
    // paths resolve to the same directory and nothing is moved again.
    if (same(oldDir, newDir) || (QFileInfo(dataDir).exists() && same(oldDir, dataDir)) || !QFileInfo(oldDir + QLatin1Char('/') + configName).isFile()) {
        qCInfo(lcApplication) << "Not migrating" << oldDir << ": not an old configuration directory";
        return;
    }

    qCInfo(lcApplication) << "Migrating old config from" << oldDir << "to" << newDir;
    // QFile::rename() does not replace an existing target, so a new directory that is already
    // there leads to the file-by-file move below. After a successful rename a link keeps the old
    // path usable.
    if (QFile::rename(oldDir, newDir)) {
        QFile::link(newDir, oldDir);
        return;
    }
    qCWarning(lcApplication) << "Failed to move the old config directory to its new location (" << oldDir << "to" << newDir << ")";
    if (!QFileInfo(newDir).isDir() && !QDir().mkdir(newDir))
        return;
    // Lists plain files without subdirectories. A file whose name is already taken in the new
    // directory stays where it was and is logged.
    const auto files = QDir(oldDir).entryList(QDir::Files);
    qCInfo(lcApplication) << "Will move the individual files" << files;
    for (const auto &name : files) {
        if (!QFile::rename(oldDir + QLatin1Char('/') + name, newDir + QLatin1Char('/') + name))
            qCWarning(lcApplication) << "Fallback move of " << name << "also failed";
    }
}

void Application::slotCheckConnection()
{
    const auto accounts = AccountManager::instance()->accounts();
    for (const auto &state : accounts)
        checkAccountConnection(state.data());
    // With no account there is nothing to check, so the timer stops; slotfarHavenWizardDone()
    // starts it again after an accepted wizard.
    if (accounts.isEmpty()) {
        // The settings window starts the setup wizard; checking resumes when it is accepted.
        if (_gui)
            _gui->slotOpenSettingsDialog();
        _checkConnectionTimer.stop();
    }
}

// Leaves alone accounts that are signed out, misconfigured or waiting for credentials, where a
// check could not succeed or would disturb the prompt. An account whose push notifications exist
// but are not ready is still polled.
void Application::checkAccountConnection(AccountState *state)
{
    const auto current = state->state();
    const auto push = state->account()->pushNotifications();
    // Ready push notifications tell of changes; polling such an account would only add load.
    if (current != AccountState::SignedOut && current != AccountState::ConfigurationError
        && current != AccountState::AskingCredentials && (!push || !push->isReady())) {
        state->checkConnectivity();
    }
    // A sign-out caused by a failed SSL handshake was not the user's choice, so a new sign-in is
    // tried at each check.
    if (current == AccountState::SignedOut && state->lastConnectionStatus() == ConnectionValidator::SslError) {
        qCWarning(lcApplication) << "Account is signed out due to SSL Handshake error. Going to perform a sign-in attempt...";
        state->trySignIn();
    }
}

void Application::slotAccountStateAdded(AccountState *accountState)
{
    if (_gui) {
        connect(accountState, &AccountState::stateChanged, _gui.data(), &farHavenGui::slotAccountStateChanged);
        connect(accountState->account().data(), &Account::serverVersionChanged, _gui.data(), &farHavenGui::slotTrayMessageIfServerUnsupported);
    }
    connect(accountState, &AccountState::stateChanged, _folderManager.get(), &FolderMan::slotAccountStateChanged);
    connect(accountState->account().data(), &Account::serverVersionChanged, _folderManager.get(), &FolderMan::slotServerVersionChanged);
}

// Mirrors slotAccountStateAdded(): a connection added there needs its counterpart here.
void Application::slotAccountStateRemoved(AccountState *accountState)
{
    if (_gui) {
        disconnect(accountState, &AccountState::stateChanged, _gui.data(), &farHavenGui::slotAccountStateChanged);
        disconnect(accountState->account().data(), &Account::serverVersionChanged, _gui.data(), &farHavenGui::slotTrayMessageIfServerUnsupported);
    }
    if (_folderManager) {
        disconnect(accountState, &AccountState::stateChanged, _folderManager.get(), &FolderMan::slotAccountStateChanged);
        disconnect(accountState->account().data(), &Account::serverVersionChanged, _folderManager.get(), &FolderMan::slotServerVersionChanged);
    }
    if (_gui && AccountManager::instance()->accounts().isEmpty())
        FarhavenSetupWizard::runWizard(this, SLOT(slotfarHavenWizardDone(int)));
}

void Application::slotfarHavenWizardDone(int result)
{
    // Sync is switched on again whatever the result, also when the wizard was cancelled.
    if (_folderManager)
        _folderManager->setSyncEnabled(true);
    if (result != 1)
        return;
    _checkConnectionTimer.start();
    slotCheckConnection();
    // Only an installed program registers itself; a build tree must not start at login.
    if (AccountManager::instance()->accounts().size() == 1
        && QDir(applicationDirPath()).canonicalPath() == QDir(installedBinDir()).canonicalPath()) {
        Utility::setLaunchOnStartup(_theme->appName(), _theme->appNameGUI(), true);
    }
    Systray::instance()->showWindow();
}

void Application::slotUseMonoIconsChanged(bool)
{
    if (_gui)
        _gui->slotComputeOverallSyncStatus();
}

void Application::tryTrayAgain()
{
    qCInfo(lcApplication) << "Trying tray icon, tray available:" << QSystemTrayIcon::isSystemTrayAvailable();
    if (_gui)
        _gui->hideAndShowTray();
}

// Runs on aboutToQuit. The destructor unloads the folders once more, so unloading has to bear a
// second call.
void Application::slotCleanup()
{
    AccountManager::instance()->save(true);
    if (_folderManager)
        _folderManager->unloadAndDeleteAllFolders();
    if (_gui) {
        _gui->slotShutdown();
        _gui->deleteLater();
    }
}

// Handles what a later start sends to this instance. "MSG_PARSEOPTIONS:a|b" gives the options "a"
// and "b"; the other message asks for the window, or for the account wizard when there is no
// account.
void Application::slotParseMessage(const QString &message, QLocalSocket *)
{
    static const QString optionsMessage = QStringLiteral("MSG_PARSEOPTIONS:");
    if (message.startsWith(optionsMessage)) {
        const QStringList options = message.mid(optionsMessage.size()).split(QLatin1Char('|'));
        // Reset first, or the flag from an earlier start would toggle the log window again.
        _showLogWindow = false;
        // A bad option from another start is that start's problem: never end this one for it.
        const QString error = checkOptions(options);
        if (!error.isEmpty()) {
            qCWarning(lcApplication) << "Ignoring forwarded options:" << error;
            return;
        }
        parseOptions(options);
        if (!applyConfDir())
            qCWarning(lcApplication) << "Ignoring forwarded --confdir: the directory cannot be used";
        setupLogging();
        if (_showLogWindow)
            toggleLogWindow();
        if (_quitInstance)
            quit();
    } else if (message.startsWith(QLatin1String("MSG_SHOWMAINDIALOG"))) {
        qCInfo(lcApplication) << "Running for" << _startedAt.elapsed() / 1000.0 << "sec";
        // A request 4000 ms after the start is dropped, one after 12000 ms opens the window.
        if (_startedAt.elapsed() < 10000) {
            qCWarning(lcApplication) << "Ignoring MSG_SHOWMAINDIALOG, possibly double-invocation of client via session restore and auto start";
            return;
        }
        if (AccountManager::instance()->accounts().isEmpty())
            startAccountWizard();
        else
            showMainDialog();
    }
}

void Application::toggleLogWindow()
{
    if (_gui)
        _gui->slotToggleLogBrowser();
}

void Application::startAccountWizard()
{
    if (_gui)
        _gui->slotNewAccountWizard();
}

void Application::showMainDialog()
{
    if (_gui)
        _gui->slotOpenMainDialog();
}

bool Application::event(QEvent *event)
{
    if (event->type() == QEvent::FileOpen) {
        const QString file = static_cast<QFileOpenEvent *>(event)->file();
        qCDebug(lcApplication) << "QFileOpenEvent" << file;
        // Opening waits for the event loop, so the handler returns before the folder look-up and
        // the download begin.
        QTimer::singleShot(0, this, [this, file] { openVirtualFile(file); });
    }
    return QApplication::event(event);
}

// Fetches the content behind a placeholder and opens the real file once the folder has synced. A
// file outside the sync folders, or one without the suffix, is logged and ignored.
void Application::openVirtualFile(const QString &filename)
{
    if (!filename.endsWith(QLatin1String(virtualFileSuffix))) {
        qCWarning(lcApplication) << "Can only handle file ending in .quaystone. Unable to open" << filename;
        return;
    }
    auto folder = _folderManager ? _folderManager->folderForPath(filename) : nullptr;
    if (!folder) {
        qCWarning(lcApplication) << "Can't find sync folder for" << filename;
        return;
    }
    // The extra 1 skips the slash: in the folder "/home/u/Sync" the file
    // "/home/u/Sync/a/b.txt.quaystone" gives "a/b.txt.quaystone". The file opened later is the
    // full path without its ten-character suffix, ending in "a/b.txt".
    const QString relativePath = QDir::cleanPath(filename).mid(folder->cleanPath().length() + 1);
    folder->implicitlyHydrateFile(relativePath);
    const QString realFile = filename.left(filename.size() - int(qstrlen(virtualFileSuffix)));
    // Shared with the lambda so that it can cut its own connection; otherwise each later sync of
    // the folder would open the file again.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(folder, &Folder::syncFinished, folder, [connection, realFile] {
        QObject::disconnect(*connection);
        // The sync may end without the download having worked; then there is no real file and
        // nothing opens.
        if (QFile::exists(realFile))
            UrlOpener::open(QUrl::fromLocalFile(realFile));
    });
}

void warnSystray()
{
    // Not modal on a loop of its own: start-up goes on and the window shows up with the event loop.
    auto box = new QMessageBox(QMessageBox::Critical, Application::tr("System Tray not available"),
        Application::tr(
            "%1 requires on a working system tray. If you are running XFCE, please follow "
            "<a href=\"https://docs.xfce.org/xfce/xfce4-panel/systray\">these instructions</a>. "
            "Otherwise, please install a system tray application such as \"trayer\" and try again.")
            .arg(Theme::instance()->appNameGUI().toHtmlEscaped()),
        QMessageBox::Ok);
    // The message contains a link and needs rich text, which is why the application name is
    // escaped above.
    box->setTextFormat(Qt::RichText);
    // The box has no parent and nobody keeps its pointer, so closing it has to delete it.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

} // namespace FHC
