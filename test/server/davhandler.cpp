/*
 * Answers the WebDAV side of a test server: file trees, chunked uploads, multipart bulk uploads,
 * avatars and the status of background jobs. handle() picks the area by path, then the area's
 * handler finds the tree that holds the item, which for a shared item is its owner's, and notes
 * the share in _mount for the later permission checks. Plain, chunked and bulk writes all end in
 * finishWrite(), which checks the target, verifies checksums and hands the content to the tree.
 * With asynchronous uploads on, the request is kept, answered with 202 and later sent through
 * handle() again while _replaying is set. _mount and _replaying describe the one request in
 * progress, so requests must be handled one after the other.
 */
#include "server/davhandler.h"

#include "server/boundedxmlreader.h"
#include "server/byterange.h"
#include "server/dialect.h"
#include "server/digest.h"
#include "server/foldersizes.h"
#include "server/testserver.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QRegularExpression>
#include <QTimer>
#include <QUrl>
#include <QUuid>
#include <QXmlStreamReader>

#include <algorithm>
#include <cerrno>
#include <future>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace FHC {
namespace TestServer {

namespace {
    // Kept as QString because the XML code compares parsed namespace URIs with them, and the
    // namespace is also part of the key under which a custom property is stored.
    const QString davNs = QString::fromLatin1(Dialect::davNamespace);
    const QString fhNs = QString::fromLatin1(Dialect::fhNamespace);
    const QString twNs = QString::fromLatin1(Dialect::twNamespace);

    // The C locale keeps day and month names English whatever the machine's settings, and the time
    // is formatted in UTC because the pattern ends in a literal GMT. For 0 seconds the result is
    // "Thu, 01 Jan 1970 00:00:00 GMT".
    QByteArray httpDate(qint64 secs)
    {
        return QLocale::c().toString(QDateTime::fromSecsSinceEpoch(secs, Qt::UTC), QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'")).toLatin1();
    }

    // Escapes double quotes as well as the angle brackets and ampersand, so the result also fits
    // inside a double-quoted attribute, as selfDeclaredElement() needs for the namespace.
    QByteArray xmlEscape(const QString &s) { return s.toHtmlEscaped().toUtf8(); }

    // An element that carries its own namespace declaration. Without a namespace
    // it undeclares the default one: a prefix cannot be bound to "".
    QByteArray selfDeclaredElement(const QString &ns, const QString &name, const QByteArray &content, int index)
    {
        // The index makes the prefix unique among sibling elements: index 3 and name "color" give
        // an element x3:color that declares xmlns:x3 itself. With an empty namespace the name
        // stays bare.
        QByteArray qualified = name.toUtf8();
        QByteArray declaration = " xmlns=\"\"";
        if (!ns.isEmpty()) {
            const QByteArray prefix = "x" + QByteArray::number(index);
            qualified = prefix + ':' + qualified;
            declaration = " xmlns:" + prefix + "=\"" + xmlEscape(ns) + '"';
        }
        // The content goes in as it is, so callers must have escaped it or mean it as markup.
        if (content.isEmpty())
            return '<' + qualified + declaration + "/>";
        return '<' + qualified + declaration + '>' + content + "</" + qualified + '>';
    }

    // Keeps the slashes as separators and encodes the rest as UTF-8 bytes: "/a b/c" becomes
    // "/a%20b/c". The input must be a decoded path, since a percent sign is itself encoded.
    QByteArray encodePath(const QString &path)
    {
        return QUrl::toPercentEncoding(path, "/");
    }

    // Permissions set on the node win; an empty string means none were set and selects the default
    // for a directory or a file. permissionsOf() then narrows the result for shared items.
    QString storedPermissions(const FileNode *node)
    {
        if (!node->permissions.isEmpty())
            return node->permissions;
        return QString::fromLatin1(node->isDirectory ? Dialect::directoryPermissions : Dialect::filePermissions);
    }

    // A lock on a folder covers everything below it, so the walk starts at the node itself and
    // goes up to the root. Locks further down are not looked at, and a null node counts as
    // unlocked.
    bool lockedOnPath(const FileNode *node)
    {
        for (auto n = node; n; n = n->parent) {
            if (n->locked)
                return true;
        }
        return false;
    }

    // The helpers from here on pair a status with the exception class name that goes into the
    // error body. bulk() and startAsync() later read the message back out of that XML.
    HttpResponse notFound(const QString &path)
    {
        return HttpResponse::davError(404, QStringLiteral("Sabre\\DAV\\Exception\\NotFound"), QStringLiteral("File with name %1 could not be located").arg(path));
    }

    HttpResponse forbidden(const QString &message)
    {
        return HttpResponse::davError(403, QStringLiteral("Sabre\\DAV\\Exception\\Forbidden"), message);
    }

    HttpResponse conflict(const QString &message)
    {
        return HttpResponse::davError(409, QStringLiteral("Sabre\\DAV\\Exception\\Conflict"), message);
    }

    HttpResponse badRequest(const QString &message)
    {
        return HttpResponse::davError(400, QStringLiteral("Sabre\\DAV\\Exception\\BadRequest"), message);
    }

    HttpResponse preconditionFailed(const QString &message)
    {
        return HttpResponse::davError(412, QStringLiteral("Sabre\\DAV\\Exception\\PreconditionFailed"), message);
    }

    // Answers 423 both for a lock on the path and for a write into an encrypted folder without the
    // right token.
    HttpResponse locked(const QString &path)
    {
        return HttpResponse::davError(423, QStringLiteral("OCA\\DAV\\Connector\\Sabre\\Exception\\FileLocked"), QStringLiteral("\"%1\" is locked").arg(path));
    }

    // Inside an end-to-end encrypted folder only the holder of the folder's
    // lock may write: the request carries the lock's token.
    bool encryptionLockRefuses(const HttpRequest &request, const FileNode *parent, const E2eeService &e2ee)
    {
        // A missing parent does not refuse here; callers report that case with an error of its
        // own.
        if (!parent || !parent->encrypted)
            return false;
        const QByteArray token = e2ee.lockToken(parent->fileId);
        // The test for an empty token matters: a request without the header yields an empty value,
        // which would otherwise equal the empty token of a folder nobody has locked, and the write
        // would pass.
        return token.isEmpty() || request.headers.value("e2e-token") != token;
    }

    // Turns a tree error into the answer a client expects. Two errors share 409 for a missing or
    // unusable parent, and errors without a case of their own become a 500.
    HttpResponse treeError(FileTree::Error error, const QString &path)
    {
        switch (error) {
        case FileTree::Error::InvalidPath:
            return badRequest(QStringLiteral("Invalid path %1").arg(path));
        case FileTree::Error::NotFound:
            return notFound(path);
        case FileTree::Error::ParentMissing:
        case FileTree::Error::ParentNotDirectory:
            return conflict(QStringLiteral("The parent of %1 does not exist").arg(path));
        // 405 is the status WebDAV gives for creating a collection where something already exists.
        // mkcol() and the creation of an upload collection both pass this error in themselves.
        case FileTree::Error::Exists:
            return HttpResponse::davError(405, QStringLiteral("Sabre\\DAV\\Exception\\MethodNotAllowed"), QStringLiteral("The resource you tried to create already exists"));
        case FileTree::Error::IsDirectory:
        case FileTree::Error::NotDirectory:
            return conflict(QStringLiteral("%1 is of the wrong type").arg(path));
        case FileTree::Error::IntoItself:
            return conflict(QStringLiteral("Cannot move %1 into itself").arg(path));
        default:
            return HttpResponse::davError(500, QStringLiteral("Sabre\\DAV\\Exception"), QStringLiteral("Storage error on %1").arg(path));
        }
    }

    // "/a/b" gives "/a", and "/a" gives "/" because its last slash is at position 0. The root is
    // its own parent, so callers that must not touch the root have to check for it separately.
    QString parentPath(const QString &path)
    {
        const QString n = FileTree::normalized(path);
        const int slash = n.lastIndexOf(QLatin1Char('/'));
        return slash <= 0 ? QStringLiteral("/") : n.left(slash);
    }

    // A second name for a file, so a write can take it over while the first stays.
    bool linkOrCopy(const QString &from, const QString &to)
    {
        // A hard link costs no copying of bytes, and removing one name leaves the other usable.
        // Linking fails across file systems, for example, and then the content is copied.
        return ::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0 || QFile::copy(from, to);
    }

    // Orders chunk names numerically when both are numbers.
    bool chunkLess(const QString &a, const QString &b)
    {
        // Numbers compare by value, so "9" comes before "10", which plain text order would
        // reverse.
        bool okA = false, okB = false;
        const qint64 x = a.toLongLong(&okA);
        const qint64 y = b.toLongLong(&okB);
        if (okA && okB)
            return x < y;
        // Numbers go before other names. Without this rule the order could run in a circle, which
        // std::sort does not allow: 2 is before 10 by value, "10" before "1a" by text, and "1a"
        // before "2" by text.
        if (okA != okB)
            return okA;
        return a < b;
    }

    /**
     * The hexadecimal checksum of `type` (upper case, as a checksum header
     * names it) over the files one after the other, or over `data` when there
     * are none; empty when a file cannot be read, nothing for a type this
     * server does not know.
     */
    std::optional<QByteArray> checksumOf(const QByteArray &type, const QStringList &files, const QByteArray &data)
    {
        // Passes the content to the sink piece by piece, so a large file is not held in memory and
        // several files count as one continuous stream. It reports false when a file cannot be
        // opened; in-memory data goes through in one call.
        auto feed = [&](const std::function<void(const char *, qint64)> &sink) {
            if (files.isEmpty()) {
                sink(data.constData(), data.size());
                return true;
            }
            QByteArray buffer(4 * 1024 * 1024, Qt::Uninitialized);
            for (const QString &file : files) {
                QFile f(file);
                if (!f.open(QIODevice::ReadOnly))
                    return false;
                for (;;) {
                    const qint64 n = f.read(buffer.data(), buffer.size());
                    if (n <= 0)
                        break;
                    sink(buffer.constData(), n);
                }
            }
            return true;
        };
        if (type == "ADLER32") {
            // Called with Z_NULL, adler32() returns the start value 1, which the updates then
            // build on.
            uLong value = adler32(0L, Z_NULL, 0);
            if (!feed([&](const char *p, qint64 n) { value = adler32(value, reinterpret_cast<const Bytef *>(p), static_cast<uInt>(n)); }))
                return QByteArray();
            // The number is written without leading zeros: the single byte "a" has the value
            // 0x00620062 and gives "620062". The comparison is by text, so the other side must be
            // written the same way.
            return QByteArray::number(static_cast<qulonglong>(value), 16);
        }
        Digest::Algorithm algorithm;
        if (type == "SHA1")
            algorithm = Digest::Algorithm::Sha1;
        else if (type == "MD5")
            algorithm = Digest::Algorithm::Md5;
        else if (type == "SHA256")
            algorithm = Digest::Algorithm::Sha256;
        else if (type == "SHA3-256")
            algorithm = Digest::Algorithm::Sha3_256;
        else
            return std::nullopt;
        // From here the type is known. An unreadable file gives an empty value, which is compared
        // and so fails against the checksum a client named, while the missing value for an unknown
        // type makes checksumMatches() accept.
        Digest hash(algorithm);
        if (!feed([&](const char *p, qint64 n) { hash.addData(p, n); }))
            return QByteArray();
        return hash.resultHex();
    }

    // "sha1:ab12" gives "SHA1". A header without a colon, or with nothing before it, gives an
    // empty type, which checksumMatches() refuses and for which assemble() starts no computation.
    QByteArray checksumType(const QByteArray &header)
    {
        const int colon = header.indexOf(':');
        return colon > 0 ? header.left(colon).toUpper() : QByteArray();
    }

    /**
     * Verifies "TYPE:value" against a file (or data); unknown types are
     * accepted as they are. `computed` is the checksum of the type over the
     * content when it was already taken, such as while chunks were joined.
     */
    bool checksumMatches(const QByteArray &header, const QString &file, const QByteArray &data, QByteArray *stored,
        std::optional<QByteArray> computed = std::nullopt)
    {
        const QByteArray type = checksumType(header);
        // A malformed header is refused, unlike a well-formed one of an unknown type.
        if (type.isEmpty())
            return false;
        // Type and value are brought to one case, so "sha1:AB" is compared and stored as
        // "SHA1:ab". The stored text is set before the comparison, so callers may use it only when
        // the function returns true.
        const QByteArray expected = header.mid(header.indexOf(':') + 1).trimmed().toLower();
        *stored = type + ':' + expected;
        // An absent value can mean that nothing was computed or that the type is unknown. In the
        // second case checksumOf() gives nothing again without reading the file, so asking twice
        // costs little.
        if (!computed)
            computed = checksumOf(type, file.isEmpty() ? QStringList() : QStringList { file }, data);
        return !computed || *computed == expected;
    }

    // One write() may take fewer bytes than offered, so the loop goes on from where it stopped. A
    // call interrupted by a signal is repeated; another error, or no progress at all, ends in
    // false.
    bool writeAll(int fd, const char *data, qint64 size)
    {
        while (size > 0) {
            const ssize_t n = ::write(fd, data, static_cast<size_t>(size));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            data += n;
            size -= n;
        }
        return true;
    }

    /**
     * Appends the file at `path` to the open `out`. The kernel copies the
     * bytes (copy_file_range), without a pass through a buffer here; where
     * the file systems cannot, a plain copy takes over. False when a byte
     * could not be written (a full disk) or the file ended early.
     */
    bool appendFile(int out, const QString &path)
    {
        const int in = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        struct stat info {};
        // fstat() can fail after a successful open, so the descriptor is closed on that path too.
        if (in < 0 || ::fstat(in, &info) != 0) {
            if (in >= 0)
                ::close(in);
            return false;
        }
        // The length is fixed here: bytes added to the file later are not copied, and a file that
        // gets shorter leaves a remainder that makes the result false.
        qint64 left = info.st_size;
        bool kernelCopy = true;
        std::vector<char> buffer;
        while (left > 0) {
            ssize_t n = 0;
            if (kernelCopy) {
                // With null offsets the kernel advances the positions of both descriptors, so
                // repeated calls append and a later switch to read() and write() goes on at the
                // right byte. One call asks for at most 1 GiB.
                n = ::copy_file_range(in, nullptr, out, nullptr, static_cast<size_t>(qMin<qint64>(left, 1 << 30)), 0);
                // These errors say that this kind of copy is not available here, not that the disk
                // failed. Nothing was copied by the failed call, so the remainder is unchanged and
                // the next round reads it through the buffer.
                if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
                    kernelCopy = false;
                    continue;
                }
            } else {
                // Allocated only once the plain copy is needed; further calls with the same size
                // change nothing.
                buffer.resize(4 * 1024 * 1024);
                n = ::read(in, buffer.data(), static_cast<size_t>(qMin<qint64>(left, static_cast<qint64>(buffer.size()))));
                if (n > 0 && !writeAll(out, buffer.data(), n))
                    n = -1;
            }
            if (n < 0 && errno == EINTR)
                continue;
            // Zero means the input ended before its recorded length, and a negative value is a
            // real error. Both leave a remainder above zero.
            if (n <= 0)
                break;
            left -= n;
        }
        ::close(in);
        // An empty file skips the loop and succeeds.
        return left == 0;
    }

    // The properties reported when the client names none. Some apply only to files or only to
    // directories; propfind() leaves those that do not apply out of such an answer instead of
    // listing them as missing.
    QList<DavHandler::PropName> defaultProperties()
    {
        QList<DavHandler::PropName> props;
        for (const char *name : { "resourcetype", "getlastmodified", "getcontentlength", "getcontenttype", "getetag", "quota-used-bytes", "quota-available-bytes" })
            props.append({ davNs, QString::fromLatin1(name) });
        for (const char *name : { "id", "fileid", "permissions", "size", "checksums", "share-types" })
            props.append({ fhNs, QString::fromLatin1(name) });
        return props;
    }

    // A multipart/related body, read part after part from a device.
    class MultipartReader
    {
    public:
        // For the boundary "abc" the delimiter is "--abc". The device is borrowed and must outlive
        // the reader. The calls go in a fixed order: start(), then readHeaders(), readContent()
        // and next() for each part.
        MultipartReader(QIODevice *device, const QByteArray &boundary)
            : _device(device)
            , _delimiter("--" + boundary)
        {
        }

        // Makes at least this many bytes available in the buffer, reading 64 KiB or more at a
        // time. Callers pass the present size plus one to ask for any further data. False means
        // the device gave no more; what was buffered stays.
        bool fill(qint64 atLeast)
        {
            while (_buffer.size() < atLeast) {
                const QByteArray more = _device->read(qMax<qint64>(64 * 1024, atLeast - _buffer.size()));
                if (more.isEmpty())
                    return false;
                _buffer.append(more);
            }
            return true;
        }

        // Positions after the first delimiter line.
        bool start()
        {
            // Lines before the first delimiter are dropped one by one. When no line end is
            // buffered yet, more is read; input that ends without the delimiter gives false.
            for (;;) {
                const int eol = _buffer.indexOf("\r\n");
                if (eol < 0) {
                    if (!fill(_buffer.size() + 1))
                        return false;
                    continue;
                }
                const QByteArray line = _buffer.left(eol);
                _buffer.remove(0, eol + 2);
                if (line.trimmed() == _delimiter)
                    return true;
            }
        }

        // True means the empty line was reached, and the buffer then begins with the first byte of
        // the content. Input that ends too soon, or a line without a name before its colon, gives
        // false.
        bool readHeaders(HttpHeaders *headers)
        {
            for (;;) {
                int eol = _buffer.indexOf("\r\n");
                while (eol < 0) {
                    if (!fill(_buffer.size() + 1))
                        return false;
                    eol = _buffer.indexOf("\r\n");
                }
                const QByteArray line = _buffer.left(eol);
                _buffer.remove(0, eol + 2);
                if (line.isEmpty())
                    return true;
                const int colon = line.indexOf(':');
                if (colon <= 0)
                    return false;
                headers->add(line.left(colon).trimmed(), line.mid(colon + 1).trimmed());
            }
        }

        // Reads the part's content into a file; returns its size or -1.
        qint64 readContent(qint64 length, QFile *out)
        {
            qint64 written = 0;
            // With a known length exactly that many bytes are taken, so content that happens to
            // contain the delimiter is not cut. A length of 0 writes nothing but still needs the
            // line end that follows.
            if (length >= 0) {
                while (written < length) {
                    // What is already buffered is used up before the device is asked again.
                    if (_buffer.isEmpty() && !fill(1))
                        return -1;
                    const int n = static_cast<int>(qMin<qint64>(length - written, _buffer.size()));
                    out->write(_buffer.constData(), n);
                    _buffer.remove(0, n);
                    written += n;
                }
                // The line break after the content belongs to the delimiter. For length 5 and the
                // buffer "hello" + CRLF + "--abc--", "hello" is written, the break is dropped, and
                // "--abc--" is left for next().
                if (!fill(2) || !_buffer.startsWith("\r\n"))
                    return -1;
                _buffer.remove(0, 2);
                return written;
            }
            // Without a length the content ends at the first line break followed by the delimiter.
            const QByteArray marker = "\r\n" + _delimiter;
            for (;;) {
                const int at = _buffer.indexOf(marker);
                if (at >= 0) {
                    out->write(_buffer.constData(), at);
                    written += at;
                    // Removes the content and the two bytes of the line break, but leaves the
                    // delimiter, which next() expects at the front of the buffer.
                    _buffer.remove(0, at + 2);
                    return written;
                }
                // A marker may be split between two reads, so this many bytes at the end are held
                // back and searched again together with the next data. Everything before them
                // cannot belong to a marker and is written out.
                const int keep = marker.size();
                if (_buffer.size() > keep) {
                    const int n = _buffer.size() - keep;
                    out->write(_buffer.constData(), n);
                    _buffer.remove(0, n);
                    written += n;
                }
                // The input ended without a marker, so the part is incomplete.
                if (!fill(_buffer.size() + 1))
                    return -1;
            }
        }

        // After a part: true when another part follows.
        bool next(bool *ok)
        {
            *ok = fill(_delimiter.size() + 2);
            // The two bytes beyond the delimiter tell what follows: a line break starts another
            // part, two dashes close the body. The result alone is ambiguous, so callers check ok
            // first: false with ok set is the regular end, false without it is a malformed body.
            if (!*ok || !_buffer.startsWith(_delimiter)) {
                *ok = false;
                return false;
            }
            _buffer.remove(0, _delimiter.size());
            if (_buffer.startsWith("--"))
                return false;
            if (!_buffer.startsWith("\r\n")) {
                *ok = false;
                return false;
            }
            // Leaves the buffer at the first header line of the next part.
            _buffer.remove(0, 2);
            return true;
        }

    private:
        // Borrowed, not deleted here.
        QIODevice *_device;
        QByteArray _delimiter;
        // Bytes read from the device but not yet consumed. Each step removes what it has dealt
        // with, so the next one finds its input at the front.
        QByteArray _buffer;
    };
}

// The server is also the QObject parent, so it deletes the handler.
DavHandler::DavHandler(Server *server)
    : QObject(server)
    , _server(server)
{
}

// Unfinished uploads own their chunk files in the spool directory, and only these maps know the
// names, so the files go before the maps do.
DavHandler::~DavHandler()
{
    for (const auto &user : qAsConst(_uploads)) {
        for (const auto &dir : user) {
            for (const auto &chunk : dir.second.chunks)
                QFile::remove(chunk.second.file);
        }
    }
    for (const auto &upload : qAsConst(_legacy)) {
        for (const auto &chunk : upload.chunks)
            QFile::remove(chunk.second.file);
    }
}

// Builds the letters as the requesting user sees them. With the stored letters "WDNVCK" and a
// share that allows only 2, the share's root gives "SMW" and an item below it "SWNV".
QString DavHandler::permissionsOf(const FileNode *node, const ShareMount *mount) const
{
    const QString stored = storedPermissions(node);
    if (!mount)
        return stored;
    // Seen through a share: shared ("S"), the share's root mounted ("M"),
    // and no more than the share allows. The root stays where the share put it.
    const bool root = node == mount->node;
    // The share's permission bits: 16 lets R through, 2 lets W, N and V, 4 lets C and K, 8 lets D.
    const int allowed = mount->permissions;
    QString result = root ? QStringLiteral("SM") : QStringLiteral("S");
    for (const QChar letter : stored) {
        bool keep = true;
        // S and M are dropped from the stored letters because the prefix already says what holds
        // for this user; they would otherwise appear twice or without cause.
        switch (letter.toLatin1()) {
        case 'S':
        case 'M':
            keep = false;
            break;
        case 'R':
            keep = allowed & 16;
            break;
        case 'W':
            keep = allowed & 2;
            break;
        case 'N':
        case 'V':
            // N and V let an item be renamed or moved. At the share's root they are withheld even
            // when changes are allowed, and D below likewise, so move() and remove() refuse the
            // root itself.
            keep = !root && (allowed & 2);
            break;
        case 'C':
        case 'K':
            keep = allowed & 4;
            break;
        case 'D':
            keep = !root && (allowed & 8);
            break;
        // Letters without a rule of their own pass unchanged.
        default:
            break;
        }
        if (keep)
            result += letter;
    }
    return result;
}

// Swaps the shared item's path in the owner's tree for the place where the user sees it. With
// source "/Docs" and target "/Shared", "/Docs/a.txt" becomes "/Shared/a.txt". The path must be the
// source or lie below it.
QString DavHandler::visiblePath(const QString &treePath, const ShareMount *mount) const
{
    return mount ? mount->target + treePath.mid(mount->source.size()) : treePath;
}

QByteArray DavHandler::rootEtag(const FileNode *root, const QList<ShareMount> &mounts) const
{
    if (mounts.isEmpty())
        return root->etag;
    // Changes to what others shared with the user change the user's root too,
    // so a client that compares the root's ETag looks again.
    QCryptographicHash hash(QCryptographicHash::Sha1);
    // The zero bytes separate the fields, so that two different sets of values cannot run together
    // into the same input. The order of the mounts counts as well: the same shares in another
    // order give another tag.
    hash.addData(root->etag);
    for (const auto &mount : mounts)
        hash.addData(mount.target.toUtf8() + '\0' + mount.node->etag + '\0' + QByteArray::number(mount.permissions) + '\0');
    return hash.result().toHex();
}

// Wraps the bare tag in the form the test has chosen. For abc the forms are W/"abc", ""abc"",
// "W/abc" and "abc". Nodes keep the bare tag, and ifMatchHolds() accepts the chosen form back.
QByteArray DavHandler::entityTag(const QByteArray &etag) const
{
    switch (_server->etagForm()) {
    case Server::EtagForm::Weak:
        return "W/\"" + etag + '"';
    case Server::EtagForm::QuotedTwice:
        return "\"\"" + etag + "\"\"";
    case Server::EtagForm::WeakInsideQuotes:
        return "\"W/" + etag + '"';
    case Server::EtagForm::Strong:
        break;
    }
    return '"' + etag + '"';
}

QList<int> DavHandler::sharedOnAs(const QString &user, const QString &path) const
{
    // The owner's shares are the owner's business: the recipient sees the shares the recipient made.
    QList<int> types;
    for (const auto &share : _server->shares().shares(user)) {
        // Several shares of one type on the same path are reported once. The path must be the one
        // this user sees, not the one in the owner's tree.
        if (share.path == path && !types.contains(share.shareType))
            types.append(share.shareType);
    }
    return types;
}

// Judges by _mount, so that field must already describe the share through which the current
// request reached the node. A value left from another request would apply the wrong limits.
bool DavHandler::may(const FileNode *node, char letter) const
{
    return permissionsOf(node, _mount ? &*_mount : nullptr).contains(QLatin1Char(letter));
}

// Only makes up a name; no file is created. Whoever fills the file must hand it on or delete it,
// and the random UUID keeps uploads that are in progress apart.
QString DavHandler::newSpoolFile() const
{
    return _server->spoolDirectory() + QStringLiteral("/part-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

HttpResponse DavHandler::handle(HttpRequest &request, const QString &user)
{
    // The last request may have gone through a share; its limits must not reach this one. The
    // handlers set the field again once they have located their item.
    _mount.reset();
    const QString &path = request.path;
    // On a match, hands back what follows the prefix.
    auto below = [&path](const char *root, QString *rest) {
        const QString prefix = QString::fromLatin1(root);
        if (!path.startsWith(prefix))
            return false;
        *rest = path.mid(prefix.size());
        return true;
    };
    QString rest;
    if (below(Dialect::filesRoot, &rest)) {
        // "u1/a/b" splits into the owner "u1" and the path "/a/b", while "u1" alone means that
        // user's root. Only the user the request was made for may be named, and another name gives
        // 403 even for items shared with this user, which appear in the user's own tree.
        const int slash = rest.indexOf(QLatin1Char('/'));
        const QString owner = slash < 0 ? rest : rest.left(slash);
        if (owner != user)
            return forbidden(QStringLiteral("Access to the files of another user"));
        return handleFiles(request, user, slash < 0 ? QStringLiteral("/") : rest.mid(slash));
    }
    if (below(Dialect::uploadsRoot, &rest)) {
        const int slash = rest.indexOf(QLatin1Char('/'));
        const QString owner = slash < 0 ? rest : rest.left(slash);
        if (owner != user)
            return forbidden(QStringLiteral("Access to the uploads of another user"));
        return handleUploads(request, user, slash < 0 ? QStringLiteral("/") : rest.mid(slash));
    }
    // Compared in full, unlike the prefixes above, so nothing below this path is served.
    if (path == QLatin1String(Dialect::bulkPath)) {
        if (request.method != "POST")
            return HttpResponse::davError(405, QStringLiteral("Sabre\\DAV\\Exception\\MethodNotAllowed"), QStringLiteral("Only POST"));
        return bulk(request, user);
    }
    if (below(Dialect::jobStatusRoot, &rest))
        return jobStatus(request, user, rest);
    if (below(Dialect::avatarsRoot, &rest)) {
        // Expects a name and a size in digits, such as "u1/64.png". A path of another shape and an
        // avatar without an image both give 404.
        static const QRegularExpression re(QStringLiteral("^([^/]+)/(\\d+)\\.png$"));
        const auto m = re.match(rest);
        const QByteArray image = m.hasMatch() ? _server->avatar(m.captured(1), m.captured(2).toInt()) : QByteArray();
        if (image.isEmpty())
            return notFound(path);
        return HttpResponse::text(200, image, "image/png");
    }
    return notFound(path);
}

// ---- files ------------------------------------------------------------------

HttpResponse DavHandler::handleFiles(HttpRequest &request, const QString &user, const QString &requestPath)
{
    // Refused before the path is looked up anywhere, so the handlers below work on a path that can
    // be split.
    if (!FileTree::splitPath(requestPath))
        return badRequest(QStringLiteral("Invalid path"));
    // An item shared with the user is served from its owner's tree.
    const FileLocation location = _server->locate(user, requestPath);
    // For a shared item both tree and path are the owner's, so lookups, locks and quota work on
    // the place where the item is stored.
    FileTree *tree = location.tree;
    const QString &path = location.path;
    // Must be set before the method handlers run, since may() reads it.
    _mount = location.mount;
    // Built from the requesting user and not from the tree's owner, so a client gets shared items
    // back under the paths it asked for.
    const QString hrefBase = QString::fromLatin1(Dialect::filesRoot) + user;
    const QByteArray &method = request.method;

    // Legacy chunks are tested first and so are stored directly even when asynchronous uploads are
    // on.
    if (method == "PUT") {
        if (request.headers.contains("FH-Chunked"))
            return putLegacyChunk(request, tree, path);
        // A replayed request comes through here a second time. Without the check on _replaying it
        // would be queued again instead of being written.
        if (_server->asyncUploads() && !_replaying)
            return startAsync(request, user);
        return put(request, tree, path);
    }
    if (method == "MKCOL")
        return mkcol(request, tree, path);
    if (method == "DELETE")
        return remove(request, tree, path);
    if (method == "MOVE")
        return move(request, user, tree, path);
    // Answered before the lookup, so the path does not have to exist.
    if (method == "OPTIONS") {
        HttpResponse r = HttpResponse::empty(200);
        r.headers.set("DAV", "1, 3");
        r.headers.set("Allow", "OPTIONS, GET, HEAD, DELETE, PROPFIND, PUT, PROPPATCH, MKCOL, MOVE");
        return r;
    }

    // The methods above do their own lookup because their target may be missing for good reason,
    // as with a new file. From here on the item must exist.
    FileNode *node = tree->find(path);
    if (!node)
        return notFound(path);
    if (method == "PROPFIND")
        return propfind(request, user, tree, node, hrefBase);
    if (method == "PROPPATCH")
        return proppatch(request, tree, node, hrefBase + QString::fromUtf8(encodePath(visiblePath(tree->pathOf(node), _mount ? &*_mount : nullptr))));
    if (method == "GET" || method == "HEAD")
        return get(request, tree, node);
    return HttpResponse::davError(501, QStringLiteral("Sabre\\DAV\\Exception\\NotImplemented"), QStringLiteral("Method %1 is not supported").arg(QString::fromLatin1(method)));
}

bool DavHandler::ifMatchHolds(const HttpRequest &request, const FileNode *node) const
{
    const QByteArray ifMatch = request.headers.value("If-Match");
    // An absent header is a null value and sets no condition. A header that is present must match,
    // and it cannot hold for a file that does not exist, not even with "*".
    if (!ifMatch.isNull()) {
        if (!node)
            return false;
        bool any = false;
        for (QByteArray tag : ifMatch.split(',')) {
            tag = tag.trimmed();
            // The tag as this server sends it, or in a standard form.
            if (tag == "*" || tag == entityTag(node->etag)) {
                any = true;
                break;
            }
            // Reduces a standard tag to its bare text: W/"abc" loses the prefix, then the quotes,
            // and abc is compared with the node's tag. A weak tag therefore counts the same as a
            // strong one.
            if (tag.startsWith("W/"))
                tag = tag.mid(2);
            if (tag.size() >= 2 && tag.startsWith('"') && tag.endsWith('"'))
                tag = tag.mid(1, tag.size() - 2);
            if (tag == node->etag) {
                any = true;
                break;
            }
        }
        if (!any)
            return false;
    }
    // Only "*" is acted on, which means create but do not replace: it fails when the file exists.
    // Other values of this header are ignored.
    const QByteArray ifNoneMatch = request.headers.value("If-None-Match");
    if (ifNoneMatch.trimmed() == "*" && node)
        return false;
    return true;
}

QString DavHandler::destinationPath(const HttpRequest &request, QString *destinationUser) const
{
    QByteArray destination = request.headers.value("Destination");
    // A full URL is cut down to its path, which stays percent-encoded so that decoding happens
    // exactly once, below. A bare path passes as it is.
    if (destination.startsWith("http://") || destination.startsWith("https://"))
        destination = QUrl::fromEncoded(destination).path(QUrl::FullyEncoded).toLatin1();
    const QString decoded = HttpRequest::decodedPath(destination);
    const QString root = QString::fromLatin1(Dialect::filesRoot);
    // A destination outside the files area gives a null string and leaves destinationUser unset,
    // so callers test the path before the user.
    if (!decoded.startsWith(root))
        return QString();
    const QString rest = decoded.mid(root.size());
    const int slash = rest.indexOf(QLatin1Char('/'));
    *destinationUser = slash < 0 ? rest : rest.left(slash);
    return slash < 0 ? QStringLiteral("/") : rest.mid(slash);
}

bool DavHandler::ifHeaderHolds(const HttpRequest &request, const QString &user) const
{
    // Only the tagged form with entity tags is understood: <resource> (["etag"]) ...
    const QByteArray header = request.headers.value("If");
    // No header means no condition. A header that is present but holds no tagged list ends in
    // false at the bottom.
    if (header.isEmpty())
        return true;
    static const QRegularExpression tagged(QStringLiteral("<([^>]*)>\\s*\\(([^)]*)\\)"));
    auto it = tagged.globalMatch(QString::fromUtf8(header));
    bool any = false;
    while (it.hasNext()) {
        const auto m = it.next();
        any = true;
        QByteArray resource = m.captured(1).toUtf8();
        // As with the Destination header, only the path of a full URL counts.
        if (resource.startsWith("http://") || resource.startsWith("https://"))
            resource = QUrl::fromEncoded(resource).path(QUrl::FullyEncoded).toLatin1();
        const QString decoded = HttpRequest::decodedPath(resource);
        const QString root = QString::fromLatin1(Dialect::filesRoot) + user;
        if (!decoded.startsWith(root))
            return false;
        // The named resource may be a shared item, so it is located in the same way as a request's
        // own path.
        const FileLocation location = _server->locate(user, decoded.mid(root.size()));
        const FileNode *node = location.tree ? location.tree->find(location.path) : nullptr;
        // Captures the bare tag from ["abc"], [W/"abc"] and [abc]. Only the first tag in a list is
        // looked at.
        static const QRegularExpression etagRe(QStringLiteral("\\[\\s*(?:W/)?\"?([^\"\\]]*)\"?\\s*\\]"));
        const auto etag = etagRe.match(m.captured(2));
        // A list without an entity tag sets no condition here, but it still counts as a tagged
        // list that was understood.
        if (!etag.hasMatch())
            continue;
        // The conditions add up: the first resource that is missing or has another tag fails the
        // whole header.
        if (!node || node->etag != etag.captured(1).toUtf8())
            return false;
    }
    return any;
}

HttpResponse DavHandler::propfind(HttpRequest &request, const QString &user, FileTree *tree, FileNode *node, const QString &hrefBase)
{
    // A missing Depth header stands for infinity, as WebDAV defines, and is refused below with
    // other values than 0 and 1. A client must therefore send the header.
    const QByteArray depthHeader = request.headers.value("Depth", "infinity").trimmed().toLower();
    int depth = 0;
    if (depthHeader == "0")
        depth = 0;
    else if (depthHeader == "1")
        depth = 1;
    else
        return forbidden(QStringLiteral("Depth infinity is not allowed"));

    QList<PropName> props;
    bool allProps = false;
    const QByteArray body = request.body.readAll(1024 * 1024);
    // An empty body asks for the same as an explicit allprop.
    if (body.trimmed().isEmpty()) {
        allProps = true;
    } else {
        BoundedXmlReader reader(body);
        bool inProp = false;
        // Only the direct children of prop are property names. For prop holding a, which holds b,
        // a is taken at depth 0, b is passed over at depth 1, and the end of prop is recognised
        // because the depth is back at 0.
        int propDepth = 0;
        while (!reader.atEnd()) {
            reader.readNext();
            if (reader.isStartElement()) {
                if (inProp) {
                    if (propDepth == 0)
                        props.append({ reader.namespaceUri().toString(), reader.name().toString() });
                    ++propDepth;
                } else if (reader.name() == QLatin1String("prop") && reader.namespaceUri() == davNs) {
                    inProp = true;
                } else if (reader.name() == QLatin1String("allprop")) {
                    allProps = true;
                }
            } else if (reader.isEndElement() && inProp) {
                if (propDepth == 0)
                    inProp = false;
                else
                    --propDepth;
            }
        }
        // The loop also ends on broken XML, so the error has to be asked for afterwards; the names
        // gathered until then are thrown away with it.
        if (reader.hasError())
            return badRequest(QStringLiteral("The PROPFIND body is not valid XML: %1").arg(reader.errorString()));
    }
    // Replaces names gathered from the body, if there were any.
    if (allProps)
        props = defaultProperties();

    const QString base = request.baseUrl();
    const ListingQuirks &quirks = _server->listingQuirks();
    // The user's own root lists the items shared with the user beside the user's own.
    const bool ownRoot = !_mount && node == tree->root();
    // Stays empty for other folders than the user's own root, so the later loops over mounts do
    // nothing there.
    const QList<ShareMount> mounts = ownRoot ? _server->mounts(user) : QList<ShareMount>();
    // Folder sizes are worked out per tree, because one listing of the root can show items from
    // several owners. Keeping the helper lets the entries of one answer share it.
    std::map<const FileTree *, FolderSizes> sizesByTree;
    auto sizesIn = [&](const FileTree *t) -> FolderSizes & {
        auto it = sizesByTree.find(t);
        // Made on first use. The sizes a test has set apply only to the user's own tree, not to a
        // tree seen through a share. References into a std::map stay valid when more trees are
        // added.
        if (it == sizesByTree.end())
            it = sizesByTree.emplace(t, FolderSizes(t, t == tree && !_mount ? quirks.folderSizes(user) : QHash<QString, qint64>())).first;
        return it->second;
    };

    // Writes one property's content, already escaped, to out. False means this node has no such
    // property, which respond() reports as 404 when the client asked for it by name.
    auto value = [&](const FileNode *n, const ShareMount *m, const PropName &p, QByteArray *out) -> bool {
        // A node seen through a share is its owner's: sizes, quota and owner are theirs.
        const FileTree *t = m ? m->tree : tree;
        FolderSizes &sizes = sizesIn(t);
        const qint64 quota = _server->quota(t->user());
        if (p.ns == davNs) {
            if (p.name == QLatin1String("resourcetype")) {
                *out = n->isDirectory ? "<d:collection/>" : QByteArray();
                return true;
            }
            if (p.name == QLatin1String("getlastmodified")) {
                *out = httpDate(n->mtime);
                return true;
            }
            // The user's own root gets a tag that also covers the mounted shares. The quotes of
            // the tag are escaped because the value becomes element text.
            if (p.name == QLatin1String("getetag")) {
                *out = entityTag(n == tree->root() && ownRoot ? rootEtag(n, mounts) : n->etag).replace('"', "&quot;");
                return true;
            }
            if (p.name == QLatin1String("getcontentlength") && !n->isDirectory) {
                *out = QByteArray::number(n->size);
                return true;
            }
            if (p.name == QLatin1String("getcontenttype") && !n->isDirectory) {
                *out = "application/octet-stream";
                return true;
            }
            if (p.name == QLatin1String("quota-used-bytes") && n->isDirectory) {
                *out = QByteArray::number(sizes.of(n));
                return true;
            }
            // A negative quota is passed on as it is. Otherwise the rest is counted over the
            // owner's whole tree, not this folder, and does not go below zero: a quota of 100 with
            // 130 used gives 0.
            if (p.name == QLatin1String("quota-available-bytes") && n->isDirectory) {
                *out = QByteArray::number(quota < 0 ? quota : qMax<qint64>(0, quota - sizes.of(t->root())));
                return true;
            }
        } else if (p.ns == fhNs) {
            if (p.name == QLatin1String("id")) {
                *out = _server->treeContext().idForm(n->fileId).toLatin1();
                return true;
            }
            if (p.name == QLatin1String("fileid")) {
                *out = QByteArray::number(n->fileId);
                return true;
            }
            if (p.name == QLatin1String("size")) {
                *out = QByteArray::number(sizes.of(n));
                return true;
            }
            if (p.name == QLatin1String("permissions")) {
                *out = xmlEscape(permissionsOf(n, m));
                return true;
            }
            if (p.name == QLatin1String("checksums") && !n->isDirectory && !n->checksums.isEmpty()) {
                *out = "<fh:checksum>" + xmlEscape(QString::fromUtf8(n->checksums)) + "</fh:checksum>";
                return true;
            }
            if (p.name == QLatin1String("share-types")) {
                // An item without shares still has the property, with empty content, so it is
                // reported as found and not as missing.
                out->clear();
                for (int type : m ? sharedOnAs(user, visiblePath(t->pathOf(n), m)) : n->shareTypes)
                    *out += "<fh:share-type>" + QByteArray::number(type) + "</fh:share-type>";
                return true;
            }
            if (p.name == QLatin1String("data-fingerprint") && n->isDirectory) {
                *out = xmlEscape(_server->dataFingerprint(user));
                return true;
            }
            if (p.name == QLatin1String("downloadURL") && !n->downloadUrl.isEmpty()) {
                *out = xmlEscape(n->downloadUrl);
                return true;
            }
            // Depends on the download address and not on the cookies, so it may be found with
            // empty content.
            if (p.name == QLatin1String("dDC") && !n->downloadUrl.isEmpty()) {
                *out = xmlEscape(n->downloadCookies);
                return true;
            }
            if (p.name == QLatin1String("privatelink")) {
                *out = xmlEscape(base + QStringLiteral("/index.php/f/") + QString::number(n->fileId));
                return true;
            }
            if (p.name == QLatin1String("owner-id")) {
                *out = xmlEscape(t->user());
                return true;
            }
            if (p.name == QLatin1String("owner-display-name")) {
                *out = xmlEscape(_server->authenticator().displayName(t->user()));
                return true;
            }
        } else if (p.ns == twNs) {
            if (p.name == QLatin1String("is-encrypted") && n->isDirectory) {
                *out = n->encrypted ? "1" : "0";
                return true;
            }
            // What the user may share on; told only where a share limits it.
            if (p.name == QLatin1String("share-permissions") && m) {
                *out = QByteArray::number(m->permissions & (n->isDirectory ? 31 : 19));
                return true;
            }
        }
        // Custom properties are looked up last, so a built-in one of the same name wins. The key
        // "{namespace}name" must be formed exactly as proppatch() forms it, or stored values are
        // not found.
        const auto dead = n->deadProperties.constFind(QLatin1Char('{') + p.ns + QLatin1Char('}') + p.name);
        if (dead != n->deadProperties.constEnd()) {
            *out = xmlEscape(*dead);
            return true;
        }
        return false;
    };

    // The three known namespaces use the prefixes declared on the root element; another namespace
    // has to bring its own declaration, for which the index keeps the prefixes apart.
    auto element = [](const PropName &p, const QByteArray &content, int index) -> QByteArray {
        QByteArray open;
        if (p.ns == davNs)
            open = "d:" + p.name.toUtf8();
        else if (p.ns == fhNs)
            open = "fh:" + p.name.toUtf8();
        else if (p.ns == twNs)
            open = "tw:" + p.name.toUtf8();
        else
            return selfDeclaredElement(p.ns, p.name, content, index);
        if (content.isEmpty())
            return '<' + open + "/>";
        return '<' + open + '>' + content + "</" + open + '>';
    };

    QByteArray xml;
    xml.reserve(1024);
    // The prefixes declared here are the ones element() and the fixed fragments in value() write;
    // changing one means changing both places.
    xml += "<?xml version=\"1.0\"?>\n<d:multistatus xmlns:d=\"DAV:\" xmlns:s=\"";
    xml += Dialect::sabreNamespace;
    xml += "\" xmlns:fh=\"";
    xml += Dialect::fhNamespace;
    xml += "\" xmlns:tw=\"";
    xml += Dialect::twNamespace;
    xml += "\">\n";

    // Adds one response. The node may be null for an invented entry, which then has no property
    // values. hrefOverride has three states: absent computes the address, a null value leaves the
    // href out, and other values are used as they are, already encoded.
    auto respond = [&](const FileNode *n, const ShareMount *m, const std::optional<QByteArray> &hrefOverride = std::nullopt) {
        const QString path = n ? visiblePath((m ? m->tree : tree)->pathOf(n), m) : QString();
        QByteArray href = hrefOverride ? *hrefOverride : encodePath(hrefBase + path);
        // A directory's address ends in a slash. Overrides are left alone, so a test can send one
        // without it.
        if (n && n->isDirectory && !href.endsWith('/') && !hrefOverride)
            href += '/';
        QByteArray found, missing;
        // Counts over found and missing properties together, so a generated prefix is not used
        // twice within one response.
        int index = 0;
        for (const auto &p : props) {
            QByteArray content;
            const auto *quirk = n ? quirks.property(user, path, p.ns, p.name) : nullptr;
            // An omitted property appears in neither group, as if the server had not noticed the
            // question.
            if (quirk && quirk->mode == ListingQuirks::PropertyMode::Omit)
                continue;
            // Raw content from a test goes in without escaping. A quirk that is neither this nor
            // an omission makes the property missing, even when the client asked for no names.
            if (quirk && quirk->mode == ListingQuirks::PropertyMode::Raw)
                found += element(p, quirk->raw, index++);
            else if (!quirk && n && value(n, m, p, &content))
                found += element(p, content, index++);
            else if (!allProps || quirk)
                missing += element(p, QByteArray(), index++);
        }
        xml += " <d:response>\n";
        if (!href.isNull())
            xml += "  <d:href>" + href + "</d:href>\n";
        // A response with nothing found and nothing missing still gets an empty 200 block, so it
        // has at least one propstat.
        if (!found.isEmpty() || missing.isEmpty())
            xml += "  <d:propstat>\n   <d:prop>" + found + "</d:prop>\n   <d:status>HTTP/1.1 200 OK</d:status>\n  </d:propstat>\n";
        if (!missing.isEmpty())
            xml += "  <d:propstat>\n   <d:prop>" + missing + "</d:prop>\n   <d:status>HTTP/1.1 404 Not Found</d:status>\n  </d:propstat>\n";
        xml += " </d:response>\n";
    };
    const ShareMount *mount = _mount ? &*_mount : nullptr;
    respond(node, mount);
    if (depth == 1 && node->isDirectory) {
        // A share mounted under the name of one of the user's own items hides that item. Without
        // this check the root would list the same path twice.
        auto mountedAt = [&mounts](const QString &target) {
            return std::any_of(mounts.cbegin(), mounts.cend(), [&target](const ShareMount &m) { return m.target == target; });
        };
        for (const auto &child : node->children) {
            if (!ownRoot || !mountedAt(QLatin1Char('/') + child.first))
                respond(child.second.get(), mount);
        }
        // Each shared item is passed with its own mount, so that its path, permissions, sizes and
        // owner come from that share.
        for (const auto &shared : mounts)
            respond(shared.node, &shared);
        const QString folder = visiblePath(tree->pathOf(node), mount);
        // Entries a test adds to this folder. Their names are already encoded and are appended
        // unchanged; they can borrow the properties of an existing node or have none.
        for (const auto &extra : quirks.extraEntries(user, folder)) {
            QByteArray href = encodePath(hrefBase + folder);
            href += (href.endsWith('/') ? "" : "/") + extra.encodedName;
            respond(extra.propertiesOf.isEmpty() ? nullptr : tree->find(extra.propertiesOf), nullptr, extra.withHref ? href : QByteArray());
        }
    }
    xml += "</d:multistatus>\n";
    return HttpResponse::xml(207, xml);
}

HttpResponse DavHandler::proppatch(HttpRequest &request, FileTree *tree, FileNode *node, const QString &href)
{
    // Checked before the body is read, so a refused request changes nothing.
    if (lockedOnPath(node))
        return locked(tree->pathOf(node));
    // Through a share, bit 2 is needed, the same bit that lets W through in permissionsOf().
    if (_mount && !(_mount->permissions & 2))
        return forbidden(QStringLiteral("No permission to change %1").arg(tree->pathOf(node)));
    BoundedXmlReader reader(request.body.readAll(1024 * 1024));
    QList<PropName> done;
    QList<PropName> refused;
    bool removing = false;
    bool inProp = false;
    // Negative as long as the request sets no time.
    qint64 newMtime = -1;
    // One change to a custom property, held back until the whole body has been read and nothing in
    // it was refused.
    struct Change
    {
        QString key;
        QString value;
        bool remove;
    };
    QList<Change> changes;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            // Outside prop only the frame matters: set and remove decide what the properties after
            // them mean, until the next of the two.
            if (!inProp) {
                if (reader.namespaceUri() == davNs && reader.name() == QLatin1String("set"))
                    removing = false;
                else if (reader.namespaceUri() == davNs && reader.name() == QLatin1String("remove"))
                    removing = true;
                else if (reader.namespaceUri() == davNs && reader.name() == QLatin1String("prop"))
                    inProp = true;
                continue;
            }
            const PropName p { reader.namespaceUri().toString(), reader.name().toString() };
            const QString value = reader.readElementText();
            // Setting the time is the one built-in value that can be written, as whole seconds
            // since 1970. Text that is not a number refuses the property, and with it the whole
            // request.
            if (p.ns == davNs && p.name == QLatin1String("lastmodified") && !removing) {
                bool ok = false;
                newMtime = value.trimmed().toLongLong(&ok);
                if (!ok) {
                    refused.append(p);
                    newMtime = -1;
                    continue;
                }
                done.append(p);
                continue;
            }
            // Apart from displayname, the DAV: properties that reach this line are refused, among
            // them a request to remove lastmodified. So are the listed ones that the server works
            // out itself.
            const bool protectedProp = (p.ns == davNs && p.name != QLatin1String("displayname"))
                || (p.ns == fhNs && QStringList { QStringLiteral("id"), QStringLiteral("fileid"), QStringLiteral("permissions"), QStringLiteral("size"), QStringLiteral("checksums") }.contains(p.name));
            if (protectedProp) {
                refused.append(p);
                continue;
            }
            // propfind() looks values up under this same key form.
            changes.append({ QLatin1Char('{') + p.ns + QLatin1Char('}') + p.name, value, removing });
            done.append(p);
        } else if (reader.isEndElement() && reader.namespaceUri() == davNs && reader.name() == QLatin1String("prop")) {
            inProp = false;
        }
    }
    if (reader.hasError())
        return badRequest(QStringLiteral("The PROPPATCH body is not valid XML: %1").arg(reader.errorString()));

    // All or nothing, as a property update is atomic.
    if (refused.isEmpty()) {
        // Applied in the order of the request, so the last of several changes to one property
        // counts.
        for (const auto &change : changes) {
            if (change.remove)
                node->deadProperties.remove(change.key);
            else
                node->deadProperties.insert(change.key, change.value);
        }
        if (newMtime >= 0) {
            node->mtime = newMtime;
            tree->touch(node);
        }
    }
    auto list = [](const QList<PropName> &names) {
        QByteArray out;
        int i = 0;
        for (const auto &p : names)
            out += selfDeclaredElement(p.ns, p.name, QByteArray(), i++);
        return out;
    };
    QByteArray xml = "<?xml version=\"1.0\"?>\n<d:multistatus xmlns:d=\"DAV:\">\n <d:response>\n  <d:href>" + encodePath(href) + "</d:href>\n";
    // Accepted properties are reported as 424 when another was refused. A request that sets
    // displayname and getetag gets 403 for getetag and 424 for displayname, and neither is stored.
    if (!done.isEmpty())
        xml += "  <d:propstat><d:prop>" + list(done) + "</d:prop><d:status>HTTP/1.1 " + (refused.isEmpty() ? "200 OK" : "424 Failed Dependency") + "</d:status></d:propstat>\n";
    if (!refused.isEmpty())
        xml += "  <d:propstat><d:prop>" + list(refused) + "</d:prop><d:status>HTTP/1.1 403 Forbidden</d:status></d:propstat>\n";
    xml += " </d:response>\n</d:multistatus>\n";
    return HttpResponse::xml(207, xml);
}

HttpResponse DavHandler::get(HttpRequest &request, FileTree *tree, FileNode *node)
{
    HttpResponse r;
    r.headers.set("ETag", entityTag(node->etag));
    r.headers.set("FH-ETag", entityTag(node->etag));
    r.headers.set("FH-FileID", _server->treeContext().idForm(node->fileId).toLatin1());
    r.headers.set("Last-Modified", httpDate(node->mtime));
    // A directory has no content to send; the headers with its tag and ID are the answer.
    if (node->isDirectory) {
        r.status = 200;
        r.headers.set("Content-Type", "httpd/unix-directory");
        return r;
    }
    r.headers.set("Content-Type", "application/octet-stream");
    r.headers.set("Accept-Ranges", "bytes");
    // The node may hold several checksums separated by spaces; the header carries the first.
    if (!node->checksums.isEmpty())
        r.headers.set("FH-Checksum", node->checksums.split(' ').first());
    // The conflict headers that finishWrite() stored with the upload are given back on download,
    // so another client can learn what the file was in conflict with.
    for (const auto &field : node->conflictHeaders.fields())
        r.headers.set(field.first, field.second);

    const qint64 size = node->size;
    const ByteRange range = ByteRange::parse(request.headers.value("Range"), size);
    // A new answer is built, so none of the file's headers set so far go out with it.
    // Content-Range tells the client the real size.
    if (range.kind == ByteRange::Kind::Unsatisfiable) {
        HttpResponse unsatisfiable = HttpResponse::davError(416, QStringLiteral("Sabre\\DAV\\Exception\\RequestedRangeNotSatisfiable"),
            QStringLiteral("The start offset should be smaller than the file size"));
        unsatisfiable.headers.set("Content-Range", range.contentRange(size));
        return unsatisfiable;
    }
    const qint64 from = range.from;
    const qint64 length = range.length;
    if (range.kind == ByteRange::Kind::Partial) {
        r.status = 206;
        r.headers.set("Content-Range", range.contentRange(size));
    } else {
        r.status = 200;
    }
    // An empty name means the content is held in memory, and the wanted part is cut out of it.
    // Otherwise it is read from a file.
    const QString file = tree->contentFile(node);
    if (file.isEmpty()) {
        r.body = node->data.mid(static_cast<int>(from), static_cast<int>(length));
    } else if (request.method != "HEAD") {
        r.bodyDevice = tree->openContent(node);
        if (!r.bodyDevice)
            return HttpResponse::davError(500, QStringLiteral("Sabre\\DAV\\Exception"), QStringLiteral("Cannot read the file"));
        // The device covers the whole file, so the answer has to say which stretch to send.
        r.bodyOffset = from;
        r.bodyLength = length;
    } else {
        // Without a body attached, the length has to be stated for HEAD, so that it matches what
        // GET would send.
        r.headers.set("Content-Length", QByteArray::number(length));
    }
    return r;
}

// Returns the refusal, or nothing when the write may go on. Chunked writes call it with size 0
// before the total is known, and finishWrite() calls it again with the real size just before
// storing.
std::optional<HttpResponse> DavHandler::checkWritable(HttpRequest &request, FileTree *tree, const QString &path, qint64 newSize)
{
    FileNode *node = tree->find(path);
    FileNode *parent = tree->find(parentPath(path));
    if (node && node->isDirectory)
        return conflict(QStringLiteral("%1 is a directory").arg(path));
    if (!parent || !parent->isDirectory)
        return conflict(QStringLiteral("The parent of %1 does not exist").arg(path));
    // For a new file there is no node to start from, so the walk up begins at the parent.
    if (lockedOnPath(node ? node : parent) || encryptionLockRefuses(request, parent, _server->e2ee()))
        return locked(path);
    if (!ifMatchHolds(request, node))
        return preconditionFailed(QStringLiteral("An If-Match header was specified, but none of the specified ETags matched"));
    // Replacing a file needs W on the file itself, creating one needs C on its folder.
    if (node ? !may(node, 'W') : !may(parent, 'C'))
        return forbidden(QStringLiteral("No permission to write %1").arg(path));
    // The quota is that of the tree's owner, even when another user writes through a share.
    const qint64 quota = _server->quota(tree->user());
    // The size of the replaced file is given back first. With a quota of 100, 90 used, an old file
    // of 30 and a new one of 35, the result is 95 and the write passes.
    if (quota >= 0 && tree->treeSize(tree->root()) - (node ? node->size : 0) + newSize > quota)
        return HttpResponse::davError(507, QStringLiteral("Sabre\\DAV\\Exception\\InsufficientStorage"), QStringLiteral("Insufficient space in %1").arg(parentPath(path)));
    return std::nullopt;
}

// Owns the content file from here on: each refusal below deletes it, and on success the tree has
// taken it. Callers must not remove it themselves.
HttpResponse DavHandler::finishWrite(HttpRequest &request, FileTree *tree, const QString &path, FileContent content, qint64 size, const QByteArray &md5Hex,
    std::optional<QByteArray> computedChecksum)
{
    // Repeated although some callers have checked before, because chunked uploads were checked
    // with size 0 and bulk parts not at all.
    if (auto refusal = checkWritable(request, tree, path, size)) {
        if (!content.filePath.isEmpty())
            QFile::remove(content.filePath);
        return *refusal;
    }
    QByteArray checksums;
    const QByteArray checksumHeader = request.headers.value("FH-Checksum").trimmed();
    if (!checksumHeader.isEmpty()) {
        if (!checksumMatches(checksumHeader, content.filePath, content.data, &checksums, computedChecksum)) {
            if (!content.filePath.isEmpty())
                QFile::remove(content.filePath);
            return badRequest(QStringLiteral("The computed checksum does not match the one received from the client."));
        }
    }
    // Used for bulk parts, whose headers may carry an MD5 value. It is checked in addition to the
    // checksum header, and is stored only when that header gave nothing.
    if (!md5Hex.isEmpty()) {
        QByteArray stored;
        if (!checksumMatches("MD5:" + md5Hex, content.filePath, content.data, &stored)) {
            if (!content.filePath.isEmpty())
                QFile::remove(content.filePath);
            return badRequest(QStringLiteral("The computed checksum does not match the one received from the client."));
        }
        if (checksums.isEmpty())
            checksums = stored;
    }
    // Two header names are accepted, and the first wins when it has a value.
    QByteArray mtimeText = request.headers.value("X-FH-Mtime");
    if (mtimeText.isEmpty())
        mtimeText = request.headers.value("X-File-Mtime");
    bool mtimeOk = false;
    const qint64 mtime = mtimeText.trimmed().toLongLong(&mtimeOk);

    FileTree::Error error = FileTree::Error::None;
    bool created = false;
    // The name is noted before the content is moved away, because the moved-from object can no
    // longer be relied on to hold it.
    const QString contentFile = content.filePath;
    // A time that is missing, not a number, zero or negative is passed as -1, and the answer then
    // lacks the "accepted" header.
    FileNode *node = tree->writeFile(path, std::move(content), mtimeOk && mtime > 0 ? mtime : -1, &error, &created);
    if (!node) {
        // Not taken over: it would stay in the spool for ever.
        if (!contentFile.isEmpty())
            QFile::remove(contentFile);
        return treeError(error, path);
    }
    // Overwritten even when the client sent none: a checksum left from the old content would not
    // fit the new.
    node->checksums = checksums;
    // Cleared for the same reason. A normal upload over a conflict file ends its being marked as
    // one.
    node->conflictHeaders = HttpHeaders();
    for (const char *name : { "FH-Conflict", "FH-ConflictInitialBasePath", "FH-ConflictBaseFileId", "FH-ConflictBaseMtime", "FH-ConflictBaseEtag" }) {
        if (request.headers.contains(name))
            node->conflictHeaders.set(name, request.headers.value(name));
    }
    // 201 tells the client that the file is new, 204 that it replaced one.
    HttpResponse r = HttpResponse::empty(created ? 201 : 204);
    r.headers.set("ETag", entityTag(node->etag));
    r.headers.set("FH-ETag", entityTag(node->etag));
    r.headers.set("FH-FileID", _server->treeContext().idForm(node->fileId).toLatin1());
    if (mtimeOk && mtime > 0)
        r.headers.set("X-FH-MTime", "accepted");
    return r;
}

HttpResponse DavHandler::put(HttpRequest &request, FileTree *tree, const QString &path)
{
    if (FileTree::normalized(path) == QLatin1String("/"))
        return conflict(QStringLiteral("Cannot write the root"));
    // Checked with the real size before the body is moved, so a refused upload leaves no file in
    // the spool. finishWrite() checks once more.
    if (auto refusal = checkWritable(request, tree, path, request.body.size()))
        return *refusal;
    // Taken before the body is moved out of the request.
    const qint64 size = request.body.size();
    FileContent content;
    if (request.body.isInMemory()) {
        content.data = request.body.data();
    } else {
        // A large body is already on disk and is moved instead of being read into memory;
        // finishWrite() owns the new file afterwards.
        content.filePath = newSpoolFile();
        if (!request.body.moveTo(content.filePath))
            return HttpResponse::davError(507, QStringLiteral("Sabre\\DAV\\Exception\\InsufficientStorage"), QStringLiteral("Cannot store the body"));
    }
    return finishWrite(request, tree, path, std::move(content), size);
}

HttpResponse DavHandler::putLegacyChunk(HttpRequest &request, FileTree *tree, const QString &path)
{
    // The name ends in the transfer's number, the count of chunks and the index from 0.
    // "/a/big.bin-chunking-77-3-0" is the first of 3 chunks for "/a/big.bin".
    static const QRegularExpression chunkName(QStringLiteral("^(.*)-chunking-(\\d+)-(\\d+)-(\\d+)$"));
    const auto m = chunkName.match(FileTree::normalized(path));
    if (!m.hasMatch())
        return badRequest(QStringLiteral("Invalid chunk name %1").arg(path));
    const QString target = m.captured(1);
    const int count = m.captured(3).toInt();
    const int index = m.captured(4).toInt();
    // A count too large for an int is read as 0 and so refused here too.
    if (count <= 0 || index >= count || count > 100000)
        return badRequest(QStringLiteral("Invalid chunk index"));
    // Refuse early what the assembly would refuse.
    if (auto refusal = checkWritable(request, tree, target, 0))
        return *refusal;

    // The transfer number and the count are part of the key, so two attempts at the same file do
    // not mix their chunks. The owner's name and path are used, which makes it the same upload by
    // whichever path it was reached.
    const QString key = tree->user() + QLatin1Char('\n') + target + QLatin1Char('\n') + m.captured(2) + QLatin1Char('\n') + m.captured(3);
    LegacyUpload &upload = _legacy[key];
    upload.count = count;
    Chunk chunk;
    chunk.file = newSpoolFile();
    chunk.size = request.body.size();
    if (!request.body.moveTo(chunk.file))
        return HttpResponse::davError(507, QStringLiteral("Sabre\\DAV\\Exception\\InsufficientStorage"), QStringLiteral("Cannot store the chunk"));
    // A chunk sent again replaces the earlier one, whose file must go now because the entry is the
    // only record of its name.
    auto old = upload.chunks.find(index);
    if (old != upload.chunks.end())
        QFile::remove(old->second.file);
    upload.chunks[index] = chunk;
    // Chunks may come in any order. The request that completes the set triggers the assembly,
    // whatever its index; the others get 201.
    if (static_cast<int>(upload.chunks.size()) < count)
        return HttpResponse::empty(201);

    // Copied out first, because removing the entry from the map also ends the life of upload.
    QList<Chunk> chunks;
    for (const auto &c : upload.chunks)
        chunks.append(c.second);
    _legacy.remove(key);
    bool ok = false;
    // A missing or unreadable total gives -1, which turns the length check off.
    const qint64 expected = request.headers.value("FH-Total-Length").toLongLong(&ok);
    // Runs with the headers of this last request, so the checksum, the time and the conditions are
    // taken from it. The chunk files are deleted afterwards even when the assembly was refused,
    // and the client has to start over.
    HttpResponse answer = assemble(request, tree, target, chunks, ok ? expected : -1);
    for (const auto &c : chunks)
        QFile::remove(c.file);
    return answer;
}

// Joins the chunks in the given order and stores the result. The chunk files are only read;
// deleting them is up to the caller. An empty list produces an empty file.
HttpResponse DavHandler::assemble(HttpRequest &request, FileTree *tree, const QString &destination, const QList<Chunk> &chunks, qint64 expectedTotal)
{
    qint64 total = 0;
    for (const auto &chunk : chunks)
        total += chunk.size;
    if (expectedTotal >= 0 && expectedTotal != total)
        return badRequest(QStringLiteral("Chunks on server do not sum up to %1 but to %2 bytes").arg(expectedTotal).arg(total));
    // The checksum the client names is taken over the chunks on another
    // thread while they are joined, not read back from the joined file.
    std::future<std::optional<QByteArray>> checksum;
    const QByteArray type = checksumType(request.headers.value("FH-Checksum").trimmed());
    if (!type.isEmpty()) {
        QStringList files;
        for (const auto &chunk : chunks)
            files.append(chunk.file);
        // The thread gets its own copies of the names. On an early return the future made by
        // std::async waits for the thread to end, so a caller can delete the chunk files once this
        // method has returned.
        checksum = std::async(std::launch::async, [type, files] { return checksumOf(type, files, QByteArray()); });
    }
    auto cannotAssemble = [] { return HttpResponse::davError(507, QStringLiteral("Sabre\\DAV\\Exception\\InsufficientStorage"), QStringLiteral("Cannot assemble")); };
    FileContent content;
    content.filePath = newSpoolFile();
    // A single chunk is linked instead of copied. The extra name is needed because finishWrite()
    // deletes or hands over its file, while the chunk must stay for a retry.
    if (chunks.size() == 1) {
        if (!linkOrCopy(chunks.first().file, content.filePath))
            return cannotAssemble();
    } else {
        QFile out(content.filePath);
        // Unbuffered because appendFile() writes straight to the descriptor, past any buffer QFile
        // would hold.
        if (!out.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            return cannotAssemble();
        for (const auto &chunk : chunks) {
            // Asked separately to tell a lost chunk, answered with 500, from a full disk, answered
            // with 507.
            if (!QFile::exists(chunk.file)) {
                out.remove();
                return HttpResponse::davError(500, QStringLiteral("Sabre\\DAV\\Exception"), QStringLiteral("A chunk went missing"));
            }
            // A short copy (full disk) would store a truncated file.
            if (!appendFile(out.handle(), chunk.file)) {
                out.remove();
                return cannotAssemble();
            }
        }
        // Closed before finishWrite() reads the file or hands it to the tree.
        out.close();
    }
    // Waits for the checksum thread. Without a usable header no thread was started and no value is
    // passed.
    return finishWrite(request, tree, destination, std::move(content), total, QByteArray(), checksum.valid() ? checksum.get() : std::nullopt);
}

HttpResponse DavHandler::mkcol(HttpRequest &request, FileTree *tree, const QString &path)
{
    if (request.body.size() > 0)
        return HttpResponse::davError(415, QStringLiteral("Sabre\\DAV\\Exception\\UnsupportedMediaType"), QStringLiteral("The request body for the MKCOL request must be empty"));
    FileNode *parent = tree->find(parentPath(path));
    // Asked before the parent is judged, so creating a folder that exists gives 405, which a
    // client can take as already done.
    if (tree->find(path))
        return treeError(FileTree::Error::Exists, path);
    if (!parent || !parent->isDirectory)
        return treeError(FileTree::Error::ParentMissing, path);
    if (lockedOnPath(parent) || encryptionLockRefuses(request, parent, _server->e2ee()))
        return locked(path);
    // Folders need K on the parent, where files need C.
    if (!may(parent, 'K'))
        return forbidden(QStringLiteral("No permission to create a directory in %1").arg(parentPath(path)));
    FileTree::Error error = FileTree::Error::None;
    FileNode *node = tree->createDirectory(path, &error);
    if (!node)
        return treeError(error, path);
    HttpResponse r = HttpResponse::empty(201);
    r.headers.set("FH-FileId", _server->treeContext().idForm(node->fileId).toLatin1());
    r.headers.set("ETag", entityTag(node->etag));
    return r;
}

HttpResponse DavHandler::remove(HttpRequest &request, FileTree *tree, const QString &path)
{
    FileNode *node = tree->find(path);
    if (!node)
        return notFound(path);
    // Only the tree's root has no parent. The root of a share has one, and is refused further down
    // because permissionsOf() withholds D there.
    if (!node->parent)
        return forbidden(QStringLiteral("The root cannot be deleted"));
    if (lockedOnPath(node) || encryptionLockRefuses(request, node->parent, _server->e2ee()))
        return locked(path);
    if (!ifMatchHolds(request, node))
        return preconditionFailed(QStringLiteral("An If-Match header was specified, but none of the specified ETags matched"));
    if (!may(node, 'D'))
        return forbidden(QStringLiteral("No permission to delete %1").arg(path));
    const FileTree::Error error = tree->remove(path);
    if (error != FileTree::Error::None)
        return treeError(error, path);
    // Done only after the tree has removed the item, so a failed removal leaves the shares as they
    // were. The normalized path is used because shares are kept by path.
    _server->shares().itemRemoved(tree->user(), FileTree::normalized(path));
    return HttpResponse::empty(204);
}

HttpResponse DavHandler::move(HttpRequest &request, const QString &user, FileTree *tree, const QString &path)
{
    FileNode *node = tree->find(path);
    if (!node)
        return notFound(path);
    QString destinationUser;
    const QString requestedDestination = destinationPath(request, &destinationUser);
    // An empty path means the destination is missing or outside the files area; another user's
    // area is refused in the same way.
    if (requestedDestination.isEmpty() || destinationUser != user || !FileTree::splitPath(requestedDestination))
        return HttpResponse::davError(502, QStringLiteral("Sabre\\DAV\\Exception\\BadGateway"), QStringLiteral("The destination is not on this server"));
    if (FileTree::normalized(requestedDestination) == QLatin1String("/") || !node->parent)
        return forbidden(QStringLiteral("Cannot move to or from the root"));
    // Within one tree seen one way only: into, out of or between shares is not a move here.
    const FileLocation to = _server->locate(user, requestedDestination);
    // Equal trees are not enough: two shares of one owner lie in the same tree but have different
    // limits. The mounted node must be the same as well, or absent on both sides.
    if (to.tree != tree || (to.mount ? to.mount->node : nullptr) != (_mount ? _mount->node : nullptr))
        return forbidden(QStringLiteral("Cannot move %1 across a share's boundary").arg(path));
    const QString &destination = to.path;
    if (lockedOnPath(node))
        return locked(path);
    if (!ifMatchHolds(request, node) || !ifHeaderHolds(request, user))
        return preconditionFailed(QStringLiteral("An If header was specified, but its condition does not hold"));
    FileNode *existing = tree->find(destination);
    // A missing header means that replacing is allowed, as WebDAV defines; only F forbids it.
    const bool overwrite = request.headers.value("Overwrite", "T").trimmed().toUpper() != "F";
    if (existing && !overwrite)
        return preconditionFailed(QStringLiteral("The destination node already exists, and the overwrite header is set to false"));
    FileNode *newParent = tree->find(parentPath(destination));
    if (!newParent || !newParent->isDirectory)
        return conflict(QStringLiteral("The destination parent does not exist"));
    if (encryptionLockRefuses(request, newParent, _server->e2ee()))
        return locked(destination);
    const bool sameParent = newParent == node->parent;
    // Renaming within a folder needs N. A move to another folder needs V on the item and, in the
    // new folder, the right to create one of its kind: K for a directory, C for a file.
    if (!may(node, sameParent ? 'N' : 'V') || (!sameParent && !may(newParent, node->isDirectory ? 'K' : 'C')))
        return forbidden(QStringLiteral("No permission to move %1").arg(path));
    // Replacing deletes what was there, so it needs the same right as a deletion.
    if (existing && (lockedOnPath(existing) || !may(existing, 'D')))
        return existing->locked ? locked(destination) : forbidden(QStringLiteral("No permission to replace %1").arg(destination));
    FileTree::Error error = FileTree::Error::None;
    bool replaced = false;
    if (!tree->move(path, destination, overwrite, &error, &replaced))
        return treeError(error, destination);
    // The shares of what was replaced go with it; those of what moved follow it.
    if (replaced)
        _server->shares().itemRemoved(tree->user(), FileTree::normalized(destination));
    // Comes after the removal above: in the other order, itemRemoved() would act on the shares
    // that had just arrived at the destination.
    _server->shares().itemMoved(tree->user(), FileTree::normalized(path), FileTree::normalized(destination));
    HttpResponse r = HttpResponse::empty(replaced ? 204 : 201);
    // The pointer found before the move is used again here, so the tree must keep the same node
    // object when it moves an item.
    r.headers.set("ETag", entityTag(node->etag));
    r.headers.set("FH-ETag", entityTag(node->etag));
    r.headers.set("FH-FileID", _server->treeContext().idForm(node->fileId).toLatin1());
    return r;
}

// ---- uploads ----------------------------------------------------------------

HttpResponse DavHandler::handleUploads(HttpRequest &request, const QString &user, const QString &path)
{
    // A path has at most two parts, the transfer and the chunk name; no parts means the root of
    // the user's uploads.
    const auto parts = FileTree::splitPath(path);
    if (!parts || parts->size() > 2)
        return badRequest(QStringLiteral("Invalid upload path"));
    auto &uploads = _uploads[user];
    const QByteArray &method = request.method;
    const QString hrefBase = QString::fromLatin1(Dialect::uploadsRoot) + user;

    // Each entry holds address, directory flag, size, tag and time, in this order. The property
    // set is fixed, so the request's body is not looked at.
    auto listing = [&](const QList<std::tuple<QString, bool, qint64, QByteArray, qint64>> &entries) {
        QByteArray xml = "<?xml version=\"1.0\"?>\n<d:multistatus xmlns:d=\"DAV:\" xmlns:fh=\"";
        xml += Dialect::fhNamespace;
        xml += "\">\n";
        for (const auto &[href, isDir, size, etag, mtime] : entries) {
            xml += " <d:response><d:href>" + encodePath(href) + (isDir ? "/" : "") + "</d:href><d:propstat><d:prop>";
            // The conditional covers the whole sum on its right, so the length is written for
            // chunks only.
            xml += isDir ? "<d:resourcetype><d:collection/></d:resourcetype>" : "<d:resourcetype/><d:getcontentlength>" + QByteArray::number(size) + "</d:getcontentlength>";
            xml += "<d:getetag>" + entityTag(etag).replace('"', "&quot;") + "</d:getetag><d:getlastmodified>" + httpDate(mtime) + "</d:getlastmodified>";
            xml += "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>\n";
        }
        xml += "</d:multistatus>\n";
        return HttpResponse::xml(207, xml);
    };

    if (parts->isEmpty()) {
        if (method == "PROPFIND") {
            QList<std::tuple<QString, bool, qint64, QByteArray, qint64>> entries { { hrefBase, true, 0, QByteArray("uploads"), 0 } };
            // Only depth 1 lists the transfers; with another value or none the answer holds just
            // the root itself. The same holds for one transfer below.
            if (request.headers.value("Depth") == "1") {
                for (const auto &dir : uploads)
                    entries.append({ hrefBase + QLatin1Char('/') + dir.first, true, 0, dir.second.etag, dir.second.mtime });
            }
            return listing(entries);
        }
        return forbidden(QStringLiteral("Not allowed on the uploads root"));
    }

    const QString transfer = parts->at(0);
    auto dir = uploads.find(transfer);
    if (parts->size() == 1) {
        if (method == "MKCOL") {
            if (dir != uploads.end())
                return treeError(FileTree::Error::Exists, path);
            UploadDir fresh;
            bool ok = false;
            const qint64 total = request.headers.value("FH-Total-Length").toLongLong(&ok);
            // The total is optional. With -1 stored, the length is checked only if the final MOVE
            // names one.
            fresh.totalLength = ok ? total : -1;
            fresh.mtime = QDateTime::currentSecsSinceEpoch();
            fresh.fileId = _server->treeContext().newFileId();
            fresh.etag = _server->treeContext().newEtag();
            uploads[transfer] = fresh;
            HttpResponse r = HttpResponse::empty(201);
            r.headers.set("FH-FileId", _server->treeContext().idForm(fresh.fileId).toLatin1());
            return r;
        }
        if (dir == uploads.end())
            return notFound(path);
        if (method == "PROPFIND") {
            const QString href = hrefBase + QLatin1Char('/') + transfer;
            QList<std::tuple<QString, bool, qint64, QByteArray, qint64>> entries { { href, true, 0, dir->second.etag, dir->second.mtime } };
            if (request.headers.value("Depth") == "1") {
                // A chunk's tag is its size in hexadecimal, so 255 bytes give "ff", and sending
                // other content of the same length does not change it.
                for (const auto &chunk : dir->second.chunks)
                    entries.append({ href + QLatin1Char('/') + chunk.first, false, chunk.second.size, QByteArray::number(chunk.second.size, 16), chunk.second.mtime });
            }
            return listing(entries);
        }
        if (method == "DELETE") {
            // The files must go before the entry that knows their names.
            for (const auto &chunk : dir->second.chunks)
                QFile::remove(chunk.second.file);
            uploads.erase(dir);
            return HttpResponse::empty(204);
        }
        return HttpResponse::davError(405, QStringLiteral("Sabre\\DAV\\Exception\\MethodNotAllowed"), QStringLiteral("Not allowed on an upload collection"));
    }

    const QString name = parts->at(1);
    // Writing into a missing collection is a conflict, as for a file without a parent folder;
    // other methods find nothing.
    if (dir == uploads.end())
        return method == "PUT" ? conflict(QStringLiteral("The upload collection does not exist")) : notFound(path);
    if (method == "PUT") {
        // This name stands for the joined result and exists only as the source of the final MOVE.
        if (name == QLatin1String(".file"))
            return forbidden(QStringLiteral(".file cannot be written"));
        Chunk chunk;
        chunk.file = newSpoolFile();
        chunk.size = request.body.size();
        chunk.mtime = QDateTime::currentSecsSinceEpoch();
        // The new chunk is on disk before the old one is removed, so a failed write keeps the
        // earlier chunk in place.
        if (!request.body.moveTo(chunk.file))
            return HttpResponse::davError(507, QStringLiteral("Sabre\\DAV\\Exception\\InsufficientStorage"), QStringLiteral("Cannot store the chunk"));
        auto old = dir->second.chunks.find(name);
        if (old != dir->second.chunks.end())
            QFile::remove(old->second.file);
        dir->second.chunks[name] = chunk;
        dir->second.etag = _server->treeContext().newEtag();
        return HttpResponse::empty(201);
    }
    if (method == "DELETE") {
        auto chunk = dir->second.chunks.find(name);
        if (chunk == dir->second.chunks.end())
            return notFound(path);
        QFile::remove(chunk->second.file);
        dir->second.chunks.erase(chunk);
        return HttpResponse::empty(204);
    }
    if (method == "MOVE" && name == QLatin1String(".file")) {
        // The joining is put off, not the chunks: they stay in the collection until the replay
        // reaches this point again with _replaying set.
        if (_server->asyncUploads() && !_replaying)
            return startAsync(request, user);
        QString destinationUser;
        const QString requestedDestination = destinationPath(request, &destinationUser);
        if (requestedDestination.isEmpty() || destinationUser != user)
            return HttpResponse::davError(502, QStringLiteral("Sabre\\DAV\\Exception\\BadGateway"), QStringLiteral("The destination is not on this server"));
        const FileLocation to = _server->locate(user, requestedDestination);
        FileTree *tree = to.tree;
        const QString &destination = to.path;
        // This path does not go through handleFiles(), so the share of the destination has to be
        // noted here before permissions are checked.
        _mount = to.mount;
        if (!ifHeaderHolds(request, user))
            return preconditionFailed(QStringLiteral("An If header was specified, but its condition does not hold"));
        // Refuse before the chunks are consumed, so the client can retry.
        if (auto refusal = checkWritable(request, tree, destination, 0))
            return *refusal;
        QList<QString> names;
        for (const auto &chunk : dir->second.chunks)
            names.append(chunk.first);
        // Names are sorted by number where they are numbers, since joining "10" before "9" would
        // give the wrong content.
        std::sort(names.begin(), names.end(), chunkLess);
        QList<Chunk> chunks;
        for (const auto &n : names)
            chunks.append(dir->second.chunks.at(n));
        bool ok = false;
        // A total sent with the MOVE wins over the one given when the collection was created.
        qint64 expected = request.headers.value("FH-Total-Length").toLongLong(&ok);
        if (!ok)
            expected = dir->second.totalLength;
        qint64 total = 0;
        for (const auto &c : chunks)
            total += c.size;
        // Compared before joining, so a missing chunk is reported without copying anything and the
        // upload stays for the client to complete.
        if (expected >= 0 && expected != total)
            return badRequest(QStringLiteral("Chunks on server do not sum up to %1 but to %2 bytes").arg(expected).arg(total));
        // A refused assembly keeps the upload, so the client can retry or delete it.
        HttpResponse answer = assemble(request, tree, destination, chunks, expected);
        // Only a stored file ends the upload. assemble() has left the chunk files alone, so they
        // are removed here.
        if (answer.status >= 200 && answer.status < 300) {
            for (const auto &c : chunks)
                QFile::remove(c.file);
            uploads.erase(transfer);
        }
        return answer;
    }
    if (method == "PROPFIND") {
        auto chunk = dir->second.chunks.find(name);
        if (chunk == dir->second.chunks.end())
            return notFound(path);
        return listing({ { hrefBase + QLatin1Char('/') + transfer + QLatin1Char('/') + name, false, chunk->second.size, QByteArray::number(chunk->second.size, 16), chunk->second.mtime } });
    }
    return HttpResponse::davError(405, QStringLiteral("Sabre\\DAV\\Exception\\MethodNotAllowed"), QStringLiteral("Not allowed on a chunk"));
}

HttpResponse DavHandler::bulk(HttpRequest &request, const QString &user)
{
    const QByteArray contentType = request.headers.value("Content-Type");
    // Accepts the boundary with or without quotes.
    static const QRegularExpression boundaryRe(QStringLiteral("boundary=\"?([^\";]+)\"?"));
    const auto m = boundaryRe.match(QString::fromLatin1(contentType));
    if (!contentType.toLower().startsWith("multipart/related") || !m.hasMatch())
        return badRequest(QStringLiteral("A multipart/related body with a boundary is required"));
    auto device = request.body.openDevice();
    if (!device)
        return HttpResponse::davError(500, QStringLiteral("Sabre\\DAV\\Exception"), QStringLiteral("Cannot read the body"));
    // The device is declared before the reader and so outlives it.
    MultipartReader reader(device.get(), m.captured(1).toLatin1());
    if (!reader.start())
        return badRequest(QStringLiteral("No part in the body"));

    // One entry per path, so a path that occurs twice keeps the last outcome. Parts are stored as
    // they are read: a malformed part later on gives 400 but does not undo the files written
    // before it.
    QJsonObject result;
    for (;;) {
        HttpHeaders partHeaders;
        if (!reader.readHeaders(&partHeaders))
            return badRequest(QStringLiteral("Malformed part headers"));
        bool lengthOk = false;
        // Without a readable length the content is found by searching for the delimiter.
        const qint64 length = partHeaders.value("Content-Length").toLongLong(&lengthOk);
        const QString spool = newSpoolFile();
        QFile out(spool);
        if (!out.open(QIODevice::WriteOnly))
            return HttpResponse::davError(507, QStringLiteral("Sabre\\DAV\\Exception\\InsufficientStorage"), QStringLiteral("Cannot store a part"));
        const qint64 size = reader.readContent(lengthOk ? length : -1, &out);
        out.close();
        // A cut-off part is discarded, and nothing of it reaches the tree.
        if (size < 0) {
            QFile::remove(spool);
            return badRequest(QStringLiteral("Truncated multipart body"));
        }
        const QString filePath = QString::fromUtf8(partHeaders.value("X-File-Path"));
        QJsonObject entry;
        // Asked after the content has been read, because the reader must stand at the next
        // delimiter even when the part is not stored.
        const std::optional<BulkOutcome> chosen = _server->bulkOutcome(filePath);
        if (chosen) {
            QFile::remove(spool);
            if (chosen->kind == BulkOutcome::Kind::Error)
                entry.insert(QStringLiteral("error"), true);
            entry.insert(QStringLiteral("message"), chosen->message);
        } else if (filePath.isEmpty() || !FileTree::splitPath(filePath)) {
            QFile::remove(spool);
            entry.insert(QStringLiteral("error"), true);
            entry.insert(QStringLiteral("message"), QStringLiteral("Missing or invalid X-File-Path"));
        } else {
            // The per-file headers take the place of the request's own.
            HttpRequest part;
            part.method = "PUT";
            // finishWrite() takes checksum, time, conditions and conflict headers from the request
            // it is given, so each part has to look like a PUT of its own.
            part.headers = partHeaders;
            FileContent content;
            content.filePath = spool;
            const FileLocation to = _server->locate(user, filePath);
            // Set anew for each part, since the files of one body can lie in different shares or
            // in none.
            _mount = to.mount;
            const HttpResponse answer = finishWrite(part, to.tree, to.path, std::move(content), size, partHeaders.value("X-File-MD5").trimmed().toLower());
            if (answer.status >= 200 && answer.status < 300) {
                entry.insert(QStringLiteral("error"), false);
                entry.insert(QStringLiteral("message"), QString());
                entry.insert(QStringLiteral("FH-ETag"), QString::fromLatin1(answer.headers.value("FH-ETag")));
                entry.insert(QStringLiteral("ETag"), QString::fromLatin1(answer.headers.value("ETag")));
                entry.insert(QStringLiteral("FH-FileID"), QString::fromLatin1(answer.headers.value("FH-FileID")));
                if (answer.headers.contains("X-FH-MTime"))
                    entry.insert(QStringLiteral("X-FH-MTime"), QStringLiteral("accepted"));
            } else {
                // The entry needs only the message, which is taken from the error body; if there
                // is none, the reason phrase of the status stands in.
                QXmlStreamReader xml(answer.body);
                QString message;
                while (!xml.atEnd()) {
                    xml.readNext();
                    if (xml.isStartElement() && xml.name() == QLatin1String("message"))
                        message = xml.readElementText();
                }
                entry.insert(QStringLiteral("error"), true);
                entry.insert(QStringLiteral("message"), message.isEmpty() ? QString::fromLatin1(answer.reason.isEmpty() ? HttpResponse::standardReason(answer.status) : answer.reason) : message);
            }
        }
        // A test can ask for a file to be left out of the answer, which to the client looks like a
        // file the server said nothing about.
        if (!chosen || chosen->kind != BulkOutcome::Kind::NoEntry)
            result.insert(filePath, entry);
        bool ok = false;
        const bool more = reader.next(&ok);
        // Tested before more, because false there has two meanings.
        if (!ok)
            return badRequest(QStringLiteral("Malformed multipart delimiter"));
        if (!more)
            break;
    }
    return HttpResponse::json(200, QJsonDocument(result));
}

namespace {
    // Tells whether a job's document announces that more is to come. jobStatus() hands out such a
    // document once, and startAsync() does not count it as a failure.
    bool isPending(const QJsonObject &document)
    {
        const QString status = document.value(QStringLiteral("status")).toString();
        return status == QLatin1String("init") || status == QLatin1String("started");
    }
    bool isFinished(const QJsonObject &document) { return document.value(QStringLiteral("status")).toString() == QLatin1String("finished"); }
} // namespace

HttpResponse DavHandler::startAsync(HttpRequest &request, const QString &user)
{
    const QString id = QString::number(_nextJob++);
    Job job;
    job.user = user;
    job.script = _server->asyncScript();
    // A scripted failure stands for an upload the server never stores.
    const bool fails = !job.script.isEmpty() && !isPending(job.script.last()) && !isFinished(job.script.last());
    _jobs.insert(id, job);
    if (fails) {
        HttpResponse r = HttpResponse::empty(202);
        r.headers.set("FH-JobStatus-Location", jobLocation(user, id));
        return r;
    }

    // Keep what the request said; its body moves to a file the replay owns.
    auto replay = std::make_shared<HttpRequest>();
    replay->method = request.method;
    replay->target = request.target;
    replay->rawPath = request.rawPath;
    replay->path = request.path;
    replay->rawQuery = request.rawQuery;
    replay->query = request.query;
    replay->version = request.version;
    replay->headers = request.headers;
    replay->secure = request.secure;
    replay->localPort = request.localPort;
    const QString bodyFile = newSpoolFile();
    if (!request.body.moveTo(bodyFile))
        return HttpResponse::davError(507, QStringLiteral("Sabre\\DAV\\Exception\\InsufficientStorage"), QStringLiteral("Cannot store the body"));
    replay->body.adoptFile(bodyFile);
    replay->body.setSpoolDirectory(_server->spoolDirectory());

    // Passing this as context drops the timer if the handler is destroyed first, so the function
    // does not run on a dead object.
    QTimer::singleShot(_server->asyncCompletionDelay(), this, [this, replay, id, user] {
        // Set only around this direct call, so that handle() carries the write out instead of
        // queueing it again. The replay checks conditions, permissions and quota as they stand
        // now, not as they were when the request came in.
        _replaying = true;
        const HttpResponse answer = handle(*replay, user);
        _replaying = false;
        Job &job = _jobs[id];
        // The result stays in the job until the client asks. If the job has a script, its
        // documents are answered first.
        if (answer.status >= 200 && answer.status < 300) {
            job.status = QStringLiteral("finished");
            job.fileId = QString::fromLatin1(answer.headers.value("FH-FileID"));
            job.etag = answer.headers.value("FH-ETag");
        } else {
            job.status = QStringLiteral("error");
            job.errorCode = answer.status;
            // The message comes from the same error body a direct request would have received.
            QXmlStreamReader xml(answer.body);
            while (!xml.atEnd()) {
                xml.readNext();
                if (xml.isStartElement() && xml.name() == QLatin1String("message"))
                    job.errorMessage = xml.readElementText();
            }
        }
    });

    HttpResponse r = HttpResponse::empty(202);
    r.headers.set("FH-JobStatus-Location", jobLocation(user, id));
    return r;
}

QByteArray DavHandler::jobLocation(const QString &user, const QString &id) const
{
    // The user name is encoded in full, slashes included, so the location has exactly two parts
    // after its root.
    const QByteArray location = QByteArray(Dialect::jobStatusRoot) + QUrl::toPercentEncoding(user) + '/' + id.toLatin1();
    // The relative form is the same text without its first character, the leading slash.
    return _server->asyncLocationRelative() ? location.mid(1) : location;
}

// Creates a job with no upload behind it; a client that polls it gets the given documents.
QByteArray DavHandler::addScriptedJob(const QString &user, const QList<QJsonObject> &documents)
{
    const QString id = QString::number(_nextJob++);
    Job job;
    job.user = user;
    job.script = documents;
    _jobs.insert(id, job);
    return jobLocation(user, id);
}

HttpResponse DavHandler::jobStatus(HttpRequest &request, const QString &user, const QString &path)
{
    if (request.method != "GET")
        return HttpResponse::davError(405, QStringLiteral("Sabre\\DAV\\Exception\\MethodNotAllowed"), QStringLiteral("Only GET"));
    const QStringList parts = path.split(QLatin1Char('/'));
    // Expects "u1/7". A job of another user gives the same 404 as one that does not exist.
    if (parts.size() != 2 || parts.at(0) != user || !_jobs.contains(parts.at(1)))
        return notFound(path);
    Job &job = _jobs[parts.at(1)];
    if (!job.script.isEmpty()) {
        const QJsonObject scripted = job.script.first();
        // With "init", "started", "finished" in the script, three polls return them in turn and
        // further polls repeat "finished". A last document that is still pending is dropped after
        // one answer, and from then on the job's own status is reported.
        if (job.script.size() > 1 || isPending(scripted))
            job.script.removeFirst();
        return HttpResponse::json(200, QJsonDocument(scripted));
    }
    // Without a script, or once it is used up, the status is the one the replay has recorded.
    QJsonObject doc { { QStringLiteral("status"), job.status } };
    if (job.status == QLatin1String("finished")) {
        doc.insert(QStringLiteral("fileId"), job.fileId);
        doc.insert(QStringLiteral("ETag"), QString::fromLatin1(job.etag));
    } else if (job.status == QLatin1String("error")) {
        doc.insert(QStringLiteral("errorCode"), job.errorCode);
        doc.insert(QStringLiteral("errorMessage"), job.errorMessage);
    }
    return HttpResponse::json(200, QJsonDocument(doc));
}

} // namespace TestServer
} // namespace FHC
