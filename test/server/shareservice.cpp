/*
 * Keeps the shares in one list, oldest first, which the endpoint handlers read and change. When a
 * share is added, moved or removed here, the recipient of a user share is told through a callback
 * and the list is stored; adding and moving also report the share types of the paths concerned.
 * Until registerEndpoints() sets its callbacks, shares can be seeded, but no path is checked and
 * no types are reported.
 */
#include "server/shareservice.h"

#include "server/ocsrouter.h"

#include <QCryptographicHash>
#include <QJsonArray>

namespace FHC {
namespace TestServer {

namespace {
    // Paths are compared as plain text, so they need one form. Only the leading slash is added; a
    // trailing one stays.
    QString normalPath(QString path)
    {
        if (!path.startsWith(QLatin1Char('/')))
            path.prepend(QLatin1Char('/'));
        return path;
    }

    QJsonValue textOrNull(const QString &text)
    {
        return text.isEmpty() ? QJsonValue() : QJsonValue(text);
    }
}

void ShareService::registerEndpoints(OcsRouter &router, PathExists pathExists, BaseUrl baseUrl, SetShareTypes setShareTypes)
{
    // The handlers for creating and listing call _pathExists without testing it, so it must hold a
    // function; setShareTypes may be empty.
    _pathExists = std::move(pathExists);
    _baseUrl = std::move(baseUrl);
    _setShareTypes = std::move(setShareTypes);
    registerList(router);
    registerCreate(router);
    registerUpdate(router);
    registerDelete(router);
    registerSharees(router);
}

ShareService::Share ShareService::addShare(Share share)
{
    // The id comes first because a link's token is built from it: id 7 gives "tok7".
    if (share.id.isEmpty())
        share.id = QString::number(_nextId++);
    share.path = normalPath(share.path);
    if (share.shareType == 3 && share.token.isEmpty())
        share.token = QStringLiteral("tok%1").arg(share.id);
    // Settled before the append, since the list holds a copy that later changes to this one would
    // not reach.
    if (share.shareType == 0 && share.target.isEmpty() && !share.shareWith.isEmpty())
        share.target = freeTarget(share.shareWith, share.path);
    _shares.append(share);
    // Counts the types from the list, so the share must already be in it.
    updateShareTypes(share.user, share.path);
    tellRecipient(share);
    store();
    return share;
}

QList<ShareService::Share> ShareService::sharedWith(const QString &user) const
{
    QList<Share> out;
    for (const Share &share : _shares) {
        if (share.shareType == 0 && share.shareWith == user && share.user != user)
            out.append(share);
    }
    return out;
}

void ShareService::itemMoved(const QString &user, const QString &from, const QString &to)
{
    const QString source = normalPath(from);
    for (Share &share : _shares) {
        // The added slash limits the match to items below: moving "/a" takes "/a/x" along but
        // leaves "/ab" alone.
        if (share.user != user || (share.path != source && !share.path.startsWith(source + QLatin1Char('/'))))
            continue;
        const QString old = share.path;
        // Keeps what follows the moved part: from "/a" to "/b", "/a/x" becomes "/b/x". The
        // recipient's target stays as it was.
        share.path = normalPath(to) + share.path.mid(source.size());
        // Both paths are counted after the change, so the old one loses this share's type unless
        // another share there has it.
        updateShareTypes(user, old);
        updateShareTypes(user, share.path);
        tellRecipient(share);
    }
    store();
}

void ShareService::itemRemoved(const QString &user, const QString &path)
{
    const QString gone = normalPath(path);
    // Runs backwards, as takeAt() moves later shares down and a forward loop would skip one after
    // each removal.
    for (int i = _shares.size() - 1; i >= 0; --i) {
        const Share &share = _shares.at(i);
        // takeAt() runs before the call, so the recipient is told when the share has already left
        // the list.
        if (share.user == user && (share.path == gone || share.path.startsWith(gone + QLatin1Char('/'))))
            tellRecipient(_shares.takeAt(i));
    }
    store();
}

QString ShareService::freeTarget(const QString &recipient, const QString &path) const
{
    const QStringList names = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    const QString name = names.isEmpty() ? QString() : names.last();
    // A leading dot starts no suffix, so ".profile" becomes ".profile (2)", while "a.tar.gz"
    // becomes "a.tar (2).gz".
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot > 0 ? name.left(dot) : name;
    const QString suffix = dot > 0 ? name.mid(dot) : QString();
    // Looks at the targets of other shares too, so that two seeded shares do not collide while
    // _pathExists is not set.
    auto taken = [this, &recipient](const QString &target) {
        if (_pathExists && _pathExists(recipient, target))
            return true;
        for (const Share &share : _shares) {
            if (share.shareType == 0 && share.shareWith == recipient && share.target == target)
                return true;
        }
        return false;
    };
    // Only the last name of the path counts: "/docs/a.txt" is tried as "/a.txt" first.
    QString target = QLatin1Char('/') + name;
    for (int n = 2; taken(target); ++n)
        target = QStringLiteral("/%1 (%2)%3").arg(stem).arg(n).arg(suffix);
    return target;
}

void ShareService::tellRecipient(const Share &share) const
{
    if (share.shareType == 0 && !share.shareWith.isEmpty() && _recipientChanged)
        _recipientChanged(share.shareWith);
}

QList<ShareService::Share> ShareService::shares(const QString &user) const
{
    QList<Share> out;
    for (const Share &share : _shares) {
        if (share.user == user)
            out.append(share);
    }
    return out;
}

// Uses no salt, so the same password gives the same text each time.
QString ShareService::passwordHash(const QString &password)
{
    return QStringLiteral("$2y$10$") + QString::fromLatin1(QCryptographicHash::hash(password.toUtf8(), QCryptographicHash::Sha256).toHex());
}

QJsonObject ShareService::toJson(const Share &share) const
{
    bool isNumber = false;
    const qint64 number = share.id.toLongLong(&isNumber);
    // A password known in clear text wins over a stored hash.
    const QString hash = share.password.isEmpty() ? share.storedPasswordHash : passwordHash(share.password);
    QJsonObject object {
        { QStringLiteral("id"), _idsAsNumbers && isNumber ? QJsonValue(double(number)) : QJsonValue(share.id) },
        { QStringLiteral("share_type"), share.shareType },
        { QStringLiteral("uid_owner"), share.owner },
        { QStringLiteral("displayname_owner"), share.owner },
        { QStringLiteral("permissions"), share.permissions },
        { QStringLiteral("path"), share.path },
        { QStringLiteral("file_target"), share.target.isEmpty() ? share.path : share.target },
        { QStringLiteral("expiration"), share.expiration.isValid() ? QJsonValue(share.expiration.toString(QStringLiteral("yyyy-MM-dd 00:00:00"))) : QJsonValue() },
        { QStringLiteral("note"), share.note },
        { QStringLiteral("label"), share.label },
        { QStringLiteral("password"), textOrNull(hash) },
    };
    if (share.shareType == 3) {
        // A link's "share_with" carries its password's hash, and is null without one.
        object.insert(QStringLiteral("share_with"), textOrNull(hash));
        object.insert(QStringLiteral("share_with_displayname"), textOrNull(hash));
        object.insert(QStringLiteral("name"), share.name);
        object.insert(QStringLiteral("token"), share.token);
        QUrl url = _baseUrl ? _baseUrl() : QUrl();
        url.setPath(QStringLiteral("/index.php/s/") + share.token);
        // Absent takes neither branch, which leaves the key out, whereas Null writes it with a
        // null value.
        if (_urlField == UrlField::Present)
            object.insert(QStringLiteral("url"), url.toString());
        else if (_urlField == UrlField::Null)
            object.insert(QStringLiteral("url"), QJsonValue());
    } else {
        object.insert(QStringLiteral("share_with"), share.shareWith);
        object.insert(QStringLiteral("share_with_displayname"), share.shareWith);
    }
    return object;
}

int ShareService::addressedShare(const OcsRequest &request) const
{
    // The raw path, so that an id holding an encoded "/" is still one segment.
    const QByteArray rawPath = request.http.rawPath;
    const QByteArray marker = "/shares/";
    const int at = rawPath.lastIndexOf(marker);
    if (at < 0)
        return -1;
    QByteArray segment = rawPath.mid(at + marker.size());
    if (segment.endsWith('/'))
        segment.chop(1);
    // Checked before decoding: "/shares/a%2Fb" names the id "a/b", while "/shares/a/b" names none.
    if (segment.isEmpty() || segment.contains('/'))
        return -1;
    const QString id = QString::fromUtf8(QByteArray::fromPercentEncoding(segment));
    for (int i = 0; i < _shares.size(); ++i) {
        // Another user's share counts as unknown, so its id gives -1 as well.
        if (_shares.at(i).user == request.user && _shares.at(i).id == id)
            return i;
    }
    return -1;
}

int ShareService::grantable(const QString &user, const QString &path) const
{
    // The first match wins, so a received item goes before a share. It must match the path
    // exactly, while a share also covers what lies below its target.
    for (const Received &received : _received) {
        if (received.user == user && normalPath(received.fileTarget) == path)
            return received.permissions;
    }
    // An item seen through a share, or one below it, gives no more than the share.
    for (const Share &share : sharedWith(user)) {
        if (path == share.target || path.startsWith(share.target + QLatin1Char('/')))
            return share.permissions;
    }
    return 31;
}

void ShareService::updateShareTypes(const QString &user, const QString &path)
{
    if (!_setShareTypes)
        return;
    QList<int> types;
    for (const Share &share : qAsConst(_shares)) {
        // Each type is listed once, however many links a path has. With no shares left, the
        // callback gets an empty list.
        if (share.user == user && share.path == path && !types.contains(share.shareType))
            types.append(share.shareType);
    }
    _setShareTypes(user, path, types);
}

} // namespace TestServer
} // namespace FHC
