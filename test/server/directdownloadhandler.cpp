/*
 * Answers GET and HEAD requests for registered URL paths, admitting them by cookies instead of an
 * account login. serveFile and serveContent fill one shared table, where an empty user marks an
 * entry that carries its own bytes. handle finds the entry, checks the method and then the
 * cookies, settles the content with its size and ETag, and cuts out the requested range. A user's
 * file is looked up in the tree on each request, so a changed or removed file shows in the next
 * answer.
 */
#include "server/directdownloadhandler.h"

#include "server/byterange.h"
#include "server/testserver.h"

#include <QCryptographicHash>
#include <QSet>

namespace FHC {
namespace TestServer {

DirectDownloadHandler::DirectDownloadHandler(Server *server)
    : _server(server)
{
}

void DirectDownloadHandler::serveFile(const QString &path, const QString &user, const QString &filePath, const QString &requiredCookies)
{
    // Replaces whatever the path served before; the content type stays at the default of Entry.
    _entries[path] = Entry { user, filePath, QByteArray(), requiredCookies };
}

void DirectDownloadHandler::serveContent(const QString &path, const QByteArray &content, const QString &requiredCookies, const QByteArray &contentType)
{
    _entries[path] = Entry { QString(), QString(), content, requiredCookies, contentType };
}

// Compares whole name=value pairs regardless of their order and ignores extra cookies. With "a=1;
// b=2" required, "b=2; c=3; a=1" passes and "a=1" alone fails; an empty requirement lets every
// request through.
bool DirectDownloadHandler::hasCookies(const HttpRequest &request, const QString &required)
{
    QSet<QByteArray> sent;
    for (const auto &header : request.headers.values("Cookie")) {
        for (const auto &pair : header.split(';'))
            sent.insert(pair.trimmed());
    }
    for (const auto &pair : required.toUtf8().split(';')) {
        const QByteArray wanted = pair.trimmed();
        if (!wanted.isEmpty() && !sent.contains(wanted))
            return false;
    }
    return true;
}

HttpResponse DirectDownloadHandler::handle(const HttpRequest &request) const
{
    const auto it = _entries.find(request.path);
    if (it == _entries.end())
        return HttpResponse::text(404, "not found\n");
    const Entry &entry = it->second;
    if (request.method != "GET" && request.method != "HEAD")
        return HttpResponse::text(405, "method not allowed\n");
    // Credentials of the account mean nothing here; only the cookies count.
    if (!hasCookies(request, entry.requiredCookies))
        return HttpResponse::text(403, "forbidden\n");

    HttpResponse r;
    std::shared_ptr<QIODevice> device;
    QByteArray content = entry.content;
    qint64 size = content.size();
    QByteArray etag;
    if (!entry.user.isEmpty()) {
        FileTree *tree = _server->tree(entry.user);
        FileNode *node = tree ? tree->find(entry.filePath) : nullptr;
        if (!node || node->isDirectory)
            return HttpResponse::text(404, "not found\n");
        size = node->size;
        etag = node->etag;
        // A node without a content file keeps its bytes in memory; otherwise the open device is
        // handed to the response.
        if (tree->contentFile(node).isEmpty())
            content = node->data;
        else if (!(device = tree->openContent(node)))
            return HttpResponse::text(500, "cannot read the file\n");
    } else {
        etag = QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex();
    }

    // Needs the final size, which for a user's file comes from the node and not from
    // entry.content.
    const ByteRange range = ByteRange::parse(request.headers.value("Range"), size);
    if (range.kind == ByteRange::Kind::Unsatisfiable) {
        HttpResponse unsatisfiable = HttpResponse::text(416, "range not satisfiable\n");
        unsatisfiable.headers.set("Content-Range", range.contentRange(size));
        return unsatisfiable;
    }
    r.status = range.kind == ByteRange::Kind::Partial ? 206 : 200;
    if (range.kind == ByteRange::Kind::Partial)
        r.headers.set("Content-Range", range.contentRange(size));
    r.headers.set("Content-Type", entry.contentType);
    r.headers.set("Accept-Ranges", "bytes");
    r.headers.set("ETag", '"' + etag + '"');
    if (device) {
        r.bodyDevice = device;
        r.bodyOffset = range.from;
        r.bodyLength = range.length;
    } else {
        // Also serves requests for the whole content, so the parsed range must then span all of
        // it.
        r.body = content.mid(static_cast<int>(range.from), static_cast<int>(range.length));
    }
    return r;
}

} // namespace TestServer
} // namespace FHC
