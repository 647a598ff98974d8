#pragma once

#include "server/activityservice.h"
#include "server/authenticator.h"
#include "server/directeditingservice.h"
#include "server/e2eeservice.h"
#include "server/etagstore.h"
#include "server/fault.h"
#include "server/filetree.h"
#include "server/hovercardservice.h"
#include "server/httpserver.h"
#include "server/listingquirks.h"
#include "server/notificationservice.h"
#include "server/ocsrouter.h"
#include "server/requestlog.h"
#include "server/searchservice.h"
#include "server/selfsignedcertificate.h"
#include "server/sharemount.h"
#include "server/shareservice.h"
#include "server/thumbnailservice.h"
#include "server/userstatusservice.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QTemporaryDir>
#include <QUrl>

#include <map>
#include <memory>
#include <optional>

namespace FHC {
namespace TestServer {

class DavHandler;
class DirectDownloadHandler;
struct HeldAnswer;
class LoginHandler;
class PushServer;
class ControlHandler;

/**
 * The loopback file server: WebDAV files, uploads in every form, the OCS
 * API, status.php, logins and the push socket, all on 127.0.0.1. Tests start
 * it in-process, seed and change users' trees, inject faults and read the
 * request log; the standalone program wraps the same object.
 */
class Server : public QObject
{
    Q_OBJECT
public:
    struct Options
    {
        quint16 port = 0; // 0: any free port
        bool https = false;
        QSslSocket::PeerVerifyMode clientCertificates = QSslSocket::VerifyNone;
        QList<QSslCertificate> trustedClientCertificates; // a client certificate or the CA that issued it
        // With https: the certificate and key to present (one a private CA
        // issued, say); null: a self-signed one made at start.
        SelfSignedCertificate identity;
        bool sessionTickets = true; // false: no TLS session tickets are handed out
        QString mirrorRoot; // users' trees live in mirrorRoot/<user>; empty: in memory
        QString storageDirectory; // spool and large contents; empty: a private temporary directory
        bool push = true;
        bool control = false; // the /__control/ endpoint
    };

    explicit Server(QObject *parent = nullptr);
    ~Server() override;

    bool start(const Options &options);
    bool start() { return start(Options()); }
    QString errorString() const { return _error; }

    QUrl url() const; // http(s)://127.0.0.1:port
    QUrl davUrl(const QString &user) const; // .../remote.php/dav/files/<user>/
    QUrl pushUrl() const;
    quint16 port() const;
    const SelfSignedCertificate &certificate() const { return _certificate; }

    // Users and secrets. With a mirror root, a user added before start() gets
    // the tree on disk at start; what was seeded in memory before is dropped.
    void addUser(const QString &user, const QString &password, const QString &displayName = QString());
    QString createAppPassword(const QString &user) { return _auth.createAppPassword(user); }
    Authenticator &authenticator() { return _auth; }
    void setChallenge(const QByteArray &wwwAuthenticate) { _challenge = wwwAuthenticate; }
    void setAvatar(const QString &user, const QByteArray &image) { _avatars[user] = image; }
    void setEmail(const QString &user, const QString &email) { _emails[user] = email; }

    // Trees, as another client or an administrator would change them.
    FileTree *tree(const QString &user);
    FileNode *find(const QString &user, const QString &path);
    QByteArray content(const QString &user, const QString &path);
    FileNode *createDirectory(const QString &user, const QString &path); // with missing parents
    FileNode *createFile(const QString &user, const QString &path, const QByteArray &content, qint64 mtime = -1); // with missing parents
    bool moveItem(const QString &user, const QString &from, const QString &to);
    bool removeItem(const QString &user, const QString &path);
    bool setPermissions(const QString &user, const QString &path, const QString &permissions);
    bool setShareTypes(const QString &user, const QString &path, const QList<int> &shareTypes);
    bool setEncrypted(const QString &user, const QString &path, bool encrypted);
    bool setChecksums(const QString &user, const QString &path, const QByteArray &checksums);
    // Metadata changed without new ETags on the node or its ancestors, as a
    // server that failed to propagate the change would report it.
    struct Metadata
    {
        std::optional<QString> permissions;
        std::optional<quint64> fileId;
        std::optional<QByteArray> checksums;
        std::optional<qint64> mtime;
    };
    bool setMetadata(const QString &user, const QString &path, const Metadata &metadata);
    // The node's ETag, set outright; content and ancestors stay as they are.
    bool setEtag(const QString &user, const QString &path, const QByteArray &etag);
    // Folders x files below an existing directory in one go (see FileTree::seed).
    bool seedTree(const QString &user, const QString &path, int folders, int filesPerFolder, qint64 fileSize, qint64 mtime);
    bool setLocked(const QString &user, const QString &path, bool locked);
    // Listings announce the URL and the cookies for that file. A URL on this
    // server (same port, or no host) is also served, from the file as it is
    // when asked, to anyone who sends the cookies; elsewhere it is up to the
    // other origin, see serveDirectDownload.
    bool setDirectDownload(const QString &user, const QString &path, const QString &url, const QString &cookies);
    // Serves these bytes at this URL path without any login: 403 unless every
    // "name=value" of requiredCookies ("a=1; b=2") comes along; ranges as for
    // WebDAV. Any instance can so play the foreign origin of a direct download,
    // or, with a content type of "text/html", serve a page to a web view.
    void serveDirectDownload(const QString &path, const QByteArray &content, const QString &requiredCookies = QString(),
        const QByteArray &contentType = QByteArrayLiteral("application/octet-stream"));
    void stopDirectDownload(const QString &path);
    void setDataFingerprint(const QString &user, const QString &fingerprint) { _fingerprints[user] = fingerprint; }
    QString dataFingerprint(const QString &user) const { return _fingerprints.value(user); }
    void setQuota(const QString &user, qint64 bytes) { _quotas[user] = bytes; } // < 0: unlimited
    qint64 quota(const QString &user) const { return _quotas.value(user, -3); }

    // Remote wipe: the wipe check answers "wipe": true for this app password,
    // which from then on is refused everywhere else. The device's report that
    // it wiped its data is recorded (user per report) and ends the app password.
    bool orderWipe(const QString &user, const QString &appPassword) { return _auth.orderWipe(user, appPassword); }
    QStringList wipeReports() const { return _wipeReports; }

    // The apps of the navigation bar, as the OCS "data" array; the ETag changes with them.
    void setNavigationApps(const QJsonArray &apps);
    QByteArray navigationAppsEtag() const { return _navigationAppsEtag; }

    // What the server says about itself.
    QJsonObject capabilities() const;
    void setCapabilities(const QJsonObject &capabilities) { _capabilities = capabilities; }
    void mergeCapabilities(const QJsonObject &patch);
    QJsonObject statusDocument() const;
    void mergeStatus(const QJsonObject &patch);
    void setMaintenance(bool on);
    // status.php is also served at "<prefix>/status.php" (a server installed below that path).
    void addStatusPrefix(const QString &prefix);
    // With https: every answer carries "Strict-Transport-Security" while on.
    void setStrictTransportSecurity(bool on) { _strictTransportSecurity = on; }
    // How ETags of files and folders go out, in listings and answers alike.
    // Some servers and compressing proxies send them weak; the odd forms
    // quote them twice over, or carry W/ inside the quotes.
    enum class EtagForm {
        Strong, // "E"
        Weak, // W/"E"
        QuotedTwice, // ""E""
        WeakInsideQuotes, // "W/E"
    };
    void setEtagForm(EtagForm form) { _etagForm = form; }
    EtagForm etagForm() const { return _etagForm; }

    // Listings that depart from the tree: odd properties, sizes, extra entries.
    ListingQuirks &listingQuirks() { return _listingQuirks; }

    // Fault injection.
    int addFault(const Fault &fault);
    void removeFault(int id);
    void clearFaults() { _faults.clear(); }
    // Bulk uploads answer this for the part with this "X-File-Path" and do not store it.
    void setBulkOutcome(const QString &filePath, const BulkOutcome &outcome) { _bulkOutcomes.insert(filePath, outcome); }
    void clearBulkOutcomes() { _bulkOutcomes.clear(); }
    std::optional<BulkOutcome> bulkOutcome(const QString &filePath) const
    {
        const auto it = _bulkOutcomes.constFind(filePath);
        return it == _bulkOutcomes.constEnd() ? std::nullopt : std::optional<BulkOutcome>(*it);
    }

    // Gates keep matching requests (method, empty or "*": any; path pattern as
    // for faults) unanswered, without stalling other connections. A held
    // request is handled, faults included, only when released, so the test
    // can change the tree meanwhile; one whose client hangs up is dropped.
    int addGate(const QByteArray &method, const QString &pathPattern);
    void releaseGate(int id); // answers all it holds and removes it
    bool releaseOne(int id); // answers the oldest it holds; false if none
    int heldRequests(int id) const;

    // Requests received in full and not yet answered in full; the peak since the last reset.
    int requestsInFlight() const { return _http.requestsInFlight(); }
    int peakRequestsInFlight() const { return _http.peakRequestsInFlight(); }
    void resetPeakRequestsInFlight() { _http.resetPeakRequestsInFlight(); }

    RequestLog &log() { return _log; }
    QList<RecordedRequest> requests(const QByteArray &method = QByteArray(), const QString &pathPattern = QString()) const
    {
        return _log.matching(method, pathPattern);
    }

    // OAuth2 and login flow v2, so a test can play the browser.
    void setOAuthClient(const QString &clientId, const QString &clientSecret);
    QString authorizeOAuth(const QString &user, const QString &redirectUri);
    QString lastLoginFlowToken() const;
    bool grantLoginFlow(const QString &loginToken, const QString &user);
    // The login pages and their switches (token replies, message URL, browser sessions).
    LoginHandler &logins() { return *_login; }

    // Uploads finished later: 202 with a job-status location.
    void setAsyncUploads(bool on, int completionDelayMs = 0);
    bool asyncUploads() const { return _asyncUploads; }
    int asyncCompletionDelay() const { return _asyncDelayMs; }
    // Documents every later 202 job serves first, one per poll, before its own
    // state. A final one ends the script and stays; a final failure means the
    // upload is never stored.
    void setAsyncScript(const QList<QJsonObject> &documents) { _asyncScript = documents; }
    QList<QJsonObject> asyncScript() const { return _asyncScript; }
    // Job-status locations without their leading "/".
    void setAsyncLocationRelative(bool on) { _asyncLocationRelative = on; }
    bool asyncLocationRelative() const { return _asyncLocationRelative; }
    // A job with no upload behind it that serves these documents as above; returns its location.
    QByteArray addPollJob(const QString &user, const QList<QJsonObject> &documents);

    // Push notifications.
    void notifyFileChange(const QString &user);
    void notifyActivity(const QString &user);
    void notifyNotification(const QString &user);
    int pushConnections(const QString &user = QString()) const;
    PushServer *push() { return _push.get(); } // null without push

    // User status and hovercards.
    UserStatusService &userStatus() { return _userStatus; }
    HovercardService &hovercards() { return _hovercards; }
    // End-to-end encryption: keys, certificates, locks and folder metadata.
    E2eeService &e2ee() { return _e2ee; }
    // Shares and public links of the OCS share API.
    ShareService &shares() { return _shares; }
    // Previews of files.
    ThumbnailService &thumbnails() { return _thumbnails; }
    // Direct editing: editors, named in the capabilities once set, and opening a file.
    DirectEditingService &directEditing() { return _directEditing; }
    // Activities and notifications with their actions.
    ActivityService &activities() { return _activities; }
    NotificationService &notifications() { return _notifications; }
    // Unified search: providers and what each finds.
    SearchService &search() { return _search; }
    FileNode *findById(const QString &user, quint64 fileId);
    // Items other users shared with this one, at their places among the user's files.
    QList<ShareMount> mounts(const QString &user);
    // A path of the user's files, through a share where one shows an item there.
    FileLocation locate(const QString &user, const QString &path);

    OcsRouter &ocs() { return _ocs; }
    TreeContext &treeContext() { return _context; }
    HttpServer &http() { return _http; }

    // Used by the handlers.
    HttpResponse unauthorized(bool dav) const;
    QString authenticate(HttpRequest &request, HttpResponse *challenge);
    QByteArray avatar(const QString &user, int size) const;
    QString email(const QString &user) const { return _emails.value(user); }
    QString spoolDirectory() const { return _spoolDir; }

signals:
    void requestHandled(const QByteArray &method, const QString &path, int status);
    void requestHeld(int gateId, const QByteArray &method, const QString &path);

private:
    struct Gate
    {
        QByteArray method;
        QRegularExpression path;
        QList<std::weak_ptr<HeldAnswer>> held; // oldest first
    };

    HttpResponse handle(HttpRequest &request);
    HttpResponse answer(HttpRequest &request);
    std::optional<HttpServer::BodyInterruption> bodyInterruption(HttpRequest &head);
    HttpResponse route(HttpRequest &request, QString *user);
    void registerOcsEndpoints();
    HttpResponse remoteWipe(HttpRequest &request);
    void useMirrorRoot(const QString &root);
    void scheduleFilePush(const QString &user);
    QList<ShareMount> mounts(const QString &user, int depth);
    FileLocation locate(const QString &user, const QString &path, int depth);
    // The user and everyone who sees some of the user's files through shares.
    QStringList viewersOf(const QString &user) const;

    QString _error;
    HttpServer _http;
    SelfSignedCertificate _certificate;
    std::unique_ptr<QTemporaryDir> _tempDir;
    QString _spoolDir;
    Options _options;
    TreeContext _context;
    std::map<QString, std::unique_ptr<FileTree>> _trees;
    EtagStore _etags; // what the trees on disk had when the server last stopped
    QHash<QString, QString> _fingerprints;
    QHash<QString, qint64> _quotas;
    QHash<QString, QByteArray> _avatars;
    QHash<QString, QString> _emails;
    Authenticator _auth;
    QByteArray _challenge = "Basic realm=\"Quaystone\", charset=\"UTF-8\"";
    QJsonObject _capabilities;
    QStringList _wipeReports;
    QJsonArray _navigationApps;
    QByteArray _navigationAppsEtag = "\"apps-0\"";
    int _navigationAppsGeneration = 0;
    QJsonObject _status;
    bool _maintenance = false;
    QSet<QString> _statusPaths;
    bool _strictTransportSecurity = false;
    EtagForm _etagForm = EtagForm::Strong;
    QList<QPair<int, Fault>> _faults;
    QHash<QString, BulkOutcome> _bulkOutcomes;
    ListingQuirks _listingQuirks;
    int _nextFaultId = 1;
    std::map<int, Gate> _gates;
    int _nextGateId = 1;
    RequestLog _log;
    OcsRouter _ocs;
    UserStatusService _userStatus;
    HovercardService _hovercards;
    E2eeService _e2ee;
    ShareService _shares;
    ThumbnailService _thumbnails;
    DirectEditingService _directEditing;
    ActivityService _activities;
    NotificationService _notifications;
    SearchService _search;
    bool _asyncUploads = false;
    int _asyncDelayMs = 0;
    QList<QJsonObject> _asyncScript;
    bool _asyncLocationRelative = false;
    QSet<QString> _pendingFilePush;
    std::unique_ptr<DavHandler> _dav;
    std::unique_ptr<DirectDownloadHandler> _directDownloads;
    std::unique_ptr<LoginHandler> _login;
    std::unique_ptr<PushServer> _push;
    std::unique_ptr<ControlHandler> _control;
};

} // namespace TestServer
} // namespace FHC
