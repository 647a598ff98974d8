#pragma once

#include "quaystonesyncexport.h"

#include <QPair>
#include <QString>
#include <QVariant>

#include <chrono>

class QHeaderView;
class QObject;
class QSettings;
class QWidget;
class ExcludedFiles;

namespace FHC {

/**
 * Typed access to the configuration file "quaystone.cfg". A cheap handle: every
 * read opens the file anew and every write is on disk when the call returns.
 * The policy-aware reads take their defaults from the read-only system policy
 * file, under what the user's own file says.
 */
class QUAYSTONESYNC_EXPORT ConfigFile
{
public:
    ConfigFile();

    enum Scope {
        UserScope = 0,
        SystemScope = 1,
    };

    static bool setConfDir(const QString &value);
    QString configPath() const;
    QString configFile() const;
    bool exists();

    QString defaultConnection() const;

    /** The read-only system policy file: "/etc/quaystone/quaystone.cfg" unless a test points elsewhere. */
    static QString policyFilePath();
    static void setPolicyFilePath(const QString &path);

    QVariant getValue(const QString &param, const QString &group = QString(), const QVariant &defaultValue = QVariant()) const;
    QVariant getPolicySetting(const QString &policy, const QVariant &defaultValue = QVariant()) const;
    void setValue(const QString &key, const QVariant &value);

    void storeData(const QString &group, const QString &key, const QVariant &value);
    QVariant retrieveData(const QString &group, const QString &key) const;
    void removeData(const QString &group, const QString &key);
    bool dataExists(const QString &group, const QString &key) const;

    /** A settings object on the configuration file inside `group`; owned by the caller (or `parent`). */
    static QSettings *settingsWithGroup(const QString &group, QObject *parent = nullptr);

    /** Copies the file to a dated backup name and returns it; empty when there is no file or the copy failed. */
    QString backup() const;

    QString clientVersionString() const;
    void setClientVersionString(const QString &version);
    bool showExperimentalOptions() const;

    // Sync, network and scheduling

    int timeout() const;
    qint64 chunkSize() const;
    qint64 maxChunkSize() const;
    qint64 minChunkSize() const;
    std::chrono::milliseconds targetChunkUploadDuration() const;

    std::chrono::milliseconds remotePollInterval(const QString &connection = QString()) const;
    void setRemotePollInterval(std::chrono::milliseconds interval, const QString &connection = QString());
    std::chrono::milliseconds forceSyncInterval(const QString &connection = QString()) const;
    std::chrono::milliseconds fullLocalDiscoveryInterval() const;
    std::chrono::milliseconds notificationRefreshInterval(const QString &connection = QString()) const;
    std::chrono::milliseconds updateCheckInterval(const QString &connection = QString()) const;

    bool skipUpdateCheck(const QString &connection = QString()) const;
    void setSkipUpdateCheck(bool skip, const QString &connection = QString());
    bool autoUpdateCheck(const QString &connection = QString()) const;
    void setAutoUpdateCheck(bool autoCheck, const QString &connection = QString());

    int updateSegment() const;
    QString updateChannel() const;
    void setUpdateChannel(const QString &channel);

    bool optionalServerNotifications() const;
    void setOptionalServerNotifications(bool show);
    bool showInExplorerNavigationPane() const;
    void setShowInExplorerNavigationPane(bool show);

    /** (enabled, limit in megabytes). */
    QPair<bool, qint64> newBigFolderSizeLimit() const;
    void setNewBigFolderSizeLimit(bool isChecked, qint64 mbytes);
    bool useNewBigFolderSizeLimit() const;
    bool confirmExternalStorage() const;
    void setConfirmExternalStorage(bool);
    bool moveToTrash() const;
    void setMoveToTrash(bool);
    bool showMainDialogAsNormalWindow() const;

    // Proxy, bandwidth, logging and interface

    /**
     * Stores the proxy set-up; the password goes to the keychain, never to
     * the file. False when the keychain refused the password.
     */
    bool setProxyType(int proxyType, const QString &host = QString(), int port = 0, bool needsAuth = false,
        const QString &user = QString(), const QString &pass = QString());
    int proxyType() const;
    QString proxyHostName() const;
    int proxyPort() const;
    bool proxyNeedsAuth() const;
    QString proxyUser() const;
    QString proxyPassword() const;
    static QString keychainProxyPasswordKey();

    int useUploadLimit() const;
    int useDownloadLimit() const;
    void setUseUploadLimit(int);
    void setUseDownloadLimit(int);
    int uploadLimit() const;
    int downloadLimit() const;
    void setUploadLimit(int kbytes);
    void setDownloadLimit(int kbytes);

    bool promptDeleteFiles() const;
    void setPromptDeleteFiles(bool promptDeleteFiles);
    bool monoIcons() const;
    void setMonoIcons(bool);
    bool crashReporter() const;
    void setCrashReporter(bool enabled);

    bool automaticLogDir() const;
    void setAutomaticLogDir(bool enabled);
    QString logDir() const;
    void setLogDir(const QString &dir);
    bool logDebug() const;
    void setLogDebug(bool enabled);
    int logExpire() const;
    void setLogExpire(int hours);
    bool logFlush() const;
    void setLogFlush(bool enabled);

    QString certificatePath() const;
    void setCertificatePath(const QString &cPath);
    /** The client certificate's password, kept in the keychain. */
    QString certificatePasswd() const;
    /** False when the keychain refused the password; it is never written to the file. */
    bool setCertificatePasswd(const QString &cPasswd);
    static QString keychainCertificatePasswordKey();

    // Exclude lists and window geometry

    QString excludeFile(Scope scope) const;
    static QString excludeFileFromSystem();
    static void setupDefaultExcludeFilePaths(ExcludedFiles &excludedFiles);

    void saveGeometry(QWidget *w);
    void restoreGeometry(QWidget *w);
    void saveGeometryHeader(QHeaderView *header);
    void restoreGeometryHeader(QHeaderView *header);

private:
    QVariant getValueInConnection(const QString &key, const QString &connection, const QVariant &defaultValue) const;
    void removeCertificatePasswdFromFile() const;
    qint64 positiveValue(const QString &key, qint64 defaultValue) const;
    static QString keychainSecret(const QString &keychainKey);
};

QUAYSTONESYNC_EXPORT bool copy_dir_recursive(QString fromDir, QString toDir);

} // namespace FHC
