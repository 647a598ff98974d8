#pragma once

#include "server/filetree.h"
#include "server/httprequest.h"
#include "server/httpresponse.h"
#include "server/sharemount.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>

#include <map>
#include <optional>

namespace FHC {
namespace TestServer {

class Server;

/**
 * WebDAV under /remote.php/dav: the users' files, the uploads collection of
 * the resumable chunked upload, legacy chunks, bulk upload, job status of
 * uploads finished asynchronously, and avatars.
 */
class DavHandler : public QObject
{
    Q_OBJECT
public:
    explicit DavHandler(Server *server);
    ~DavHandler() override;

    HttpResponse handle(HttpRequest &request, const QString &user);
    // A job with no upload behind it that serves these documents; returns its location.
    QByteArray addScriptedJob(const QString &user, const QList<QJsonObject> &documents);

    struct PropName
    {
        QString ns;
        QString name;
    };

private:
    struct Chunk
    {
        QString file;
        qint64 size = 0;
        qint64 mtime = 0;
    };
    struct UploadDir
    {
        qint64 totalLength = -1;
        qint64 mtime = 0;
        quint64 fileId = 0;
        QByteArray etag;
        std::map<QString, Chunk> chunks;
    };
    struct LegacyUpload
    {
        int count = 0;
        std::map<int, Chunk> chunks;
    };
    struct Job
    {
        QString user;
        QString status = QStringLiteral("started");
        int errorCode = 0;
        QString errorMessage;
        QString fileId;
        QByteArray etag;
        QList<QJsonObject> script; // served first, one per poll; a final one stays
    };

    // files
    HttpResponse handleFiles(HttpRequest &request, const QString &user, const QString &requestPath);
    HttpResponse propfind(HttpRequest &request, const QString &user, FileTree *tree, FileNode *node, const QString &hrefBase);
    HttpResponse proppatch(HttpRequest &request, FileTree *tree, FileNode *node, const QString &href);
    HttpResponse get(HttpRequest &request, FileTree *tree, FileNode *node);
    HttpResponse put(HttpRequest &request, FileTree *tree, const QString &path);
    HttpResponse putLegacyChunk(HttpRequest &request, FileTree *tree, const QString &path);
    HttpResponse mkcol(HttpRequest &request, FileTree *tree, const QString &path);
    HttpResponse remove(HttpRequest &request, FileTree *tree, const QString &path);
    HttpResponse move(HttpRequest &request, const QString &user, FileTree *tree, const QString &path);

    // uploads
    HttpResponse handleUploads(HttpRequest &request, const QString &user, const QString &path);
    // Writes the chunks in order as one file, checking the checksum the request
    // names; the chunk files stay for the caller to drop.
    HttpResponse assemble(HttpRequest &request, FileTree *tree, const QString &destination, const QList<Chunk> &chunks, qint64 expectedTotal);
    HttpResponse bulk(HttpRequest &request, const QString &user);
    HttpResponse jobStatus(HttpRequest &request, const QString &user, const QString &path);
    HttpResponse startAsync(HttpRequest &request, const QString &user);
    QByteArray jobLocation(const QString &user, const QString &id) const;

    // common steps of every write that creates or replaces a file
    HttpResponse finishWrite(HttpRequest &request, FileTree *tree, const QString &path, FileContent content, qint64 size,
        const QByteArray &md5Hex = QByteArray(), std::optional<QByteArray> computedChecksum = std::nullopt);
    std::optional<HttpResponse> checkWritable(HttpRequest &request, FileTree *tree, const QString &path, qint64 newSize);
    bool ifMatchHolds(const HttpRequest &request, const FileNode *node) const;
    bool ifHeaderHolds(const HttpRequest &request, const QString &user) const;
    QString destinationPath(const HttpRequest &request, QString *destinationUser) const;
    QString newSpoolFile() const;

    // Items seen through a share: where the user sees them, and what the share lets the user do.
    QString visiblePath(const QString &treePath, const ShareMount *mount) const;
    QString permissionsOf(const FileNode *node, const ShareMount *mount) const;
    // Of the node the request works on, seen through the request's share, if any.
    bool may(const FileNode *node, char letter) const;
    QByteArray rootEtag(const FileNode *root, const QList<ShareMount> &mounts) const;
    // An ETag as it goes out: quoted, and weak while the server says so.
    QByteArray entityTag(const QByteArray &etag) const;
    // The types of the shares the user made of an item the user sees through a share.
    QList<int> sharedOnAs(const QString &user, const QString &path) const;

    Server *_server;
    QHash<QString, std::map<QString, UploadDir>> _uploads; // user -> transfer id -> collection
    QHash<QString, LegacyUpload> _legacy; // user + path + transfer id + count
    QHash<QString, Job> _jobs;
    quint64 _nextJob = 1;
    bool _replaying = false;
    std::optional<ShareMount> _mount; // the share the current request's item is seen through
};

} // namespace TestServer
} // namespace FHC
