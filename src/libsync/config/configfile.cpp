/*
 * Reads and writes the client's settings in one INI file in the configuration directory, and
 * locates the exclude lists. Methods open a QSettings when they need one, so the object caches no
 * values; the directory and the policy file path are statics that all instances share. Some
 * readers go through getValue(), where the policy file fills in what the user's file lacks, while
 * others look at the user's file alone. Passwords belong in the keychain, and their readers move
 * over a copy still found in the file. A custom directory must be set before the first path
 * lookup, or earlier reads and writes use another place.
 */
#include "config/configfile.h"

#include "common/asserts.h"
#include "treelay/excludedfiles.h"
#include "creds/keychainchunk.h"
#include "config/theme.h"
#include "common/utility.h"
#include "common/version.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLoggingCategory>
#include <QNetworkProxy>
#include <QSettings>
#include <QStandardPaths>
#include <QWidget>

Q_LOGGING_CATEGORY(lcConfigFile, "tidewell.sync.configfile", QtInfoMsg)

using namespace std::chrono_literals;
using std::chrono::milliseconds;

namespace {

// These names are what existing files contain. After a change to one, the stored value is no
// longer found and the reader falls back to its default.
const QString timeoutC = QStringLiteral("timeout");
const QString chunkSizeC = QStringLiteral("chunkSize");
const QString maxChunkSizeC = QStringLiteral("maxChunkSize");
const QString minChunkSizeC = QStringLiteral("minChunkSize");
const QString targetChunkUploadDurationC = QStringLiteral("targetChunkUploadDuration");
const QString remotePollIntervalC = QStringLiteral("remotePollInterval");
const QString forceSyncIntervalC = QStringLiteral("forceSyncInterval");
const QString fullLocalDiscoveryIntervalC = QStringLiteral("fullLocalDiscoveryInterval");
const QString notificationRefreshIntervalC = QStringLiteral("notificationRefreshInterval");
const QString updateCheckIntervalC = QStringLiteral("updateCheckInterval");
const QString skipUpdateCheckC = QStringLiteral("skipUpdateCheck");
const QString autoUpdateCheckC = QStringLiteral("autoUpdateCheck");
const QString updateSegmentC = QStringLiteral("updateSegment");
const QString updateChannelC = QStringLiteral("updateChannel");
const QString optionalServerNotificationsC = QStringLiteral("optionalServerNotifications");
const QString showInExplorerNavigationPaneC = QStringLiteral("showInExplorerNavigationPane");
const QString newBigFolderSizeLimitC = QStringLiteral("newBigFolderSizeLimit");
const QString useNewBigFolderSizeLimitC = QStringLiteral("useNewBigFolderSizeLimit");
const QString confirmExternalStorageC = QStringLiteral("confirmExternalStorage");
const QString moveToTrashC = QStringLiteral("moveToTrash");
const QString showMainDialogAsNormalWindowC = QStringLiteral("showMainDialogAsNormalWindow");
const QString clientVersionC = QStringLiteral("clientVersion");
const QString showExperimentalOptionsC = QStringLiteral("showExperimentalOptions");

// The part before the slash becomes a section of the INI file: this key is "type" under "Proxy".
// No beginGroup() is needed to reach it.
const QString proxyTypeC = QStringLiteral("Proxy/type");
const QString proxyHostC = QStringLiteral("Proxy/host");
const QString proxyPortC = QStringLiteral("Proxy/port");
const QString proxyNeedsAuthC = QStringLiteral("Proxy/needsAuth");
const QString proxyUserC = QStringLiteral("Proxy/user");
const QString proxyPassC = QStringLiteral("Proxy/pass");
const QString useUploadLimitC = QStringLiteral("BWLimit/useUploadLimit");
const QString useDownloadLimitC = QStringLiteral("BWLimit/useDownloadLimit");
const QString uploadLimitC = QStringLiteral("BWLimit/uploadLimit");
const QString downloadLimitC = QStringLiteral("BWLimit/downloadLimit");
const QString promptDeleteC = QStringLiteral("promptDeleteAllFiles");
const QString monoIconsC = QStringLiteral("monoIcons");
const QString crashReporterC = QStringLiteral("crashReporter");
const QString automaticLogDirC = QStringLiteral("logToTemporaryLogDir");
const QString logDirC = QStringLiteral("logDir");
const QString logDebugC = QStringLiteral("logDebug");
const QString logExpireC = QStringLiteral("logExpire");
const QString logFlushC = QStringLiteral("logFlush");
const QString certPathC = QStringLiteral("http_certificatePath");
const QString certPasswdC = QStringLiteral("http_certificatePasswd");
const QString geometryC = QStringLiteral("geometry");

const QString excludeFileNameC = QStringLiteral("sync-exclude.lst");
const QString legacyExcludeFileNameC = QStringLiteral("exclude.lst");

// The configuration directory for the whole process. It is empty until setConfDir() or the first
// configPath() call fills it.
QString &confDir()
{
    static QString dir;
    return dir;
}

// Built on the first call, when the theme is asked for the file name; setPolicyFilePath() later
// replaces the whole path.
QString &policyFile()
{
    static QString path = QStringLiteral("/etc/quaystone/") + FHC::Theme::instance()->configFileName();
    return path;
}

// UTF-8 text up to the first zero byte.
QString textUpToZero(const QByteArray &bytes)
{
    // indexOf() gives -1 if there is no zero byte, and then everything is used. The bytes 'a',
    // 'b', 0, 'c' give "ab".
    const int zero = bytes.indexOf('\0');
    return QString::fromUtf8(zero < 0 ? bytes : bytes.left(zero));
}

} // namespace

namespace FHC {

// Changes settings of the whole process, not just of this object. Qt builds the AppConfigLocation
// used in configPath() from the application name, so the name has to be in place before that
// lookup.
ConfigFile::ConfigFile()
{
    // The per-application configuration location depends on the application name.
    QCoreApplication::setApplicationName(Theme::instance()->appNameGUI());
    QSettings::setDefaultFormat(QSettings::IniFormat);
}

// Uses the given directory and creates it if needed. An empty value, a path that cannot be created
// or one that names a file returns false and leaves the current directory as it was.
bool ConfigFile::setConfDir(const QString &value)
{
    if (value.isEmpty())
        return false;

    QString dirPath = value;
    QFileInfo fi(dirPath);
    if (!fi.exists()) {
        QDir().mkpath(dirPath);
        // QFileInfo remembers its earlier answer, so it is pointed at the path again to notice the
        // directory that mkpath() made.
        fi.setFile(dirPath);
    }
    if (fi.exists() && fi.isDir()) {
        // Stored as an absolute path, so a later change of the working directory does not move the
        // configuration.
        dirPath = fi.absoluteFilePath();
        qCInfo(lcConfigFile) << "Using custom config dir " << dirPath;
        confDir() = dirPath;
        return true;
    }
    return false;
}

// The result ends with a slash, and callers append file names directly to it. The standard
// location is looked up once and then kept in confDir().
QString ConfigFile::configPath() const
{
    if (confDir().isEmpty())
        confDir() = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    QString dir = confDir();
    if (!dir.endsWith(QLatin1Char('/')))
        dir.append(QLatin1Char('/'));
    return dir;
}

QString ConfigFile::configFile() const
{
    return configPath() + Theme::instance()->configFileName();
}

bool ConfigFile::exists()
{
    return QFile::exists(configFile());
}

// The group name that stands in wherever a caller passes an empty group or connection.
QString ConfigFile::defaultConnection() const
{
    return Theme::instance()->appName();
}

QString ConfigFile::policyFilePath()
{
    return policyFile();
}

void ConfigFile::setPolicyFilePath(const QString &path)
{
    policyFile() = path;
}

// Looks up a value in three steps: the policy file's value replaces the default, and the user's
// value replaces both. With uploadLimit 50 in the policy file and 20 in the user's file the result
// is 20; without the user's entry it is 50.
QVariant ConfigFile::getValue(const QString &param, const QString &group, const QVariant &defaultValue) const
{
    QVariant systemSetting;
    {
        QSettings systemSettings(policyFilePath(), QSettings::IniFormat);
        if (!group.isEmpty())
            systemSettings.beginGroup(group);
        systemSetting = systemSettings.value(param, defaultValue);
    }

    QSettings settings(configFile(), QSettings::IniFormat);
    if (!group.isEmpty())
        settings.beginGroup(group);
    return settings.value(param, systemSetting);
}

// Ignores the key and hands back the value it was given. Callers pass in the result of their
// normal lookup, so that result decides.
QVariant ConfigFile::getPolicySetting(const QString &, const QVariant &defaultValue) const
{
    return defaultValue;
}

// Writes outside any connection group, unless the key itself contains a section. Values stored
// here are not found by getValueInConnection(), which looks inside a group.
void ConfigFile::setValue(const QString &key, const QVariant &value)
{
    QSettings settings(configFile(), QSettings::IniFormat);
    settings.setValue(key, value);
    // Writes the change to disk now instead of leaving it to a later flush by QSettings.
    settings.sync();
}

// Stores under a connection's group. retrieveData(), removeData() and dataExists() treat an empty
// group in the same way, so the four agree on where a value lives.
void ConfigFile::storeData(const QString &group, const QString &key, const QVariant &value)
{
    const QString con(group.isEmpty() ? defaultConnection() : group);
    QSettings settings(configFile(), QSettings::IniFormat);
    settings.beginGroup(con);
    settings.setValue(key, value);
    settings.sync();
}

QVariant ConfigFile::retrieveData(const QString &group, const QString &key) const
{
    return getValueInConnection(key, group, QVariant());
}

void ConfigFile::removeData(const QString &group, const QString &key)
{
    const QString con(group.isEmpty() ? defaultConnection() : group);
    QSettings settings(configFile(), QSettings::IniFormat);
    settings.beginGroup(con);
    settings.remove(key);
    settings.sync();
}

// Tests only for presence: a key stored with an empty value counts as existing.
bool ConfigFile::dataExists(const QString &group, const QString &key) const
{
    const QString con(group.isEmpty() ? defaultConnection() : group);
    QSettings settings(configFile(), QSettings::IniFormat);
    settings.beginGroup(con);
    return settings.contains(key);
}

// Returns a new object with the group already open, so keys are relative to it. It belongs to the
// parent, or to the caller if the parent is null.
QSettings *ConfigFile::settingsWithGroup(const QString &group, QObject *parent)
{
    // Worked out on the first call and then kept: a setConfDir() after that no longer affects the
    // settings returned here.
    static const QString path = [] { return ConfigFile().configFile(); }();
    auto settings = new QSettings(path, QSettings::IniFormat, parent);
    settings->beginGroup(group);
    return settings;
}

// Copies the configuration file next to itself and returns the path of the copy. An empty result
// means either that there was no file or that the copy failed; only the failure is logged.
QString ConfigFile::backup() const
{
    const QString baseFile = configFile();
    // A first start has no file yet: nothing to keep, and nothing failed.
    if (!QFileInfo::exists(baseFile))
        return QString();
    // This is the version recorded in the file, which may differ from the one now running. With
    // "3.1.0" recorded the name ends in "_3.1.0"; with none recorded it ends after the time.
    QString versionString = clientVersionString();
    if (!versionString.isEmpty())
        versionString.prepend(QLatin1Char('_'));
    // The three texts are filled in by one arg() call, so a "%2" that happens to be in the path is
    // not taken for a placeholder.
    const QString backupFile = QStringLiteral("%1.backup_%2%3")
                                   .arg(baseFile, QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss")),
                                       versionString);

    // A backup of this second may already exist; keep it.
    if (!QFile::exists(backupFile) && !QFile::copy(baseFile, backupFile)) {
        qCWarning(lcConfigFile) << "Failed to back up the configuration file to" << backupFile;
        return QString();
    }
    return backupFile;
}

QString ConfigFile::clientVersionString() const
{
    QSettings settings(configFile(), QSettings::IniFormat);
    return settings.value(clientVersionC, QString()).toString();
}

void ConfigFile::setClientVersionString(const QString &version)
{
    setValue(clientVersionC, version);
}

bool ConfigFile::showExperimentalOptions() const
{
    QSettings settings(configFile(), QSettings::IniFormat);
    return settings.value(showExperimentalOptionsC, false).toBool();
}

// Sync, network and scheduling

QVariant ConfigFile::getValueInConnection(const QString &key, const QString &connection, const QVariant &defaultValue) const
{
    QSettings settings(configFile(), QSettings::IniFormat);
    // Only the user's file is read here; the policy file has no say in values fetched this way.
    settings.beginGroup(connection.isEmpty() ? defaultConnection() : connection);
    return settings.value(key, defaultValue);
}

// A tuning value that is missing, not a number, zero or negative would stall
// or break transfers: it falls back to the key's default.
qint64 ConfigFile::positiveValue(const QString &key, qint64 defaultValue) const
{
    QSettings settings(configFile(), QSettings::IniFormat);
    const QVariant stored = settings.value(key);
    if (!stored.isValid())
        return defaultValue;
    bool ok = false;
    // The file holds text, so the number is parsed here. "12MB" clears ok and leads to the
    // default, as do "0" and "-5".
    const qint64 value = stored.toLongLong(&ok);
    if (!ok || value <= 0) {
        qCWarning(lcConfigFile) << "Ignoring the value of" << key << "that is not a positive number:" << stored
                                << "using" << defaultValue;
        return defaultValue;
    }
    return value;
}

// A stored number too large for an int is treated like an invalid one: 3000000000 gives 300
// instead of a wrapped value.
int ConfigFile::timeout() const
{
    const qint64 value = positiveValue(timeoutC, 300);
    return value > std::numeric_limits<int>::max() ? 300 : static_cast<int>(value);
}

qint64 ConfigFile::maxChunkSize() const
{
    return positiveValue(maxChunkSizeC, 1000LL * 1000LL * 1000LL);
}

// Never more than the maximum. With maxChunkSize set to 500000 and no minimum stored, the result
// is 500000 and not the default 1000000.
qint64 ConfigFile::minChunkSize() const
{
    return qMin(positiveValue(minChunkSizeC, 1000LL * 1000LL), maxChunkSize());
}

// qBound() needs its lower limit to be no greater than its upper one, which minChunkSize()
// ensures. With default limits a stored 2000000000 comes back as 1000000000, and a stored 500 as
// 1000000.
qint64 ConfigFile::chunkSize() const
{
    return qBound(minChunkSize(), positiveValue(chunkSizeC, 10LL * 1000LL * 1000LL), maxChunkSize());
}

milliseconds ConfigFile::targetChunkUploadDuration() const
{
    return milliseconds(positiveValue(targetChunkUploadDurationC, 60000));
}

// Values are in milliseconds. Anything under five seconds is replaced by the default and not
// raised to the limit: 4000 gives 30000, and so does text that is not a number, since it reads as
// 0.
milliseconds ConfigFile::remotePollInterval(const QString &connection) const
{
    const auto defaultPollInterval = 30000ms;
    auto remoteInterval = milliseconds(
        getValueInConnection(remotePollIntervalC, connection, qint64(defaultPollInterval.count())).toLongLong());
    if (remoteInterval < 5s) {
        qCWarning(lcConfigFile) << "Remote Interval is less than 5 seconds, reverting to" << defaultPollInterval.count();
        remoteInterval = defaultPollInterval;
    }
    return remoteInterval;
}

void ConfigFile::setRemotePollInterval(milliseconds interval, const QString &connection)
{
    // Uses the same limit as the reader. A shorter interval is dropped and the value stored before
    // stays in force.
    if (interval < 5s) {
        qCWarning(lcConfigFile) << "Remote Poll interval of " << interval.count() << " is below five seconds.";
        return;
    }
    storeData(connection, remotePollIntervalC, qint64(interval.count()));
}

// Never shorter than the connection's poll interval. With a poll interval of 30000 a stored 20000
// gives 30000; without a stored value the result is two hours, or the poll interval if that is
// longer.
milliseconds ConfigFile::forceSyncInterval(const QString &connection) const
{
    const auto pollInterval = remotePollInterval(connection);
    const auto interval = milliseconds(getValueInConnection(forceSyncIntervalC, connection, qint64(7200000)).toLongLong());
    if (interval < pollInterval) {
        qCWarning(lcConfigFile) << "Force sync interval is less than the remote poll inteval, reverting to"
                                << pollInterval.count();
        return pollInterval;
    }
    return interval;
}

// Read from the default connection's group, one hour if missing. Unlike the intervals around it,
// the stored value is passed on without a lower limit.
milliseconds ConfigFile::fullLocalDiscoveryInterval() const
{
    return milliseconds(getValueInConnection(fullLocalDiscoveryIntervalC, QString(), qint64(3600000)).toLongLong());
}

// A value that is too short is raised to the limit, not reset to the default: 30000 gives one
// minute, while a missing value gives five.
milliseconds ConfigFile::notificationRefreshInterval(const QString &connection) const
{
    const auto interval = milliseconds(
        getValueInConnection(notificationRefreshIntervalC, connection, qint64(300000)).toLongLong());
    if (interval < 1min) {
        qCWarning(lcConfigFile) << "Notification refresh interval smaller than one minute, setting to one minute";
        return 1min;
    }
    return interval;
}

// Ten hours unless stored otherwise, and at least five minutes. Text that is not a number reads as
// 0 and so gives five minutes too.
milliseconds ConfigFile::updateCheckInterval(const QString &connection) const
{
    const auto interval = milliseconds(getValueInConnection(updateCheckIntervalC, connection, qint64(36000000)).toLongLong());
    if (interval < 5min) {
        qCWarning(lcConfigFile) << "Update check interval less than five minutes, resetting to 5 minutes";
        return 5min;
    }
    return interval;
}

bool ConfigFile::skipUpdateCheck(const QString &connection) const
{
    const QString con = connection.isEmpty() ? defaultConnection() : connection;
    // The connection's value becomes the fallback for the lookup outside any group, so an entry
    // outside the groups wins. With true under the connection and false outside, the result is
    // false.
    QVariant fallback = getValue(skipUpdateCheckC, con, false);
    fallback = getValue(skipUpdateCheckC, QString(), fallback);
    return getPolicySetting(skipUpdateCheckC, fallback).toBool();
}

void ConfigFile::setSkipUpdateCheck(bool skip, const QString &connection)
{
    storeData(connection, skipUpdateCheckC, skip);
}

bool ConfigFile::autoUpdateCheck(const QString &connection) const
{
    const QString con = connection.isEmpty() ? defaultConnection() : connection;
    // Same order as in skipUpdateCheck(), but true when no entry exists.
    QVariant fallback = getValue(autoUpdateCheckC, con, true);
    fallback = getValue(autoUpdateCheckC, QString(), fallback);
    return getPolicySetting(autoUpdateCheckC, fallback).toBool();
}

void ConfigFile::setAutoUpdateCheck(bool autoCheck, const QString &connection)
{
    storeData(connection, autoUpdateCheckC, autoCheck);
}

// Although const, this may write to the file: if the stored segment is missing or outside 0 to 99,
// a random one is picked and saved, so that later calls and later starts get the same number.
int ConfigFile::updateSegment() const
{
    QSettings settings(configFile(), QSettings::IniFormat);
    int segment = settings.value(updateSegmentC, -1).toInt();
    if (segment < 0 || segment > 99) {
        segment = Utility::rand() % 99;
        settings.setValue(updateSegmentC, segment);
        settings.sync();
    }
    return segment;
}

QString ConfigFile::updateChannel() const
{
    QString defaultUpdateChannel = QStringLiteral("stable");
    const QString versionString = QStringLiteral(QUAYSTONE_VERSION_STRING);
    const QString plain = QStringLiteral("%1.%2.%3").arg(QUAYSTONE_VERSION_MAJOR).arg(QUAYSTONE_VERSION_MINOR).arg(QUAYSTONE_VERSION_PATCH);
    // What follows the plain version number: for "3.1.0rc1" that is "rc1", which makes "beta" the
    // default channel. For "3.1.0" it is empty and the default stays "stable".
    const QString suffix = versionString.startsWith(plain) ? versionString.mid(plain.size()) : QString();
    for (const auto &prerelease : { "daily", "nightly", "alpha", "rc", "beta" }) {
        if (suffix.startsWith(QLatin1String(prerelease))) {
            defaultUpdateChannel = QStringLiteral("beta");
            break;
        }
    }
    QSettings settings(configFile(), QSettings::IniFormat);
    // The default worked out above counts only while no channel is stored.
    return settings.value(updateChannelC, defaultUpdateChannel).toString();
}

void ConfigFile::setUpdateChannel(const QString &channel)
{
    setValue(updateChannelC, channel);
}

bool ConfigFile::optionalServerNotifications() const
{
    QSettings settings(configFile(), QSettings::IniFormat);
    return settings.value(optionalServerNotificationsC, true).toBool();
}

void ConfigFile::setOptionalServerNotifications(bool show)
{
    setValue(optionalServerNotificationsC, show);
}

bool ConfigFile::showInExplorerNavigationPane() const
{
    QSettings settings(configFile(), QSettings::IniFormat);
    return settings.value(showInExplorerNavigationPaneC, false).toBool();
}

void ConfigFile::setShowInExplorerNavigationPane(bool show)
{
    setValue(showInExplorerNavigationPaneC, show);
}

// Returns whether the limit applies, and its size. A negative size, stored or from the theme,
// switches the limit off whatever the flag says: -1 gives (false, 0), while 500 gives 500 with the
// stored flag.
QPair<bool, qint64> ConfigFile::newBigFolderSizeLimit() const
{
    const qint64 defaultValue = Theme::instance()->newBigFolderSizeLimit();
    const qint64 value = getValue(newBigFolderSizeLimitC, QString(), defaultValue).toLongLong();
    if (value < 0)
        return qMakePair(false, qint64(0));
    return qMakePair(useNewBigFolderSizeLimit(), value);
}

void ConfigFile::setNewBigFolderSizeLimit(bool isChecked, qint64 mbytes)
{
    // Size and flag are separate entries, so the size is kept while the limit is switched off.
    setValue(newBigFolderSizeLimitC, mbytes);
    setValue(useNewBigFolderSizeLimitC, isChecked);
}

bool ConfigFile::useNewBigFolderSizeLimit() const
{
    return getPolicySetting(useNewBigFolderSizeLimitC, getValue(useNewBigFolderSizeLimitC, QString(), true)).toBool();
}

bool ConfigFile::confirmExternalStorage() const
{
    return getPolicySetting(confirmExternalStorageC, getValue(confirmExternalStorageC, QString(), true)).toBool();
}

void ConfigFile::setConfirmExternalStorage(bool isChecked)
{
    setValue(confirmExternalStorageC, isChecked);
}

bool ConfigFile::moveToTrash() const
{
    return getPolicySetting(moveToTrashC, getValue(moveToTrashC, QString(), false)).toBool();
}

void ConfigFile::setMoveToTrash(bool isChecked)
{
    setValue(moveToTrashC, isChecked);
}

bool ConfigFile::showMainDialogAsNormalWindow() const
{
    return getPolicySetting(showMainDialogAsNormalWindowC, getValue(showMainDialogAsNormalWindowC, QString(), false)).toBool();
}

// Proxy, bandwidth, logging and interface

QString ConfigFile::keychainProxyPasswordKey()
{
    // The keychain entry is found by this name. After a change, a password saved under the old
    // name would no longer be found.
    return QStringLiteral("proxy-password");
}

QString ConfigFile::keychainCertificatePasswordKey()
{
    return QStringLiteral("client-certificate-password");
}

// Saves the proxy settings, with the password going to the keychain. Host, port, user and password
// are touched only for HTTP and SOCKS5; for another type the stored ones stay. False means that
// only the password could not be saved, as the other values are written in any case.
bool ConfigFile::setProxyType(int proxyType, const QString &host, int port, bool needsAuth, const QString &user,
    const QString &pass)
{
    bool stored = true;
    QSettings settings(configFile(), QSettings::IniFormat);
    settings.setValue(proxyTypeC, proxyType);

    if (proxyType == QNetworkProxy::HttpProxy || proxyType == QNetworkProxy::Socks5Proxy) {
        settings.setValue(proxyHostC, host);
        settings.setValue(proxyPortC, port);
        settings.setValue(proxyNeedsAuthC, needsAuth);
        settings.setValue(proxyUserC, user);

        if (pass.isEmpty()) {
            // The file is cleared as well as the keychain, because proxyPassword() would otherwise
            // find an old copy there and use it.
            settings.remove(proxyPassC);
            (new KeychainChunk::DeleteJob(keychainProxyPasswordKey()))->exec();
        } else if ((new KeychainChunk::WriteJob(keychainProxyPasswordKey(), pass.toUtf8()))->exec()) {
            // proxyPassword() looks in the file first, so an old copy left there would win over
            // the password just stored.
            settings.remove(proxyPassC);
        } else {
            qCWarning(lcConfigFile) << "The proxy password could not be stored in the keychain";
            stored = false;
        }
    }
    settings.sync();
    return stored;
}

// A theme that forces the system proxy overrides whatever type is stored.
int ConfigFile::proxyType() const
{
    if (Theme::instance()->forceSystemNetworkProxy())
        return QNetworkProxy::DefaultProxy;
    return getPolicySetting(proxyTypeC, getValue(proxyTypeC)).toInt();
}

QString ConfigFile::proxyHostName() const
{
    return getValue(proxyHostC).toString();
}

int ConfigFile::proxyPort() const
{
    return getValue(proxyPortC).toInt();
}

bool ConfigFile::proxyNeedsAuth() const
{
    return getValue(proxyNeedsAuthC).toBool();
}

QString ConfigFile::proxyUser() const
{
    return getValue(proxyUserC).toString();
}

// Runs the read job to its end and returns the text. A failed read gives an empty string, which
// callers cannot tell from an empty secret.
QString ConfigFile::keychainSecret(const QString &keychainKey)
{
    auto job = new KeychainChunk::ReadJob(keychainKey);
    if (job->exec())
        return job->textData();
    return QString();
}

QString ConfigFile::proxyPassword() const
{
    // The file holds the password in Base64. Decoding ends at the first zero byte, and an empty
    // result sends the lookup on to the keychain.
    const QString password = textUpToZero(QByteArray::fromBase64(getValue(proxyPassC).toByteArray()));
    if (!password.isEmpty()) {
        // Older versions kept it in the file; move it to the keychain.
        if ((new KeychainChunk::WriteJob(keychainProxyPasswordKey(), password.toUtf8()))->exec()) {
            // Reached only once the keychain has the password. If that write fails, the copy in
            // the file stays and the next call tries again.
            QSettings settings(configFile(), QSettings::IniFormat);
            settings.remove(proxyPassC);
            settings.sync();
            qCInfo(lcConfigFile) << "Migrated proxy password to keychain";
        }
        return password;
    }
    return keychainSecret(keychainProxyPasswordKey());
}

int ConfigFile::useUploadLimit() const
{
    // Kept as an int and returned unchecked, like the download counterpart; 0 if neither file has
    // an entry.
    return getValue(useUploadLimitC, QString(), 0).toInt();
}

int ConfigFile::useDownloadLimit() const
{
    return getValue(useDownloadLimitC, QString(), 0).toInt();
}

void ConfigFile::setUseUploadLimit(int val)
{
    setValue(useUploadLimitC, val);
}

void ConfigFile::setUseDownloadLimit(int val)
{
    setValue(useDownloadLimitC, val);
}

// The amount is stored apart from the useUploadLimit entry, so reading it does not tell whether a
// limit is in force.
int ConfigFile::uploadLimit() const
{
    return getValue(uploadLimitC, QString(), 10).toInt();
}

int ConfigFile::downloadLimit() const
{
    return getValue(downloadLimitC, QString(), 80).toInt();
}

void ConfigFile::setUploadLimit(int kbytes)
{
    setValue(uploadLimitC, kbytes);
}

void ConfigFile::setDownloadLimit(int kbytes)
{
    setValue(downloadLimitC, kbytes);
}

bool ConfigFile::promptDeleteFiles() const
{
    QSettings settings(configFile(), QSettings::IniFormat);
    return settings.value(promptDeleteC, false).toBool();
}

void ConfigFile::setPromptDeleteFiles(bool promptDeleteFiles)
{
    setValue(promptDeleteC, promptDeleteFiles);
}

bool ConfigFile::monoIcons() const
{
    QSettings settings(configFile(), QSettings::IniFormat);
    // The default depends on the application name built into the program; a stored choice takes
    // precedence over it.
    const bool monoDefault = QStringLiteral(QUAYSTONE_APPLICATION_NAME) == QLatin1String("Tidewell");
    return settings.value(monoIconsC, monoDefault).toBool();
}

void ConfigFile::setMonoIcons(bool useMonoIcons)
{
    setValue(monoIconsC, useMonoIcons);
}

bool ConfigFile::crashReporter() const
{
    QSettings settings(configFile(), QSettings::IniFormat);
    return getPolicySetting(crashReporterC, settings.value(crashReporterC, true)).toBool();
}

void ConfigFile::setCrashReporter(bool enabled)
{
    setValue(crashReporterC, enabled);
}

bool ConfigFile::automaticLogDir() const
{
    QSettings settings(configFile(), QSettings::IniFormat);
    return settings.value(automaticLogDirC, false).toBool();
}

void ConfigFile::setAutomaticLogDir(bool enabled)
{
    setValue(automaticLogDirC, enabled);
}

QString ConfigFile::logDir() const
{
    // Worked out on each call, so without a stored directory the logs follow the configuration
    // directory.
    const QString defaultLogDir = configPath() + QStringLiteral("logs");
    QSettings settings(configFile(), QSettings::IniFormat);
    return settings.value(logDirC, defaultLogDir).toString();
}

void ConfigFile::setLogDir(const QString &dir)
{
    setValue(logDirC, dir);
}

bool ConfigFile::logDebug() const
{
    QSettings settings(configFile(), QSettings::IniFormat);
    return settings.value(logDebugC, true).toBool();
}

void ConfigFile::setLogDebug(bool enabled)
{
    setValue(logDebugC, enabled);
}

// Counted in hours, so the default is one day.
int ConfigFile::logExpire() const
{
    QSettings settings(configFile(), QSettings::IniFormat);
    return settings.value(logExpireC, 24).toInt();
}

void ConfigFile::setLogExpire(int hours)
{
    setValue(logExpireC, hours);
}

bool ConfigFile::logFlush() const
{
    QSettings settings(configFile(), QSettings::IniFormat);
    return settings.value(logFlushC, false).toBool();
}

void ConfigFile::setLogFlush(bool enabled)
{
    setValue(logFlushC, enabled);
}

// The certificate keys live in the default group, for reading and writing alike.
QString ConfigFile::certificatePath() const
{
    return retrieveData(QString(), certPathC).toString();
}

void ConfigFile::setCertificatePath(const QString &cPath)
{
    storeData(QString(), certPathC, cPath);
}

QString ConfigFile::certificatePasswd() const
{
    QSettings settings(configFile(), QSettings::IniFormat);
    // Read as plain text, first outside any group and then, if that is empty, in the default
    // connection's group.
    QString password = settings.value(certPasswdC).toString();
    settings.beginGroup(defaultConnection());
    if (password.isEmpty())
        password = settings.value(certPasswdC).toString();
    settings.endGroup();

    if (!password.isEmpty()) {
        if ((new KeychainChunk::WriteJob(keychainCertificatePasswordKey(), password.toUtf8()))->exec()) {
            // The file is cleaned only after the keychain has accepted the password; until then it
            // is the only copy.
            removeCertificatePasswdFromFile();
            qCInfo(lcConfigFile) << "Migrated client certificate password to keychain";
        }
        return password;
    }
    return keychainSecret(keychainCertificatePasswordKey());
}

// Older versions kept the password in the file, in either section.
void ConfigFile::removeCertificatePasswdFromFile() const
{
    QSettings settings(configFile(), QSettings::IniFormat);
    // Both places have to be cleared. certificatePasswd() would otherwise find the remaining one
    // and write it over a newer password in the keychain.
    settings.remove(certPasswdC);
    settings.beginGroup(defaultConnection());
    settings.remove(certPasswdC);
    settings.endGroup();
    settings.sync();
}

// An empty password means removal from both the file and the keychain. Otherwise the keychain is
// written first; if that fails, the file is left untouched and the result is false.
bool ConfigFile::setCertificatePasswd(const QString &cPasswd)
{
    if (cPasswd.isEmpty()) {
        removeCertificatePasswdFromFile();
        (new KeychainChunk::DeleteJob(keychainCertificatePasswordKey()))->exec();
        return true;
    }
    if (!(new KeychainChunk::WriteJob(keychainCertificatePasswordKey(), cPasswd.toUtf8()))->exec()) {
        qCWarning(lcConfigFile) << "The client certificate password could not be stored in the keychain";
        return false;
    }
    removeCertificatePasswdFromFile();
    return true;
}

// Exclude lists and window geometry

QString ConfigFile::excludeFile(Scope scope) const
{
    switch (scope) {
    case UserScope: {
        // The current name is preferred, then the older one if it can be read. If neither can, the
        // current name is returned even though the file may not exist, which tells
        // setupDefaultExcludeFilePaths() where to create it.
        QFileInfo fi(configPath() + excludeFileNameC);
        if (fi.isReadable())
            return fi.absoluteFilePath();
        QFileInfo legacy(configPath() + legacyExcludeFileNameC);
        if (legacy.isReadable())
            return legacy.absoluteFilePath();
        return fi.absoluteFilePath();
    }
    case SystemScope:
        return ConfigFile::excludeFileFromSystem();
    }

    // Reached only by a value that is neither of the two scopes, since both cases return.
    FHC_ASSERT(false);
    return QString();
}

QString ConfigFile::excludeFileFromSystem()
{
    // Installed beside the other system configuration; a program run from the
    // build tree uses the copy next to its executable.
    const QFileInfo installed(QStringLiteral(QUAYSTONE_SYSTEM_EXCLUDE_FILE));
    if (installed.exists())
        return installed.absoluteFilePath();
    const QFileInfo buildTree(QDir(QCoreApplication::applicationDirPath()).filePath(excludeFileNameC));
    if (buildTree.exists())
        return buildTree.absoluteFilePath();
    // With neither file present the installed path is still returned, so the caller must check
    // that it exists.
    return installed.absoluteFilePath();
}

// Registers one exclude list, the user's if possible. A missing user list is first created as a
// copy of the system list, so the user gets a file to edit.
void ConfigFile::setupDefaultExcludeFilePaths(ExcludedFiles &excludedFiles)
{
    ConfigFile cfg;
    const QString systemList = cfg.excludeFile(ConfigFile::SystemScope);
    const QString userList = cfg.excludeFile(ConfigFile::UserScope);

    if (!QFile::exists(userList)) {
        qCInfo(lcConfigFile) << "User defined ignore list does not exist:" << userList;
        if (!QFile::copy(systemList, userList))
            qCInfo(lcConfigFile) << "Could not copy over default list to:" << userList;
    }

    // Checked again because the copy above may just have created the file. If it failed, for
    // example because the directory is missing, the system list is used directly.
    if (QFile::exists(userList)) {
        qCInfo(lcConfigFile) << "Adding user defined ignore list to treelay:" << userList;
        excludedFiles.addExcludeFilePath(userList);
    } else {
        qCInfo(lcConfigFile) << "Adding system ignore list to treelay:" << systemList;
        excludedFiles.addExcludeFilePath(systemList);
    }
}

// The object name serves as the group, so each saved window needs a name of its own; two with the
// same name would overwrite each other's entry.
void ConfigFile::saveGeometry(QWidget *w)
{
    FHC_ASSERT(!w->objectName().isNull());
    QSettings settings(configFile(), QSettings::IniFormat);
    settings.beginGroup(w->objectName());
    settings.setValue(geometryC, w->saveGeometry());
    settings.sync();
}

// Without a stored entry the byte array is empty. Qt rejects that and the widget keeps its current
// geometry.
void ConfigFile::restoreGeometry(QWidget *w)
{
    w->restoreGeometry(getValue(geometryC, w->objectName()).toByteArray());
}

void ConfigFile::saveGeometryHeader(QHeaderView *header)
{
    if (!header)
        return;
    FHC_ASSERT(!header->objectName().isEmpty());
    QSettings settings(configFile(), QSettings::IniFormat);
    settings.beginGroup(header->objectName());
    // Uses the same key as a window's geometry, but holds the header's state, so a header must not
    // share its object name with a saved window.
    settings.setValue(geometryC, header->saveState());
    settings.sync();
}

void ConfigFile::restoreGeometryHeader(QHeaderView *header)
{
    if (!header)
        return;
    FHC_ASSERT(!header->objectName().isNull());
    QSettings settings(configFile(), QSettings::IniFormat);
    settings.beginGroup(header->objectName());
    header->restoreState(settings.value(geometryC).toByteArray());
}

// Copies the files of one directory and then calls itself for each subdirectory. The target
// directory must already exist, since only the subdirectories are created here. It stops at the
// first failure and returns false, leaving what was copied so far in place.
bool copy_dir_recursive(QString fromDir, QString toDir)
{
    QDir dir;
    dir.setPath(fromDir);

    fromDir += QDir::separator();
    toDir += QDir::separator();

    const auto files = dir.entryList(QDir::Files);
    for (const auto &copyFile : files) {
        const QString from = fromDir + copyFile;
        const QString to = toDir + copyFile;
        // QFile::copy() does not overwrite, so a file already present in the target also ends the
        // copy with false.
        if (!QFile::copy(from, to))
            return false;
    }

    // Without NoDotAndDotDot the list would contain "." and "..", and the recursion would go back
    // into the same directory and its parent.
    const auto dirs = dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const auto &copyDir : dirs) {
        const QString from = fromDir + copyDir;
        const QString to = toDir + copyDir;
        // Created before the recursive call, which expects its target to exist.
        if (!dir.mkpath(to))
            return false;
        if (!copy_dir_recursive(from, to))
            return false;
    }
    return true;
}

} // namespace FHC
