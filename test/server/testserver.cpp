/*
 * Runs a file-sync server on loopback for tests, with users' trees in memory or mirrored to a
 * directory. A request goes through handle(), which logs it and may hold it at a gate, then
 * answer(), which applies a scripted fault, then route(), which picks the service. Trees are made
 * on demand by tree() and share one context, so users must be known to the authenticator first.
 * Changes in a tree come back through a callback and go out as push notifications, once per turn
 * of the event loop. start() takes up stored ETags before it rebuilds trees on a mirror, and the
 * destructor writes them back.
 */
#include "server/testserver.h"

#include <limits>

#include "server/controlhandler.h"
#include "server/davhandler.h"
#include "server/dialect.h"
#include "server/directdownloadhandler.h"
#include "server/heldanswer.h"
#include "server/loginhandler.h"
#include "server/pushserver.h"

#include <QCryptographicHash>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QUrlQuery>
#include <QTimer>
#include <QtEndian>

#include <zlib.h>

Q_LOGGING_CATEGORY(lcTestServer, "tidewell.testserver", QtInfoMsg)

namespace FHC {
namespace TestServer {

namespace {
    // Beside the users' trees in the root, as the other stores are.
    const QString etagStoreName = QStringLiteral("/.quaystone-etags");

    // A square PNG of one colour: enough for a client to decode an avatar.
    QByteArray solidPng(int size, quint32 rgb)
    {
        // A PNG chunk is length, type, data and checksum. The length counts the data alone while
        // the CRC covers type and data, so the 13 bytes of IHDR make a chunk of 4 + 4 + 13 + 4 =
        // 25 bytes.
        auto chunk = [](const char *type, const QByteArray &data) {
            QByteArray out;
            quint32 length = qToBigEndian<quint32>(data.size());
            out.append(reinterpret_cast<const char *>(&length), 4);
            QByteArray body = QByteArray(type, 4) + data;
            out += body;
            quint32 crc = qToBigEndian<quint32>(static_cast<quint32>(crc32(0L, reinterpret_cast<const Bytef *>(body.constData()), body.size())));
            out.append(reinterpret_cast<const char *>(&crc), 4);
            return out;
        };
        // Width and height take four bytes each, then come bit depth and colour type. The last
        // three bytes stay zero: standard compression, standard filtering, no interlacing.
        QByteArray ihdr(13, '\0');
        qToBigEndian<quint32>(size, ihdr.data());
        qToBigEndian<quint32>(size, ihdr.data() + 4);
        ihdr[8] = 8; // bit depth
        ihdr[9] = 2; // RGB
        QByteArray raw;
        // Each row is a filter byte plus three bytes per pixel, so size 2 needs 2 * (2 * 3 + 1) =
        // 14 bytes.
        raw.reserve(size * (size * 3 + 1));
        for (int y = 0; y < size; ++y) {
            // Filter type 0: the row's bytes are stored as they are.
            raw.append('\0');
            for (int x = 0; x < size; ++x) {
                raw.append(static_cast<char>((rgb >> 16) & 0xff));
                raw.append(static_cast<char>((rgb >> 8) & 0xff));
                raw.append(static_cast<char>(rgb & 0xff));
            }
        }
        // compressBound() gives the worst case to allocate. compress() then overwrites
        // compressedSize with the real length, and the buffer is cut to that; leftover zeros would
        // otherwise land in the IDAT chunk.
        uLongf compressedSize = compressBound(raw.size());
        QByteArray compressed(static_cast<int>(compressedSize), '\0');
        compress(reinterpret_cast<Bytef *>(compressed.data()), &compressedSize, reinterpret_cast<const Bytef *>(raw.constData()), raw.size());
        compressed.resize(static_cast<int>(compressedSize));
        return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", compressed) + chunk("IEND", QByteArray());
    }

    // Objects are merged key by key, null removes a key, and anything else, arrays included,
    // replaces the old value whole. With {"files": {"privateLinks": null}} only that key goes and
    // its neighbours stay. A null inside an object that is new to the target is stored as it is,
    // since that object is inserted without recursion.
    void deepMerge(QJsonObject &target, const QJsonObject &patch)
    {
        for (auto it = patch.begin(); it != patch.end(); ++it) {
            if (it.value().isNull()) {
                target.remove(it.key());
            } else if (it.value().isObject() && target.value(it.key()).isObject()) {
                // value() returns a copy, so the merged object has to be inserted again to take
                // effect.
                QJsonObject inner = target.value(it.key()).toObject();
                deepMerge(inner, it.value().toObject());
                target.insert(it.key(), inner);
            } else {
                target.insert(it.key(), it.value());
            }
        }
    }
}

Server::Server(QObject *parent)
    : QObject(parent)
{
    // Only the fixed part, which mergeCapabilities() can patch. The push endpoint and direct
    // editing depend on running state, so capabilities() adds them on each read.
    _capabilities = QJsonObject {
        { QStringLiteral("core"), QJsonObject { { QStringLiteral("pollinterval"), 60 }, { QStringLiteral("webdav-root"), QStringLiteral("remote.php/webdav") } } },
        { QStringLiteral("dav"), QJsonObject { { QStringLiteral("chunking"), QString::fromLatin1(Dialect::chunkingVersion) }, { QStringLiteral("bulkupload"), QString::fromLatin1(Dialect::bulkUploadVersion) } } },
        { QStringLiteral("files"), QJsonObject { { QStringLiteral("bigfilechunking"), true }, { QStringLiteral("privateLinks"), true }, { QStringLiteral("blacklisted_files"), QJsonArray { QStringLiteral(".htaccess") } } } },
        { QStringLiteral("checksums"), QJsonObject { { QStringLiteral("supportedTypes"), QJsonArray { QStringLiteral("SHA1") } }, { QStringLiteral("preferredUploadType"), QStringLiteral("SHA1") } } },
        { QStringLiteral("notify_push"), QJsonObject { { QStringLiteral("type"), QJsonArray { QStringLiteral("files"), QStringLiteral("activities"), QStringLiteral("notifications") } } } },
        { QStringLiteral("user_status"), QJsonObject { { QStringLiteral("enabled"), false } } },
    };
    _status = QJsonObject {
        { QStringLiteral("installed"), true },
        { QStringLiteral("maintenance"), false },
        { QStringLiteral("needsDbUpgrade"), false },
        { QStringLiteral("version"), QStringLiteral("30.0.0.0") },
        { QStringLiteral("versionstring"), QStringLiteral("30.0.0") },
        { QStringLiteral("edition"), QString() },
        { QStringLiteral("productname"), QStringLiteral("Quaystone test server") },
        { QStringLiteral("extendedSupport"), false },
    };
    _dav = std::make_unique<DavHandler>(this);
    _directDownloads = std::make_unique<DirectDownloadHandler>(this);
    _login = std::make_unique<LoginHandler>(this);
    _control = std::make_unique<ControlHandler>(this);
    // The OCS router authenticates by itself through the same function as route(), and hands over
    // a response to receive the challenge.
    _ocs.setAuthenticator([this](HttpRequest &request, HttpResponse *challenge) { return authenticate(request, challenge); });
    registerOcsEndpoints();
    _http.setHandler([this](HttpRequest &request) { return handle(request); });
    // Faults that act on a request's body are chosen from its head; answer() skips them for that
    // reason.
    _http.setBodyInterrupter([this](HttpRequest &head) { return bodyInterruption(head); });
    // The times are matched to the log entry by the logId that handle() puts into the request.
    _http.setAnswerObserver([this](const HttpRequest &request, qint64 firstByteNs, qint64 lastByteNs, qint64 bodyBytes) {
        _log.setAnswerTimes(request.logId, firstByteNs, lastByteNs);
        _log.setAnswerBodyBytes(request.logId, bodyBytes);
    });
}

Server::~Server()
{
    // Closed before the ETags are written, so that no request changes a tree whose state is
    // already on disk.
    _http.close();
    if (!_context.mirrorRoot.isEmpty()) {
        QString error;
        if (!EtagStore::write(_context.mirrorRoot + etagStoreName, _trees, &error))
            qCWarning(lcTestServer) << "cannot keep the ETags in" << _context.mirrorRoot + etagStoreName << error;
    }
    // The trees hold a pointer to _context, so they are cleared here, while it certainly still
    // exists, and after the DAV handler that works on them.
    _dav.reset();
    _trees.clear();
}

// Returns false with the reason in _error at the first step that fails. Directories, stores and
// TLS are set up before the server listens, so the first request finds them ready.
bool Server::start(const Options &options)
{
    _options = options;
    // Without a storage directory, spool and blobs live in a QTemporaryDir, which deletes them
    // when it is destroyed.
    if (options.storageDirectory.isEmpty()) {
        _tempDir = std::make_unique<QTemporaryDir>();
        if (!_tempDir->isValid()) {
            _error = QStringLiteral("cannot create a temporary directory");
            return false;
        }
        _spoolDir = _tempDir->path() + QStringLiteral("/spool");
        _context.blobDirectory = _tempDir->path() + QStringLiteral("/blobs");
    } else {
        _spoolDir = options.storageDirectory + QStringLiteral("/spool");
        _context.blobDirectory = options.storageDirectory + QStringLiteral("/blobs");
    }
    if (!options.mirrorRoot.isEmpty()) {
        // Read before the trees load, which take up what it holds; no new id may be one it holds.
        if (!_etags.read(options.mirrorRoot + etagStoreName, &_error))
            return false;
        // If the highest stored id is 120 and the counter stands at 5, the next new file gets 121;
        // a counter already beyond that stays.
        _context.nextFileId = qMax(_context.nextFileId, _etags.highestFileId() + 1);
        useMirrorRoot(options.mirrorRoot);
        // Spool next to the mirror so finished uploads move into place by rename.
        _spoolDir = _context.mirrorSpool();
        // What was issued and shared stays across restarts, as the files do.
        QDir().mkpath(options.mirrorRoot);
        // The operator stops at the first store that fails, so _error keeps that store's reason.
        if (!_auth.useAppPasswordStore(options.mirrorRoot + QStringLiteral("/.quaystone-app-passwords"), &_error)
            || !_shares.useStore(options.mirrorRoot + QStringLiteral("/.quaystone-shares"), &_error))
            return false;
        // Again: taking up the shares marked their items as changed, which they are not.
        for (const auto &entry : _trees) {
            _etags.restore(entry.second.get());
            // Only users whose tree exists by now are dropped. The entries of others stay, for
            // tree() to restore when such a user is added later.
            _etags.drop(entry.first);
        }
    }
    QDir().mkpath(_spoolDir);
    QDir().mkpath(_context.blobDirectory);
    // Set only now, because a mirror root replaces the spool directory chosen at the top.
    _http.setSpoolDirectory(_spoolDir);

    if (options.https) {
        // A given identity wins; otherwise a self-signed certificate is made for this run.
        _certificate = options.identity.isNull() ? SelfSignedCertificate::generate() : options.identity;
        if (_certificate.isNull()) {
            _error = QStringLiteral("cannot create a certificate");
            return false;
        }
        _http.setTls(_certificate.certificate, _certificate.key);
        _http.setClientCertificateMode(options.clientCertificates, options.trustedClientCertificates);
        _http.setSessionTickets(options.sessionTickets);
    }
    if (!_http.listenOnLoopback(options.port)) {
        _error = _http.errorString();
        return false;
    }
    if (options.push) {
        // Push connections are checked against the same authenticator as HTTP requests, through a
        // callback, so users added after start can connect too.
        _push = std::make_unique<PushServer>([this](const QString &user, const QString &secret) { return _auth.checkAnySecret(user, secret); });
        if (!_push->listen(_certificate.certificate, _certificate.key)) {
            _error = QStringLiteral("cannot listen for push connections");
            return false;
        }
    }
    qCInfo(lcTestServer) << "listening on" << url();
    return true;
}

QUrl Server::url() const
{
    return QUrl(QStringLiteral("%1://127.0.0.1:%2").arg(_options.https ? QStringLiteral("https") : QStringLiteral("http")).arg(_http.serverPort()));
}

QUrl Server::davUrl(const QString &user) const
{
    QUrl u = url();
    u.setPath(QString::fromLatin1(Dialect::filesRoot) + user + QLatin1Char('/'));
    return u;
}

QUrl Server::pushUrl() const
{
    // An empty URL means that push is not running.
    return _push ? _push->url() : QUrl();
}

quint16 Server::port() const
{
    return _http.serverPort();
}

void Server::addUser(const QString &user, const QString &password, const QString &displayName)
{
    // The user has to be registered first: tree() returns null for a name the authenticator does
    // not know.
    _auth.addUser(user, password, displayName);
    tree(user);
}

void Server::useMirrorRoot(const QString &root)
{
    // Users added before start got trees in memory; their files are on disk.
    QStringList users;
    // The names are collected beforehand because clearing the map loses them.
    for (const auto &entry : _trees)
        users.append(entry.first);
    // This destroys the trees, so every FileTree or FileNode pointer obtained earlier dangles from
    // here on. Callers have to look their items up again after start() with a mirror root.
    _trees.clear();
    // Set before the trees are rebuilt, since each one is constructed on this context.
    _context.mirrorRoot = root;
    for (const auto &user : users)
        tree(user);
}

// Makes a user's tree at first use and keeps it in _trees, which owns it; callers borrow the
// pointer. The result is null for an unknown user and for a name that cannot serve as a single
// path component, such as an empty one or one with a slash.
FileTree *Server::tree(const QString &user)
{
    auto it = _trees.find(user);
    if (it != _trees.end())
        return it->second.get();
    if (!_auth.hasUser(user) || !FileTree::splitPath(user) || user.contains(QLatin1Char('/')) || user.isEmpty())
        return nullptr;
    auto fresh = std::make_unique<FileTree>(user, &_context);
    // This callback is how changes in a tree reach push clients. It holds the user's name by
    // value, so it does not depend on the caller's string.
    fresh->setChangeCallback([this, user] { scheduleFilePush(user); });
    // Restored before the tree is handed out, so that the first reader already sees the ETags from
    // the last run.
    _etags.restore(fresh.get());
    FileTree *result = fresh.get();
    _trees[user] = std::move(fresh);
    return result;
}

FileNode *Server::find(const QString &user, const QString &path)
{
    FileTree *t = tree(user);
    return t ? t->find(path) : nullptr;
}

QByteArray Server::content(const QString &user, const QString &path)
{
    FileTree *t = tree(user);
    FileNode *node = t ? t->find(path) : nullptr;
    // A missing item, a directory and an empty file all give an empty array; use find() to tell
    // them apart.
    return node && !node->isDirectory ? t->readAll(node) : QByteArray();
}

// Works like mkdir -p: for "/a/b/c" with "/a" present it finds the first part and creates the
// other two. A path without parts gives the root. A file in the way gives null, and directories
// made before that point remain.
FileNode *Server::createDirectory(const QString &user, const QString &path)
{
    FileTree *t = tree(user);
    const auto parts = FileTree::splitPath(path);
    if (!t || !parts)
        return nullptr;
    FileNode *node = t->root();
    QString current;
    for (const auto &name : *parts) {
        current += QLatin1Char('/') + name;
        FileNode *next = t->find(current);
        if (!next)
            next = t->createDirectory(current);
        if (!next || !next->isDirectory)
            return nullptr;
        node = next;
    }
    return node;
}

FileNode *Server::createFile(const QString &user, const QString &path, const QByteArray &content, qint64 mtime)
{
    FileTree *t = tree(user);
    const QString normalized = FileTree::normalized(path);
    // The root is no valid file name, and an empty normalized path is refused the same way.
    if (!t || normalized.isEmpty() || normalized == QLatin1String("/"))
        return nullptr;
    // The parent is what stands before the last slash: "/Docs" for "/Docs/a.txt", and an empty
    // string, meaning the root, for "/a.txt".
    if (!createDirectory(user, normalized.left(normalized.lastIndexOf(QLatin1Char('/')))))
        return nullptr;
    return t->writeFile(normalized, FileContent::fromData(content), mtime);
}

bool Server::moveItem(const QString &user, const QString &from, const QString &to)
{
    FileTree *t = tree(user);
    return t && t->move(from, to, true);
}

bool Server::removeItem(const QString &user, const QString &path)
{
    FileTree *t = tree(user);
    return t && t->remove(path) == FileTree::Error::None;
}

bool Server::setPermissions(const QString &user, const QString &path, const QString &permissions)
{
    FileNode *node = find(user, path);
    if (!node)
        return false;
    node->permissions = permissions;
    // touch() marks the item as changed, so the new permissions count as a change that clients
    // should notice.
    tree(user)->touch(node);
    return true;
}

bool Server::setShareTypes(const QString &user, const QString &path, const QList<int> &shareTypes)
{
    FileNode *node = find(user, path);
    if (!node)
        return false;
    node->shareTypes = shareTypes;
    // Share types are set from here also when _shares reports them through its callback, so making
    // or removing a share marks the item as changed.
    tree(user)->touch(node);
    return true;
}

QList<ShareMount> Server::mounts(const QString &user)
{
    return mounts(user, 0);
}

// Lists what others share with a user as mounts in that user's view. Each share is looked up in
// the sharer's own view through locate(), which calls back here one level deeper, so a reshared
// item resolves to the tree that really holds it.
QList<ShareMount> Server::mounts(const QString &user, int depth)
{
    QList<ShareMount> found;
    // An item reshared is looked up through the share it came by: a few
    // steps at most, so shares that lead round in a circle end.
    if (depth > 4 || !tree(user))
        return found;
    // With alice and bob sharing to each other, the lookups alternate between them until depth 5,
    // where this returns nothing and locate() falls back to the user's own tree.
    for (const auto &share : _shares.sharedWith(user)) {
        const FileLocation at = locate(share.user, share.path, depth + 1);
        FileNode *node = at.tree ? at.tree->find(at.path) : nullptr;
        // Shares of vanished items and of a whole root are left out. An empty target must not get
        // through: locate() would build the prefix "/" from it and match every path.
        if (!node || !node->parent || share.target.isEmpty())
            continue;
        // A reshare cannot grant more than the sharer received: 31 passed on through a mount with
        // 1 gives 31 & 1 = 1. For the sharer's own item the mask is 31, all five bits, and changes
        // nothing.
        const int permissions = share.permissions & (at.mount ? at.mount->permissions : 31);
        found.append(ShareMount { at.tree, node, at.path, share.target, permissions });
    }
    return found;
}

FileLocation Server::locate(const QString &user, const QString &path)
{
    return locate(user, path, 0);
}

// Translates a path as the user sees it into a tree and a path within it. Mounts are tried first,
// so a mount hides an own item of the same name.
FileLocation Server::locate(const QString &user, const QString &path, int depth)
{
    const QString normal = FileTree::normalized(path);
    if (!normal.isEmpty()) {
        for (const auto &mount : mounts(user, depth)) {
            // The slash keeps "/Team" from matching "/Teamwork". For target "/Team" and source
            // "/Docs/Team", the path "/Team/a.txt" becomes "/Docs/Team" plus "/a.txt" in the
            // sharer's tree.
            if (normal == mount.target || normal.startsWith(mount.target + QLatin1Char('/')))
                return FileLocation { mount.tree, mount.source + normal.mid(mount.target.size()), mount };
        }
    }
    // The tree may be null and the path may not exist; callers check both.
    return FileLocation { tree(user), path, std::nullopt };
}

QStringList Server::viewersOf(const QString &user) const
{
    // The list grows while it is walked, hence the index loop: alice brings in bob, and bob brings
    // in whoever he shares with. The contains() check below keeps circles from running forever. It
    // works by user, not by item, so a recipient is also told of changes outside the shared item.
    QStringList viewers { user };
    for (int i = 0; i < viewers.size(); ++i) {
        for (const auto &share : _shares.shares(viewers.at(i))) {
            if (share.shareType == 0 && !share.shareWith.isEmpty() && !viewers.contains(share.shareWith))
                viewers.append(share.shareWith);
        }
    }
    return viewers;
}

FileNode *Server::findById(const QString &user, quint64 fileId)
{
    FileTree *t = tree(user);
    if (!t)
        return nullptr;
    // Walks the whole tree with an explicit stack, so the cost grows with the number of items.
    // Only the user's own tree is searched, not what others share with them.
    QList<FileNode *> pending { t->root() };
    while (!pending.isEmpty()) {
        FileNode *node = pending.takeLast();
        if (node->fileId == fileId)
            return node;
        for (const auto &child : node->children)
            pending.append(child.second.get());
    }
    return nullptr;
}

bool Server::setEncrypted(const QString &user, const QString &path, bool encrypted)
{
    FileNode *node = find(user, path);
    if (!node || !node->isDirectory)
        return false;
    node->encrypted = encrypted;
    tree(user)->touch(node);
    return true;
}

bool Server::setChecksums(const QString &user, const QString &path, const QByteArray &checksums)
{
    FileNode *node = find(user, path);
    if (!node || node->isDirectory)
        return false;
    // Without touch(), unlike setPermissions(): the checksums change while the item is not marked
    // as changed.
    node->checksums = checksums;
    return true;
}

bool Server::setMetadata(const QString &user, const QString &path, const Metadata &metadata)
{
    FileNode *node = find(user, path);
    // Checked before any assignment, so a refused call leaves the item untouched. Checksums on a
    // directory refuse the whole call, including the other fields.
    if (!node || (metadata.checksums && node->isDirectory))
        return false;
    // Only the fields that hold a value are applied. There is no touch() at the end, so the values
    // stand exactly as given and the item is not marked as changed.
    if (metadata.permissions)
        node->permissions = *metadata.permissions;
    if (metadata.fileId)
        node->fileId = *metadata.fileId;
    if (metadata.checksums)
        node->checksums = *metadata.checksums;
    if (metadata.mtime)
        node->mtime = *metadata.mtime;
    return true;
}

bool Server::setEtag(const QString &user, const QString &path, const QByteArray &etag)
{
    FileNode *node = find(user, path);
    if (!node || etag.isEmpty())
        return false;
    // Assigned directly, because touch() would mark the item as changed when the test wants just
    // this ETag.
    node->etag = etag;
    return true;
}

bool Server::seedTree(const QString &user, const QString &path, int folders, int filesPerFolder, qint64 fileSize, qint64 mtime)
{
    FileTree *t = tree(user);
    // The size must fit an int because the content is built as a QByteArray of that length, in
    // memory. Zero is allowed, and an empty path means the root.
    if (!t || fileSize < 0 || fileSize > std::numeric_limits<int>::max() || !createDirectory(user, path.isEmpty() ? QStringLiteral("/") : path))
        return false;
    return t->seed(path, folders, filesPerFolder, QByteArray(static_cast<int>(fileSize), 'x'), mtime) == FileTree::Error::None;
}

bool Server::setLocked(const QString &user, const QString &path, bool locked)
{
    FileNode *node = find(user, path);
    if (!node)
        return false;
    // A lock alone does not mark the item as changed.
    node->locked = locked;
    return true;
}

bool Server::setDirectDownload(const QString &user, const QString &path, const QString &url, const QString &cookies)
{
    FileNode *node = find(user, path);
    if (!node || node->isDirectory)
        return false;
    node->downloadUrl = url;
    node->downloadCookies = cookies;
    const QUrl target(url);
    // True for a URL without a host, or one with a loopback host and this server's port. QUrl
    // gives -1 when no port is written, so such a loopback URL does not count. Other URLs are only
    // stored on the node, and this server does not serve them.
    const bool here = target.host().isEmpty()
        || ((target.host() == QLatin1String("127.0.0.1") || target.host() == QLatin1String("localhost")) && target.port() == port() && port() != 0);
    if (here && target.path(QUrl::FullyDecoded).startsWith(QLatin1Char('/')))
        _directDownloads->serveFile(target.path(QUrl::FullyDecoded), user, tree(user)->pathOf(node), cookies);
    return true;
}

void Server::serveDirectDownload(const QString &path, const QByteArray &content, const QString &requiredCookies, const QByteArray &contentType)
{
    _directDownloads->serveContent(path, content, requiredCookies, contentType);
}

void Server::stopDirectDownload(const QString &path)
{
    _directDownloads->stop(path);
}

QJsonObject Server::capabilities() const
{
    // Works on a copy, so what is added here never ends up in _capabilities and follows the
    // current state. A notify_push removed by a patch stays away even while push is running.
    QJsonObject result = _capabilities;
    if (_push && result.contains(QStringLiteral("notify_push"))) {
        QJsonObject push = result.value(QStringLiteral("notify_push")).toObject();
        QJsonObject endpoints = push.value(QStringLiteral("endpoints")).toObject();
        // An endpoint set through mergeCapabilities() wins over the running push server's URL.
        if (!endpoints.contains(QStringLiteral("websocket")))
            endpoints.insert(QStringLiteral("websocket"), _push->url().toString());
        push.insert(QStringLiteral("endpoints"), endpoints);
        result.insert(QStringLiteral("notify_push"), push);
    }
    const QJsonObject editing = _directEditing.capability();
    // The key is missing altogether until there are editors, which is how a client learns that
    // direct editing is not on offer.
    if (!editing.isEmpty()) {
        QJsonObject files = result.value(QStringLiteral("files")).toObject();
        files.insert(QStringLiteral("directEditing"), editing);
        result.insert(QStringLiteral("files"), files);
    }
    return result;
}

void Server::mergeCapabilities(const QJsonObject &patch)
{
    deepMerge(_capabilities, patch);
}

QJsonObject Server::statusDocument() const
{
    QJsonObject status = _status;
    // Either source turns it on, but they differ in reach: setMaintenance() also makes route()
    // answer 503, while a patched status changes only this document.
    status.insert(QStringLiteral("maintenance"), _maintenance || _status.value(QStringLiteral("maintenance")).toBool());
    return status;
}

void Server::mergeStatus(const QJsonObject &patch)
{
    deepMerge(_status, patch);
}

void Server::addStatusPrefix(const QString &prefix)
{
    QString path = prefix;
    // Slashes are evened out so that route() can compare whole paths: "cloud/" and "/cloud" both
    // give "/cloud/status.php".
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    if (!path.startsWith(QLatin1Char('/')))
        path.prepend(QLatin1Char('/'));
    _statusPaths.insert(path + QStringLiteral("/status.php"));
}

void Server::setMaintenance(bool on)
{
    _maintenance = on;
}

int Server::addFault(const Fault &fault)
{
    // Ids are counted up and not reused, so removing a fault twice cannot hit a later one. Faults
    // are tried in the order they were added.
    const int id = _nextFaultId++;
    _faults.append({ id, fault });
    return id;
}

void Server::removeFault(int id)
{
    for (int i = 0; i < _faults.size(); ++i) {
        if (_faults.at(i).first == id) {
            _faults.removeAt(i);
            return;
        }
    }
}

int Server::addGate(const QByteArray &method, const QString &pathPattern)
{
    const int id = _nextGateId++;
    // An empty method or "*" holds any method, and an empty pattern any path. The pattern may
    // match anywhere in the path; anchor it to hold exactly one.
    _gates[id] = Gate { method, QRegularExpression(pathPattern), {} };
    return id;
}

void Server::releaseGate(int id)
{
    const auto it = _gates.find(id);
    if (it == _gates.end())
        return;
    // Out of the map first: an answer that comes back at once must pass.
    const QList<std::weak_ptr<HeldAnswer>> held = it->second.held;
    _gates.erase(it);
    for (const auto &weak : held) {
        // The gate holds weak pointers, so a request whose connection has gone yields null here
        // and is passed over.
        if (const auto h = weak.lock())
            h->release();
    }
}

bool Server::releaseOne(int id)
{
    const auto it = _gates.find(id);
    if (it == _gates.end())
        return false;
    // Releases the oldest live request and leaves the gate in place for later ones. Entries that
    // have expired or were released already are dropped on the way; false means that none was
    // waiting.
    auto &held = it->second.held;
    while (!held.isEmpty()) {
        const auto h = held.takeFirst().lock();
        if (h && !h->released) {
            h->release();
            return true;
        }
    }
    return false;
}

int Server::heldRequests(int id) const
{
    const auto it = _gates.find(id);
    if (it == _gates.end())
        return 0;
    int count = 0;
    for (const auto &weak : it->second.held) {
        const auto h = weak.lock();
        // Expired and released entries may still be in the list, so its size would be too high.
        count += h && !h->released ? 1 : 0;
    }
    return count;
}

void Server::setOAuthClient(const QString &clientId, const QString &clientSecret)
{
    _login->setOAuthClient(clientId, clientSecret);
}

QString Server::authorizeOAuth(const QString &user, const QString &redirectUri)
{
    return _login->authorize(user, redirectUri);
}

QString Server::lastLoginFlowToken() const
{
    return _login->lastLoginToken();
}

bool Server::grantLoginFlow(const QString &loginToken, const QString &user)
{
    return _login->grantLoginFlow(loginToken, user);
}

void Server::setAsyncUploads(bool on, int completionDelayMs)
{
    _asyncUploads = on;
    _asyncDelayMs = completionDelayMs;
}

QByteArray Server::addPollJob(const QString &user, const QList<QJsonObject> &documents)
{
    return _dav->addScriptedJob(user, documents);
}

void Server::scheduleFilePush(const QString &user)
{
    if (!_push || _pendingFilePush.contains(user))
        return;
    // One notification for all changes of one turn of the event loop.
    _pendingFilePush.insert(user);
    QTimer::singleShot(0, this, [this, user] {
        // Cleared before notifying, so that a change made from here on schedules a new
        // notification. The viewers are worked out now, not when the change came, and so include
        // shares made in the same turn.
        _pendingFilePush.remove(user);
        for (const auto &viewer : viewersOf(user))
            notifyFileChange(viewer);
    });
}

void Server::notifyFileChange(const QString &user)
{
    if (_push)
        _push->notify(user, "notify_file");
}

void Server::notifyActivity(const QString &user)
{
    if (_push)
        _push->notify(user, "notify_activity");
}

void Server::notifyNotification(const QString &user)
{
    if (_push)
        _push->notify(user, "notify_notification");
}

int Server::pushConnections(const QString &user) const
{
    return _push ? _push->connections(user) : 0;
}

QByteArray Server::avatar(const QString &user, int size) const
{
    if (!_auth.hasUser(user))
        return QByteArray();
    // A stored avatar is returned as it is, whatever size was asked for.
    if (_avatars.contains(user))
        return _avatars.value(user);
    // The colour comes from the low 24 bits of the name's hash, so a user looks the same at every
    // size. Sizes are bounded: 0 becomes 1 and 4096 becomes 512.
    const quint32 colour = qHash(user) & 0xffffff;
    return solidPng(qBound(1, size, 512), colour);
}

HttpResponse Server::unauthorized(bool dav) const
{
    // DAV clients get the error as a DAV document and others plain text; both carry the challenge.
    HttpResponse r = dav ? HttpResponse::davError(401, QStringLiteral("Sabre\\DAV\\Exception\\NotAuthenticated"), QStringLiteral("No public access to this resource."))
                         : HttpResponse::text(401, "Unauthorized\n");
    r.headers.set("WWW-Authenticate", _challenge);
    return r;
}

// Gives the user's name, or an empty string when the login fails. Two further results travel on as
// private request headers: a new session cookie, which answer() turns into Set-Cookie, and the app
// password, which the OCS endpoints read.
QString Server::authenticate(HttpRequest &request, HttpResponse *challenge)
{
    const Authenticator::Result result = _auth.authenticate(request);
    if (result.user.isEmpty()) {
        // route() passes null here, because unauthorized() sets the header on its own reply.
        if (challenge)
            challenge->headers.set("WWW-Authenticate", _challenge);
        return QString();
    }
    if (!result.newSessionCookie.isEmpty())
        request.headers.add("X-Quaystone-Set-Cookie", result.newSessionCookie);
    if (result.method == Authenticator::Method::AppPassword)
        request.headers.set("X-Quaystone-App-Password", result.appPassword.toUtf8());
    return result.user;
}

HttpResponse Server::handle(HttpRequest &request)
{
    // Logged before the gates are looked at, so a held request already shows in the log.
    request.logId = _log.record(request);
    for (auto &entry : _gates) {
        Gate &gate = entry.second;
        if (!gate.method.isEmpty() && gate.method != "*" && gate.method != request.method)
            continue;
        if (!gate.path.pattern().isEmpty() && !gate.path.match(request.path).hasMatch())
            continue;
        // The connection keeps the request alive for as long as it holds this.
        auto held = std::make_shared<HeldAnswer>();
        held->answer = [this, &request] { return answer(request); };
        // The gate stores the pointer weakly and the response owns it, so a dropped connection
        // also frees the held answer.
        gate.held.append(held);
        HttpResponse response;
        response.held = held;
        // Emitted after the request was added to the gate, so a slot that asks heldRequests()
        // counts it.
        emit requestHeld(entry.first, request.method, request.path);
        return response;
    }
    return answer(request);
}

// Also runs for a held request, at its release. Faults are therefore chosen then, not when the
// request came in.
HttpResponse Server::answer(HttpRequest &request)
{
    std::optional<Fault> fault;
    for (int i = 0; i < _faults.size(); ++i) {
        Fault &candidate = _faults[i].second;
        if (candidate.actsOnRequestBody() || !candidate.matches(request.method, request.path))
            continue;
        // Copied, because the candidate lives in the list and may be removed just below. With
        // times at 2 a fault acts twice and goes; with 0 it is never used up.
        fault = candidate;
        if (candidate.times > 0 && --candidate.times == 0)
            _faults.removeAt(i);
        break;
    }
    if (fault && fault->ignoresRange) {
        // The log keeps what the client sent; only the handler is blind to it.
        request.headers.remove("Range");
        request.headers.remove("If-Range");
    }
    QString user;
    HttpResponse response;
    // A fault with a status answers in place of the service, so the request has no effect on the
    // trees and is logged without a user. Without a status the request is carried out, and the
    // fault then alters the finished response.
    if (fault && fault->status)
        response = fault->replacement();
    else
        response = route(request, &user);
    if (fault && !fault->status)
        fault->applyTo(response);
    for (const auto &cookie : request.headers.values("X-Quaystone-Set-Cookie"))
        response.headers.add("Set-Cookie", cookie);
    if (_strictTransportSecurity && _options.https)
        response.headers.set("Strict-Transport-Security", "max-age=15552000");
    // Written before the signal, so that a slot finds the outcome in the log.
    _log.setOutcome(request.logId, user, response.status);
    emit requestHandled(request.method, request.path, response.status);
    return response;
}

// Asked when only the head of a request is known. Without a value the body is read as usual;
// otherwise it is cut off after the fault's number of bytes, with an answer if the fault has a
// status.
std::optional<HttpServer::BodyInterruption> Server::bodyInterruption(HttpRequest &head)
{
    for (int i = 0; i < _faults.size(); ++i) {
        Fault &candidate = _faults[i].second;
        if (!candidate.actsOnRequestBody() || !candidate.matches(head.method, head.path))
            continue;
        // A copy, for the same reason as in answer(): the entry may be removed on the next lines.
        const Fault fault = candidate;
        if (candidate.times > 0 && --candidate.times == 0)
            _faults.removeAt(i);
        HttpServer::BodyInterruption interruption;
        interruption.afterBytes = fault.interruptRequestBodyAfter;
        if (fault.status)
            interruption.answer = fault.replacement();
        // In the log and the signal, 0 stands for an interruption without an answer.
        const int status = fault.status.value_or(0);
        // Logged with the body as far as it came.
        interruption.acted = [this, status](HttpRequest &request) {
            request.logId = _log.record(request);
            _log.setOutcome(request.logId, QString(), status);
            emit requestHandled(request.method, request.path, status);
        };
        return interruption;
    }
    return std::nullopt;
}

// The order of the checks decides who answers. The user is filled in only where a branch
// authenticates here, and answer() writes it to the log.
HttpResponse Server::route(HttpRequest &request, QString *user)
{
    // Markers of our own never come from outside.
    request.headers.remove("X-Quaystone-Set-Cookie");
    request.headers.remove("X-Quaystone-App-Password");
    const QString &path = request.path;

    // A NUL would end the name early in some lookup and aim the request at another resource.
    const QChar nul(0);
    // Destination names the target of a MOVE or COPY, so it is checked like the path itself.
    if (path.contains(nul) || HttpRequest::decodedPath(request.headers.value("Destination")).contains(nul))
        return HttpResponse::davError(400, QStringLiteral("Sabre\\DAV\\Exception\\BadRequest"), QStringLiteral("A path holds a NUL character"));

    // Ahead of the maintenance check, so that the control interface still answers while
    // maintenance is on.
    if (_options.control && path.startsWith(QLatin1String("/__control/")))
        return _control->handle(request);
    if (path == QLatin1String("/status.php") || path == QLatin1String("/tidewell/status.php") || _statusPaths.contains(path)) {
        if (request.method != "GET" && request.method != "HEAD")
            return HttpResponse::text(405, "method not allowed\n");
        return HttpResponse::json(200, QJsonDocument(statusDocument()));
    }
    if (_directDownloads->handles(path))
        return _directDownloads->handle(request);
    if (path == QLatin1String("/") && (request.method == "GET" || request.method == "HEAD"))
        return HttpResponse::text(200, "<html><body>Quaystone test server</body></html>", "text/html; charset=utf-8");
    if (LoginHandler::handles(path))
        return _login->handle(request);
    if (path == QLatin1String("/index.php/core/wipe/check") || path == QLatin1String("/index.php/core/wipe/success"))
        return remoteWipe(request);

    const bool dav = path.startsWith(QLatin1String("/remote.php/"));
    const bool ocs = OcsRouter::isOcsPath(path);
    // Only DAV and OCS are closed. The status document, direct downloads and login were dealt with
    // above and keep working.
    if (_maintenance && (dav || ocs))
        return HttpResponse::davError(503, QString::fromLatin1(Dialect::maintenanceException), QStringLiteral("System in maintenance mode."));
    // Asked before the OCS router, so a path this service claims does not reach _ocs.
    if (NotificationService::handles(path)) {
        *user = authenticate(request, nullptr);
        return user->isEmpty() ? unauthorized(false) : _notifications.handle(request, *user);
    }
    if (ocs) {
        HttpResponse r = _ocs.handle(request);
        return r;
    }
    if (ThumbnailService::handles(path)) {
        *user = authenticate(request, nullptr);
        return user->isEmpty() ? unauthorized(false) : _thumbnails.handle(request, *user);
    }
    // Compiled once. A size too large for an int becomes 0 in toInt(), which avatar() raises to 1.
    static const QRegularExpression legacyAvatar(QStringLiteral("^/index\\.php/avatar/([^/]+)/(\\d+)$"));
    const auto avatarMatch = legacyAvatar.match(path);
    if (dav || avatarMatch.hasMatch()) {
        *user = authenticate(request, nullptr);
        if (user->isEmpty())
            return unauthorized(dav);
        if (avatarMatch.hasMatch()) {
            const QByteArray image = avatar(avatarMatch.captured(1), avatarMatch.captured(2).toInt());
            return image.isEmpty() ? HttpResponse::text(404, "no avatar\n") : HttpResponse::text(200, image, "image/png");
        }
        return _dav->handle(request, *user);
    }
    return HttpResponse::text(404, "not found\n");
}

void Server::setNavigationApps(const QJsonArray &apps)
{
    _navigationApps = apps;
    // The counter goes up with each call, so the ETag changes even if the same apps are set again.
    // The inner quotes belong to the ETag's syntax.
    _navigationAppsEtag = QStringLiteral("\"apps-%1\"").arg(++_navigationAppsGeneration).toLatin1();
}

HttpResponse Server::remoteWipe(HttpRequest &request)
{
    if (request.method != "POST")
        return HttpResponse::text(405, "method not allowed\n");
    // A form body as a web server reads it: "+" is a space, then percent-decoding.
    QByteArray body = request.body.readAll(64 * 1024);
    // The order matters: "a+b%2Bc" has to become "a b+c", and decoding first would turn the
    // encoded plus into a space as well.
    body.replace('+', ' ');
    const QString token = QUrlQuery(QString::fromUtf8(body)).queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded);
    const QString user = token.isEmpty() ? QString() : _auth.wipeOrderedFor(token);
    if (user.isEmpty())
        return HttpResponse::json(404, QJsonDocument(QJsonObject()));
    // The check only tells the client to wipe and changes nothing. The success path goes on to
    // record the report and finish the wipe.
    if (request.path.endsWith(QLatin1String("/check")))
        return HttpResponse::json(200, QJsonDocument(QJsonObject { { QStringLiteral("wipe"), true } }));
    _wipeReports.append(user);
    _auth.finishWipe(token);
    return HttpResponse::json(200, QJsonDocument(QJsonArray()));
}

void Server::registerOcsEndpoints()
{
    _ocs.add("GET", QStringLiteral("core/navigation/apps"), [this](OcsRequest &request) {
        // The header is compared as a whole, so only the single ETag in the form sent earlier
        // gives a 304.
        if (request.http.headers.value("If-None-Match") == _navigationAppsEtag) {
            OcsReply notModified;
            notModified.httpStatus = 304;
            notModified.headers.set("ETag", _navigationAppsEtag);
            return notModified;
        }
        OcsReply reply = OcsReply::ok(_navigationApps);
        reply.headers.set("ETag", _navigationAppsEtag);
        return reply;
    });

    _ocs.add("GET", QStringLiteral("cloud/capabilities"), [this](OcsRequest &) {
        const QJsonObject status = statusDocument();
        const QStringList version = status.value(QStringLiteral("version")).toString().split(QLatin1Char('.'));
        QJsonObject caps = capabilities();
        QJsonObject core = caps.value(QStringLiteral("core")).toObject();
        // A status patched into the core capabilities takes precedence over the live document.
        if (!core.contains(QStringLiteral("status")))
            core.insert(QStringLiteral("status"), status);
        caps.insert(QStringLiteral("core"), core);
        return OcsReply::ok(QJsonObject {
            { QStringLiteral("version"), QJsonObject {
                { QStringLiteral("major"), version.value(0).toInt() },
                { QStringLiteral("minor"), version.value(1).toInt() },
                { QStringLiteral("micro"), version.value(2).toInt() },
                { QStringLiteral("string"), status.value(QStringLiteral("versionstring")) },
            } },
            { QStringLiteral("capabilities"), caps },
        });
    }, false);

    _ocs.add("GET", QStringLiteral("cloud/user"), [this](OcsRequest &request) {
        const QString &user = request.user;
        const qint64 quota = this->quota(user);
        FileTree *t = tree(user);
        const qint64 used = t ? t->treeSize(t->root()) : 0;
        // With a quota of 1000 and 250 used, 750 are free and relative is 25; with 1200 used, free
        // stops at 0 and relative is 120. A negative quota is passed on as free, with total equal
        // to what is used. Relative is computed only for a positive quota, which avoids dividing
        // by zero.
        return OcsReply::ok(QJsonObject {
            { QStringLiteral("id"), user },
            { QStringLiteral("display-name"), _auth.displayName(user) },
            { QStringLiteral("email"), email(user).isEmpty() ? QJsonValue() : QJsonValue(email(user)) },
            { QStringLiteral("quota"), QJsonObject {
                { QStringLiteral("used"), static_cast<double>(used) },
                { QStringLiteral("quota"), static_cast<double>(quota) },
                { QStringLiteral("free"), static_cast<double>(quota < 0 ? quota : qMax<qint64>(0, quota - used)) },
                { QStringLiteral("total"), static_cast<double>(quota < 0 ? used : quota) },
                { QStringLiteral("relative"), quota > 0 ? 100.0 * used / quota : 0.0 },
            } },
        });
    });

    _ocs.add("GET", QStringLiteral("core/getapppassword"), [this](OcsRequest &request) {
        // A login with an app password already has one; a password login gets a new one.
        if (!request.http.headers.value("X-Quaystone-App-Password").isEmpty())
            return OcsReply::error(403, 403, QStringLiteral("You are already using an app password"));
        return OcsReply::ok(QJsonObject { { QStringLiteral("apppassword"), _auth.createAppPassword(request.user) } });
    });

    _ocs.add("DELETE", QStringLiteral("core/apppassword"), [this](OcsRequest &request) {
        // Set by authenticate() when the login used an app password. Only that password is
        // revoked, so a client can end its own access but not name another one.
        const QString used = QString::fromUtf8(request.http.headers.value("X-Quaystone-App-Password"));
        if (used.isEmpty())
            return OcsReply::error(403, 403, QStringLiteral("Password used for authentication is not an app password"));
        _auth.revokeAppPassword(request.user, used);
        return OcsReply::ok(QJsonArray());
    });

    _userStatus.registerEndpoints(_ocs);
    _hovercards.registerEndpoints(_ocs, [this](const QString &user) { return _auth.hasUser(user); });
    _e2ee.registerEndpoints(_ocs, [this](const QString &user, quint64 fileId) { return findById(user, fileId); });
    // Looks in the user's own tree only, so direct editing does not find items that others share
    // with them.
    const auto pathExists = [this](const QString &user, const QString &path) { return find(user, path) != nullptr; };
    // Shares see a user's files as the user does: an item shared with them can be shared on.
    const auto seenByUser = [this](const QString &user, const QString &path) {
        const FileLocation at = locate(user, path);
        return at.tree && at.tree->find(at.path) != nullptr;
    };
    // The URL is handed over as a function because the port is not known yet: this runs in the
    // constructor, before start() listens.
    _shares.registerEndpoints(_ocs, seenByUser, [this] { return url(); },
        [this](const QString &user, const QString &path, const QList<int> &types) { setShareTypes(user, path, types); });
    // A recipient's view changes without any change in their own tree, so the push has to be
    // scheduled here.
    _shares.setRecipientChanged([this](const QString &recipient) { scheduleFilePush(recipient); });
    _directEditing.registerEndpoints(_ocs, pathExists, [this] { return url(); });
    _activities.registerEndpoints(_ocs);
    _search.registerEndpoints(_ocs);
}

} // namespace TestServer
} // namespace FHC
