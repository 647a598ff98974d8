#pragma once

#include "quaystonesyncexport.h"

#include "network/capabilities.h"
#include "e2e/clientsideencryption.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QSharedPointer>
#include <QSslCertificate>
#include <QSslCipher>
#include <QSslConfiguration>
#include <QSslError>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QVariantMap>
#include <QWeakPointer>

#include <memory>

#include <QAuthenticator>
class QHttpMultiPart;
class QIODevice;
class QJsonDocument;
class QNetworkAccessManager;
#include <QNetworkProxy>
class QNetworkReply;

namespace FHC {

class AbstractCredentials;
class AbstractSslErrorHandler;
class Account;
class PushNotifications;
class UserStatusConnector;
class SimpleNetworkJob;
using AccountPtr = QSharedPointer<Account>;

/**
 * One connection to one file server: who the user is there, where the server
 * lives, what it can do, and everything needed to talk to it (access manager,
 * TLS decisions, credentials).
 *
 * An account exists only inside an AccountPtr (see create()). Main thread only.
 */
class QUAYSTONESYNC_EXPORT Account : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString id MEMBER _id)
    Q_PROPERTY(QString davUser MEMBER _davUser)
    Q_PROPERTY(QString displayName MEMBER _displayName)
    Q_PROPERTY(QUrl url MEMBER _url)
public:
    static AccountPtr create();
    ~Account() override;

    void setSharedThis(AccountPtr sharedThis);
    /** Null once no AccountPtr holds the account any more. */
    AccountPtr sharedFromThis();

    // --- Identity ---
    QString id() const { return _id; }
    void setId(const QString &id) { _id = id; }

    /** The WebDAV user; falls back to the credentials' user when not known yet. */
    QString davUser() const;
    void setDavUser(const QString &newDavUser);

    QString davDisplayName() const { return _displayName; }
    void setDavDisplayName(const QString &newDisplayName);

    QImage avatar() const { return _avatar; }
    void setAvatar(const QImage &img);

    /** "user@host" plus ":port" for ports other than 80 and 443. */
    QString displayName() const;

    // --- URLs ---
    static QString davPathBase();
    /**
     * "/remote.php/dav/files/<user>/", in the decoded form that
     * Utility::concatUrlPath takes. The user is always one path segment: a "/"
     * inside it and a "." or ".." user are escaped so they cannot change the path.
     */
    QString davPath() const;
    QUrl davUrl() const;
    /** "<user-visible url>/index.php/f/<percent-encoded id>". */
    QUrl deprecatedPrivateLinkUrl(const QByteArray &numericFileId) const;

    QUrl url() const { return _url; }
    /** Sets both the URL and the user-visible URL. */
    void setUrl(const QUrl &url);
    /** Replaces only the host of the user-visible URL. */
    void setUserVisibleHost(const QString &host);

    // --- Capabilities and server version ---
    const Capabilities &capabilities() const { return _capabilities; }
    /** Replaces the capabilities whole; the direct-editor list starts empty again. */
    void setCapabilities(const QVariantMap &caps);

    QString serverVersion() const { return _serverVersion; }
    /** major * 65536 + minor * 256 + patch; 0 when the version is not known. */
    int serverVersionInt() const;
    static int makeServerVersion(int majorVersion, int minorVersion, int patchVersion);
    bool serverVersionUnsupported() const;
    bool isUsernamePrefillSupported() const;
    void setServerVersion(const QString &version);

    // --- Credentials ---
    AbstractCredentials *credentials() const { return _credentials.data(); }
    /**
     * Takes ownership of the credentials and makes a new access manager from
     * them; the cookie jar and an explicit proxy carry over.
     */
    void setCredentials(AbstractCredentials *cred);
    /** The credentials' setting under "<authType>_<key>", else under the plain key. */
    QVariant credentialSetting(const QString &key) const;
    void setCredentialSetting(const QString &key, const QVariant &value);
    /** The whole map, for saving and restoring the account. */
    QVariantMap credentialSettings() const { return _settingsMap; }
    void setCredentialSettings(const QVariantMap &settings) { _settingsMap = settings; }
    /** Called by network jobs when a reply shows the credentials are no longer valid. */
    void handleInvalidCredentials();

    // --- App password ---
    // One keychain entry, named after the WebDAV user; reading and deleting
    // also look under the credentials' user, where older versions kept it.
    /** Reads the app password; appPasswordRetrieved() brings it, empty when there is none. */
    void retrieveAppPassword();
    /** Writes the app password the first time only; a failed write is not repeated. */
    void writeAppPasswordOnce(QString appPassword);
    void deleteAppPassword();
    /** Revokes the app token on the server. */
    void deleteAppToken();

    // --- Network access ---
    QNetworkAccessManager *networkAccessManager() const;
    QSharedPointer<QNetworkAccessManager> sharedNetworkAccessManager() const;
    /** Replaces the access manager by a fresh one from the credentials, keeping jar and proxy. */
    void resetNetworkAccessManager();

    QNetworkReply *sendRawRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req = QNetworkRequest(),
        QIODevice *data = nullptr);
    QNetworkReply *sendRawRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req, const QByteArray &data);
    QNetworkReply *sendRawRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req, QHttpMultiPart *data);
    /** A self-deleting job for one request; connect to its finishedSignal. */
    SimpleNetworkJob *sendRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req = QNetworkRequest(),
        QIODevice *data = nullptr);

    // --- Cookies ---
    /** "<app config dir>/cookies<id>.db" */
    QString cookieJarPath();
    /** Drops every cookie; the account manager then writes the empty jar. */
    void clearCookieJar();
    /** Lets another manager use the account's jar; the jar stays owned by the account's manager. */
    void lendCookieJarTo(QNetworkAccessManager *guest);

    // --- TLS ---
    void setSslConfiguration(const QSslConfiguration &config);
    /** The stored configuration, else a fresh default one with session reuse on. */
    QSslConfiguration getOrCreateSslConfig();

    QList<QSslCertificate> approvedCerts() const { return _approvedCerts; }
    /**
     * Replaces the certificates the user accepted for this account. They are
     * trusted for this account's requests only, never process-wide.
     */
    void setApprovedCerts(QList<QSslCertificate> certs);
    void addApprovedCerts(QList<QSslCertificate> certs);
    QList<QSslCertificate> rejectedCerts() const { return _rejectedCertificates; }
    /**
     * Whether a handshake with these errors goes on without asking: each names
     * a certificate the user approved, and not all were refused since. TLS
     * alone cannot tell: approved self-signed certificates under one name (a
     * server's earlier and current one) make it check against the wrong one.
     */
    bool approvalsCover(const QList<QSslError> &errors) const;
    /** Forgets refused certificates so the user is asked again. */
    void resetRejectedCertificates();
    /** Takes ownership; the old handler is deleted unless it is the same object. */
    void setSslErrorHandler(AbstractSslErrorHandler *handler);

    // --- Other state for outside users ---
    bool isHttp2Supported() const { return _http2Supported; }
    void setHttp2Supported(bool value) { _http2Supported = value; }
    bool isRemoteWipeRequested() const { return _isRemoteWipeRequested; }
    void setRemoteWipeRequested(bool value) { _isRemoteWipeRequested = value; }

    ClientSideEncryption *e2e() { return &_e2e; }

    // --- Server services: direct editors, user status, push ---
    /** Fetches the direct editors into the capabilities when both url and etag are given. */
    void fetchDirectEditors(const QUrl &directEditingURL, const QString &directEditingETag);
    /** A new user-status connector, read from the current capabilities. */
    void setupUserStatusConnector();
    std::shared_ptr<UserStatusConnector> userStatusConnector() const { return _userStatusConnector; }
    /** Starts push notifications when the capabilities offer them. */
    void trySetupPushNotifications();
    void setPushNotificationsReconnectInterval(int interval);
    /** Null until the capabilities first offered push notifications. */
    PushNotifications *pushNotifications() const { return _pushNotifications; }
    /** The TLS configuration of the account's own requests, with the certificates the user approved. */
    QSslConfiguration requestSslConfiguration();

    // TLS details of the last connection, shown by the settings window.
    QSslCipher _sessionCipher;
    QByteArray _sessionTicket;
    QList<QSslCertificate> _peerCertificateChain;

public slots:
    void clearQNAMCache();
    void slotHandleSslErrors(QNetworkReply *reply, QList<QSslError> errors);

signals:
    void propagatorNetworkActivity();
    void invalidCredentials();
    void credentialsFetched(AbstractCredentials *credentials);
    void credentialsAsked(AbstractCredentials *credentials);
    void proxyAuthenticationRequired(const QNetworkProxy &, QAuthenticator *);
    void wantsAccountSaved(Account *acc);
    void serverVersionChanged(Account *account, const QString &newVersion, const QString &oldVersion);
    void accountChangedAvatar();
    void accountChangedDisplayName();
    void appPasswordRetrieved(QString);
    void userStatusChanged();
    void pushNotificationsReady(Account *account);
    void pushNotificationsDisabled(Account *account);

protected slots:
    void slotCredentialsFetched();
    void slotCredentialsAsked();
    void slotDirectEditingRecieved(const QJsonDocument &json);

private:
    explicit Account(QObject *parent = nullptr);

    void wireNetworkAccessManager(QNetworkAccessManager *nam);
    void ensureNetworkAccessManager();
    void prepareRequest(QNetworkRequest &req, const QUrl &url);
    void setNetworkAccessManager(QNetworkAccessManager *nam);
    QSslConfiguration configWithApprovedCerts(QSslConfiguration config) const;
    bool allCertsRejected(const QList<QSslError> &errors) const;

    QWeakPointer<Account> _sharedThis;
    QString _id;
    QString _davUser;
    QString _displayName;
    QImage _avatar;
    QVariantMap _settingsMap;
    QUrl _url;
    QUrl _userVisibleUrl;
    QList<QSslCertificate> _approvedCerts;
    // The system roots with the approvals, made once: every request asks for it.
    mutable QList<QSslCertificate> _systemRootsWithApprovals;
    QSslConfiguration _sslConfiguration;
    Capabilities _capabilities;
    QString _serverVersion;
    QScopedPointer<AbstractSslErrorHandler> _sslErrorHandler;
    QSharedPointer<QNetworkAccessManager> _am;
    QScopedPointer<AbstractCredentials> _credentials;
    bool _http2Supported = false;
    QList<QSslCertificate> _rejectedCertificates;
    ClientSideEncryption _e2e;
    bool _isRemoteWipeRequested = false;

    // App password
    QString appPasswordKey(const QString &user) const;
    QStringList appPasswordKeys() const;
    void readAppPassword(QStringList keys);
    bool _wroteAppPassword = false;
    // Server services.
    void initPushNotificationsReconnectTimer();
    void slotPushNotificationsReady();
    void slotPushNotificationsLost();
    QTimer _pushNotificationsReconnectTimer;
    PushNotifications *_pushNotifications = nullptr; // child of the account
    std::shared_ptr<UserStatusConnector> _userStatusConnector;
};

} // namespace FHC

Q_DECLARE_METATYPE(FHC::AccountPtr)
Q_DECLARE_METATYPE(FHC::Account *)
