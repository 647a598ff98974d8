/*
 * Lets a test inspect and change the running server through JSON requests under "/__control/".
 * handle reads the body once, takes the rest of the path as the command and compares it with the
 * known names in turn. The work is passed on to the server or one of its services, and the result
 * becomes a JSON answer. files and log have methods of their own, and describe supplies the item
 * state that several commands return. The handler mainly translates between JSON and server calls,
 * so the state changes live in the server.
 */
#include "server/controlhandler.h"
#include "server/pushserver.h"

#include "server/testserver.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>

namespace FHC {
namespace TestServer {

namespace {
    HttpResponse ok(const QJsonObject &data = QJsonObject())
    {
        return HttpResponse::json(200, QJsonDocument(data));
    }

    HttpResponse error(int status, const QString &message)
    {
        return HttpResponse::json(status, QJsonDocument(QJsonObject { { QStringLiteral("error"), message } }));
    }

    // A missing key and a value that is not a string both give an empty string: a number is not
    // converted, so {"user": 5} reads as no user.
    QString str(const QJsonObject &o, const char *key)
    {
        return o.value(QLatin1String(key)).toString();
    }

    // The log is readable by anyone who can reach the endpoint: secrets stay out of it.
    QByteArray redacted(const QByteArray &name, const QByteArray &value)
    {
        // Header names are case-insensitive, so they are compared in lower case.
        const QByteArray lower = name.toLower();
        if (lower == "authorization" || lower == "proxy-authorization") {
            // Keeps the scheme so a test can still see how the client logged in: "Basic abc"
            // becomes "Basic [redacted]". A value without a space is dropped whole, since it could
            // be the secret itself.
            const int space = value.indexOf(' ');
            return (space > 0 ? value.left(space) : QByteArray()) + " [redacted]";
        }
        if (lower == "cookie" || lower == "set-cookie" || lower == "e2e-token")
            return "[redacted]";
        return value;
    }
}

ControlHandler::ControlHandler(Server *server)
    : _server(server)
{
}

// Describes one item for the answers. An empty object means that the user or the item does not
// exist, which files turns into a 404.
QJsonObject ControlHandler::describe(const QString &user, const QString &path, bool withContent, bool withChildren)
{
    FileTree *tree = _server->tree(user);
    FileNode *node = tree ? tree->find(path) : nullptr;
    if (!node)
        return QJsonObject();
    // JSON numbers are doubles here and exact only up to 2^53, so the file id goes out as a
    // string. Times and sizes stay far below that and are sent as numbers.
    QJsonObject o {
        { QStringLiteral("path"), tree->pathOf(node) },
        { QStringLiteral("name"), node->name },
        { QStringLiteral("directory"), node->isDirectory },
        { QStringLiteral("fileId"), QString::number(node->fileId) },
        { QStringLiteral("id"), _server->treeContext().idForm(node->fileId) },
        { QStringLiteral("etag"), QString::fromLatin1(node->etag) },
        { QStringLiteral("mtime"), static_cast<double>(node->mtime) },
        { QStringLiteral("size"), static_cast<double>(tree->treeSize(node)) },
        { QStringLiteral("permissions"), node->permissions },
        { QStringLiteral("checksums"), QString::fromLatin1(node->checksums) },
        { QStringLiteral("encrypted"), node->encrypted },
    };
    // Base64 because a JSON string cannot hold arbitrary bytes. The whole file is loaded into
    // memory, so this happens only on request.
    if (withContent && !node->isDirectory)
        o.insert(QStringLiteral("contentBase64"), QString::fromLatin1(tree->readAll(node).toBase64()));
    if (withChildren && node->isDirectory) {
        QJsonArray children;
        // Both flags are false for the children, so a listing goes one level deep and never
        // carries their contents.
        for (const auto &child : node->children)
            children.append(describe(user, tree->pathOf(child.second.get()), false, false));
        o.insert(QStringLiteral("children"), children);
    }
    return o;
}

// GET takes its arguments from the query, the writing branch from the JSON body. handle has
// already read that body, so it is passed in rather than read again.
HttpResponse ControlHandler::files(HttpRequest &request, const QJsonObject &body)
{
    if (request.method == "GET") {
        const QString user = request.query.queryItemValue(QStringLiteral("user"), QUrl::FullyDecoded);
        const QString path = request.query.queryItemValue(QStringLiteral("path"), QUrl::FullyDecoded);
        // Without a path the root is described. Content needs "content=1", while the children of a
        // directory are always listed.
        const QJsonObject o = describe(user, path.isEmpty() ? QStringLiteral("/") : path,
            request.query.queryItemValue(QStringLiteral("content")) == QLatin1String("1"), true);
        return o.isEmpty() ? error(404, QStringLiteral("no such item")) : ok(o);
    }
    const QString user = str(body, "user");
    const QString path = str(body, "path");
    // The directory flag is tested first, so any content sent along with it is ignored.
    if (body.value(QStringLiteral("directory")).toBool())
        return _server->createDirectory(user, path) ? ok(describe(user, path, false, false)) : error(400, QStringLiteral("cannot create the directory"));
    // contentBase64 wins when both forms are given. Plain content is stored as UTF-8, so bytes
    // that are not text need the Base64 form.
    const QByteArray content = body.contains(QStringLiteral("contentBase64"))
        ? QByteArray::fromBase64(str(body, "contentBase64").toLatin1())
        : str(body, "content").toUtf8();
    // -1 tells createFile that the body named no time.
    const qint64 mtime = body.contains(QStringLiteral("mtime")) ? static_cast<qint64>(body.value(QStringLiteral("mtime")).toDouble()) : -1;
    return _server->createFile(user, path, content, mtime) ? ok(describe(user, path, false, false)) : error(400, QStringLiteral("cannot write the file"));
}

// DELETE empties the log; any other method returns it.
HttpResponse ControlHandler::log(HttpRequest &request)
{
    if (request.method == "DELETE") {
        _server->log().clear();
        return ok();
    }
    QJsonArray entries;
    for (const auto &r : _server->log().requests()) {
        // Control calls are left out so that a test sees the traffic of the client, not its own
        // questions.
        if (r.path.startsWith(QLatin1String("/__control/")))
            continue;
        QJsonObject headers;
        // The object holds one value per name, so when a header is repeated with the same spelling
        // the last one remains.
        for (const auto &field : r.headers.fields())
            headers.insert(QString::fromLatin1(field.first), QString::fromUtf8(redacted(field.first, field.second)));
        entries.append(QJsonObject {
            { QStringLiteral("id"), static_cast<double>(r.id) },
            { QStringLiteral("method"), QString::fromLatin1(r.method) },
            { QStringLiteral("path"), r.path },
            { QStringLiteral("query"), r.query.toString(QUrl::FullyEncoded) },
            { QStringLiteral("headers"), headers },
            { QStringLiteral("bodySize"), static_cast<double>(r.bodySize) },
            { QStringLiteral("bodySha1"), QString::fromLatin1(r.bodySha1) },
            { QStringLiteral("status"), r.status },
            { QStringLiteral("user"), r.user },
        });
    }
    return HttpResponse::json(200, QJsonDocument(entries));
}

// Runs one command. The names are compared whole, so "push" and "push/refuse" do not depend on
// their order, but the position of the method check below does matter.
HttpResponse ControlHandler::handle(HttpRequest &request)
{
    // Cuts the prefix by length without checking it, so the caller must route only matching paths
    // here: "/__control/app-passwords" leaves "app-passwords".
    const QString what = request.path.mid(QStringLiteral("/__control/").size());
    // An empty body, broken JSON or a top-level array all become an empty object. Commands then
    // see every key as missing and fall back to their defaults instead of getting a parse error.
    const QJsonObject body = QJsonDocument::fromJson(request.body.readAll(64 * 1024 * 1024)).object();
    const QString user = str(body, "user");
    const QString path = str(body, "path");

    // This command and the next two accept GET, so they must stay above the method check.
    if (what == QLatin1String("files"))
        return files(request, body);
    if (what == QLatin1String("log"))
        return log(request);
    if (what == QLatin1String("in-flight")) {
        // The control request asking counts as one in flight.
        if (request.method == "DELETE")
            _server->resetPeakRequestsInFlight();
        return ok(QJsonObject { { QStringLiteral("current"), _server->requestsInFlight() },
            { QStringLiteral("peak"), _server->peakRequestsInFlight() } });
    }
    // Everything below may change state, so GET ends here. Commands that give DELETE no meaning of
    // its own treat it like POST.
    if (request.method != "POST" && request.method != "DELETE")
        return error(405, QStringLiteral("use POST"));

    if (what == QLatin1String("users")) {
        _server->addUser(user, str(body, "password"), str(body, "displayName"));
        return ok();
    }
    if (what == QLatin1String("app-passwords")) {
        const QString secret = _server->createAppPassword(user);
        // An empty secret is the sign of failure. The answer hands the password to the test, which
        // needs it to log in.
        return secret.isEmpty() ? error(404, QStringLiteral("no such user")) : ok(QJsonObject { { QStringLiteral("appPassword"), secret } });
    }
    if (what == QLatin1String("move"))
        return _server->moveItem(user, str(body, "from"), str(body, "to")) ? ok() : error(400, QStringLiteral("cannot move"));
    if (what == QLatin1String("delete"))
        return _server->removeItem(user, path) ? ok() : error(404, QStringLiteral("cannot delete"));
    if (what == QLatin1String("permissions"))
        return _server->setPermissions(user, path, str(body, "permissions")) ? ok() : error(404, QStringLiteral("no such item"));
    if (what == QLatin1String("lock"))
        return _server->setLocked(user, path, body.value(QStringLiteral("locked")).toBool(true)) ? ok() : error(404, QStringLiteral("no such item"));
    if (what == QLatin1String("checksums"))
        return _server->setChecksums(user, path, str(body, "checksums").toLatin1()) ? ok() : error(404, QStringLiteral("no such file"));
    // Copies only the keys that are present. A key with an empty string is therefore different
    // from a missing key, which leaves its field as constructed.
    if (what == QLatin1String("metadata")) {
        Server::Metadata metadata;
        if (body.contains(QStringLiteral("permissions")))
            metadata.permissions = str(body, "permissions");
        if (body.contains(QStringLiteral("fileId"))) {
            bool valid = false;
            // The id must arrive as a string, because a JSON number would lose digits above 2^53.
            // A real number reads as an empty string through str, fails the conversion and gets
            // the 400.
            metadata.fileId = str(body, "fileId").toULongLong(&valid);
            if (!valid)
                return error(400, QStringLiteral("fileId is a number in a string"));
        }
        if (body.contains(QStringLiteral("checksums")))
            metadata.checksums = str(body, "checksums").toLatin1();
        if (body.contains(QStringLiteral("mtime")))
            metadata.mtime = static_cast<qint64>(body.value(QStringLiteral("mtime")).toDouble());
        return _server->setMetadata(user, path, metadata) ? ok(describe(user, path, false, false)) : error(404, QStringLiteral("no such item"));
    }
    if (what == QLatin1String("etag"))
        return _server->setEtag(user, path, str(body, "etag").toLatin1()) ? ok(describe(user, path, false, false)) : error(400, QStringLiteral("no such item or an empty ETag"));
    if (what == QLatin1String("seed")) {
        // -1 marks a missing or non-numeric value. For the two counts it fails the range check,
        // which makes them required.
        const auto number = [&](const char *key) { return static_cast<qint64>(body.value(QLatin1String(key)).toDouble(-1)); };
        const qint64 folders = number("folders");
        const qint64 files = number("filesPerFolder");
        // The check must precede the casts to int below. It runs on the 64-bit values, so an
        // oversized count is refused rather than cut down.
        if (folders < 0 || files < 0 || folders > 100000 || files > 100000 || number("fileSize") > 64 * 1024 * 1024)
            return error(400, QStringLiteral("folders and filesPerFolder: 0 to 100000; fileSize up to 64 MiB"));
        const qint64 mtime = body.contains(QStringLiteral("mtime")) ? number("mtime") : QDateTime::currentSecsSinceEpoch();
        // A missing fileSize arrives as -1 and is raised to 0, giving empty files.
        return _server->seedTree(user, path, static_cast<int>(folders), static_cast<int>(files), qMax<qint64>(0, number("fileSize")), mtime)
            ? ok()
            : error(400, QStringLiteral("cannot seed the tree"));
    }
    if (what == QLatin1String("e2ee-folder")) {
        // A folder's end-to-end metadata and lock, read or changed as another client would.
        FileNode *node = _server->find(user, path);
        // Metadata and locks are kept by file id, so the path has to lead to an existing directory
        // first.
        if (!node || !node->isDirectory)
            return error(404, QStringLiteral("no such directory"));
        E2eeService &e2ee = _server->e2ee();
        // Metadata is handed over before the lock is tried, so a 423 answer does not undo it. With
        // neither key in the body the command only reads the state.
        if (body.contains(QStringLiteral("metadata")))
            e2ee.setMetadata(node->fileId, str(body, "metadata").toUtf8());
        // Stays empty unless this request takes the lock; only then does the answer contain a
        // token.
        QByteArray token;
        if (body.contains(QStringLiteral("locked"))) {
            if (!body.value(QStringLiteral("locked")).toBool())
                e2ee.unlock(node->fileId);
            else if ((token = e2ee.lock(node->fileId)).isEmpty())
                return error(423, QStringLiteral("already locked"));
        }
        // Read back after the changes, so the answer shows the state that now holds.
        QJsonObject state { { QStringLiteral("fileId"), QString::number(node->fileId) },
            { QStringLiteral("locked"), e2ee.isLocked(node->fileId) } };
        if (e2ee.hasMetadata(node->fileId))
            state.insert(QStringLiteral("metadata"), QString::fromUtf8(e2ee.metadata(node->fileId)));
        if (!token.isEmpty())
            state.insert(QStringLiteral("token"), QString::fromLatin1(token));
        return ok(state);
    }
    if (what == QLatin1String("e2ee-keys")) {
        // A user's certificate and encrypted private key as the server holds them ("" removes).
        E2eeService &e2ee = _server->e2ee();
        // Presence decides, not content: a missing key leaves the stored value alone, while an
        // empty string is passed on. A body with just the user reads the keys.
        if (body.contains(QStringLiteral("certificate")))
            e2ee.setCertificate(user, str(body, "certificate").toLatin1());
        if (body.contains(QStringLiteral("privateKey")))
            e2ee.setPrivateKey(user, str(body, "privateKey").toLatin1());
        return ok(QJsonObject { { QStringLiteral("certificate"), QString::fromLatin1(e2ee.certificate(user)) },
            { QStringLiteral("privateKey"), QString::fromLatin1(e2ee.privateKey(user)) },
            { QStringLiteral("serverKey"), QString::fromLatin1(e2ee.serverPublicKey()) } });
    }
    if (what == QLatin1String("encrypted"))
        return _server->setEncrypted(user, path, body.value(QStringLiteral("encrypted")).toBool(true)) ? ok() : error(404, QStringLiteral("no such directory"));
    if (what == QLatin1String("fingerprint")) {
        _server->setDataFingerprint(user, str(body, "fingerprint"));
        return ok();
    }
    if (what == QLatin1String("share-types")) {
        QList<int> types;
        // A missing array gives an empty list, which is passed on as it is. Entries that are not
        // numbers become 0.
        for (const auto &v : body.value(QStringLiteral("shareTypes")).toArray())
            types.append(v.toInt());
        return _server->setShareTypes(user, path, types) ? ok() : error(404, QStringLiteral("no such item"));
    }
    if (what == QLatin1String("shared-with-me")) {
        _server->shares().addReceived({ user, str(body, "fileTarget"), body.value(QStringLiteral("permissions")).toInt(31) });
        return ok();
    }
    if (what == QLatin1String("faults")) {
        if (request.method == "DELETE") {
            // One fault by the id its creation returned, or all of them.
            if (body.contains(QStringLiteral("id")))
                _server->removeFault(body.value(QStringLiteral("id")).toInt());
            else
                _server->clearFaults();
            return ok();
        }
        QString message;
        // fromJson either gives a fault or fills the message, which goes back to the test as the
        // reason for the 400.
        const auto fault = Fault::fromJson(body, &message);
        if (!fault)
            return error(400, message);
        return ok(QJsonObject { { QStringLiteral("id"), _server->addFault(*fault) } });
    }
    if (what == QLatin1String("listing-quirks")) {
        if (request.method == "DELETE") {
            _server->listingQuirks().clear();
            return ok();
        }
        QString message;
        return _server->listingQuirks().apply(body, &message) ? ok() : error(400, message);
    }
    if (what == QLatin1String("capabilities")) {
        // The whole body is the patch, so its keys are those of the capabilities document itself.
        // The answer is the full document after the merge; status below works the same way.
        _server->mergeCapabilities(body);
        return ok(_server->capabilities());
    }
    if (what == QLatin1String("status")) {
        _server->mergeStatus(body);
        return ok(_server->statusDocument());
    }
    if (what == QLatin1String("wipe")) {
        return _server->orderWipe(user, str(body, "appPassword")) ? ok() : error(404, QStringLiteral("no such app password"));
    }
    if (what == QLatin1String("maintenance")) {
        _server->setMaintenance(body.value(QStringLiteral("on")).toBool(true));
        return ok();
    }
    if (what == QLatin1String("async")) {
        // Without "delayMs" the delay is 0.
        _server->setAsyncUploads(body.value(QStringLiteral("on")).toBool(true), body.value(QStringLiteral("delayMs")).toInt());
        return ok();
    }
    if (what == QLatin1String("login-flow/grant")) {
        // Falls back to the latest flow, so a test need not dig the token out of the login
        // address. An empty token sent on purpose is not replaced.
        const QString token = body.contains(QStringLiteral("token")) ? str(body, "token") : _server->lastLoginFlowToken();
        return _server->grantLoginFlow(token, user) ? ok() : error(404, QStringLiteral("no such login flow"));
    }
    if (what == QLatin1String("oauth/expire")) {
        _server->authenticator().expireAccessTokens(user);
        return ok();
    }
    if (what == QLatin1String("push/refuse")) {
        // The server may run without a push server, so the pointer is checked before use.
        if (!_server->push())
            return error(404, QStringLiteral("no push server"));
        _server->push()->refuseUser(user, body.value(QStringLiteral("on")).toBool(true));
        return ok();
    }
    if (what == QLatin1String("push")) {
        const QString kind = str(body, "kind");
        if (kind == QLatin1String("activity"))
            _server->notifyActivity(user);
        else if (kind == QLatin1String("notification"))
            _server->notifyNotification(user);
        else
            _server->notifyFileChange(user);
        return ok();
    }
    if (what == QLatin1String("activities")) {
        // control reports no result here, so the answer is 200 whatever the body held; search
        // below does the same.
        _server->activities().control(user, body);
        return ok();
    }
    if (what == QLatin1String("search")) {
        _server->search().control(user, body);
        return ok();
    }
    if (what == QLatin1String("notifications")) {
        const QString message = _server->notifications().control(user, body);
        // An empty message means success. The ETag is fetched after the change, so a test can
        // compare it with what the client sees.
        return message.isEmpty() ? ok(QJsonObject { { QStringLiteral("etag"), QString::fromLatin1(_server->notifications().etag(user)) } }) : error(400, message);
    }
    // Reached when no name matched exactly, so a trailing slash ends here too. The answer repeats
    // the name to make a typing error in a test easy to spot.
    return error(404, QStringLiteral("unknown control ") + what);
}

} // namespace TestServer
} // namespace FHC
