/*
 * Turns share requests for one account into OCS jobs, and their JSON answers into share objects. A
 * request creates its own job, connects the finished and error signals and then starts it, so
 * results arrive later as signals of the manager. Listings and newly created shares pass through
 * replyData to a parse method, which builds new objects from the entry's fields. Creating a user
 * share needs two jobs in a row, because the first answer limits the permissions sent with the
 * second. After a creation the share is emitted first, then the folders for its path are updated.
 */
#include "sharing/sharemanager.h"

#include "common/urlpathsegment.h"
#include "common/utility.h"
#include "sharing/ocssharejob.h"
#include "sharing/updatefoldersforpath.h"

#include <QJsonArray>
#include <QLoggingCategory>

// The QtInfoMsg threshold leaves debug output off unless logging rules enable it, so the counts
// logged by slotSharesFetched do not normally appear.
Q_LOGGING_CATEGORY(lcSharing, "tidewell.gui.sharing", QtInfoMsg)

namespace FHC {

namespace {
    /// Any JSON value as text: a number 42 gives "42".
    QString text(const QJsonValue &value)
    {
        // The 'f' format with no decimals keeps long ids whole: the default format would write
        // 1234567 as "1.23457e+06". A missing or null value gives an empty string.
        return value.isDouble() ? QString::number(value.toDouble(), 'f', 0) : value.toVariant().toString();
    }

    // A missing level does not fail here: toObject gives an empty object and the final lookup an
    // undefined value, which callers then read as an empty array or object.
    QJsonValue replyData(const QJsonDocument &reply)
    {
        return reply.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data"));
    }

    QString note(const QJsonObject &data)
    {
        // A null or absent note becomes an empty string.
        const QJsonValue value = data.value(QStringLiteral("note"));
        return value.isString() ? value.toString() : QString();
    }

    // Reads the recipient from the share's own fields. The type number is cast directly, so
    // Sharee::Type has to use the same numbers as the server's share_type.
    QSharedPointer<Sharee> sharee(const QJsonObject &data)
    {
        return QSharedPointer<Sharee>::create(data.value(QStringLiteral("share_with")).toString(),
            data.value(QStringLiteral("share_with_displayname")).toString(),
            Sharee::Type(data.value(QStringLiteral("share_type")).toInt()));
    }

    bool isHttpUrl(const QUrl &url)
    {
        // QUrl lowercases the scheme while parsing, so "HTTPS" passes these comparisons too. The
        // host test rejects addresses that have a scheme but name no server.
        return url.isValid() && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https")) && !url.host().isEmpty();
    }
}

ShareManager::ShareManager(AccountPtr account, QObject *parent)
    : QObject(parent)
    , _account(std::move(account))
{
}

// Ends in sharesFetched, or in serverError when the job reports an OCS error. The signals are
// connected before the job is started.
void ShareManager::fetchShares(const QString &path)
{
    auto job = new OcsShareJob(_account);
    connect(job, &OcsShareJob::shareJobFinished, this, &ShareManager::slotSharesFetched);
    connect(job, &OcsJob::ocsError, this, &ShareManager::slotOcsError);
    job->getShares(path);
}

void ShareManager::createLinkShare(const QString &path, const QString &name, const QString &password)
{
    auto job = new OcsShareJob(_account);
    connect(job, &OcsShareJob::shareJobFinished, this, &ShareManager::slotLinkShareCreated);
    connect(job, &OcsJob::ocsError, this, &ShareManager::slotOcsError);
    job->createLinkShare(path, name, password);
}

// First asks what was shared with this account, since a received item may only be passed on with
// the rights it came with. The actual creation follows in createShareWithin.
void ShareManager::createShare(const QString &path, Share::ShareType shareType, const QString &shareWith,
    SharePermissions permissions, const QString &password)
{
    auto job = new OcsShareJob(_account);
    connect(job, &OcsJob::ocsError, this, &ShareManager::slotOcsError);
    // The lambda runs after this function has returned, so it captures copies of the arguments.
    // With the manager as context object, it is not called once the manager is gone.
    connect(job, &OcsShareJob::shareJobFinished, this, [=](const QJsonDocument &reply) {
        createShareWithin(reply, path, shareType, shareWith, permissions, password);
    });
    job->getSharedWithMe();
}

// Second half of createShare: narrows the requested permissions to those received for the same
// path. A request for 31 on an item received with 17 is sent as 31 & 17 = 17.
void ShareManager::createShareWithin(const QJsonDocument &sharedWithMe, const QString &path, Share::ShareType shareType,
    const QString &shareWith, SharePermissions permissions, const QString &password)
{
    SharePermissions existing = SharePermissionDefault;
    const QJsonValue target(path);
    const QJsonArray received = replyData(sharedWithMe).toArray();
    for (const QJsonValue &element : received) {
        const QJsonObject object = element.toObject();
        // The target must equal the path exactly. If several entries match, the last one decides.
        if (object.value(QStringLiteral("file_target")) == target)
            existing = SharePermissions(object.value(QStringLiteral("permissions")).toInt());
    }

    SharePermissions valid = permissions;
    // A default request takes over the received permissions. If nothing was received for the path
    // either, the default goes to the job unchanged.
    if (valid == SharePermissionDefault)
        valid = existing;
    if (existing != SharePermissionDefault)
        valid &= existing;

    auto job = new OcsShareJob(_account);
    connect(job, &OcsShareJob::shareJobFinished, this, &ShareManager::slotShareCreated);
    connect(job, &OcsJob::ocsError, this, &ShareManager::slotOcsError);
    job->createShare(path, shareType, shareWith, valid, password);
}

// Builds one share per entry, in the server's order. An answer without a data array still emits
// sharesFetched, with an empty list.
void ShareManager::slotSharesFetched(const QJsonDocument &reply)
{
    const QJsonArray data = replyData(reply).toArray();
    qCDebug(lcSharing) << _account->serverVersion() << "Fetched" << data.count() << "shares";

    QList<QSharedPointer<Share>> shares;
    for (const QJsonValue &element : data) {
        const QJsonObject object = element.toObject();
        // Without a type number nothing says who the recipient is: a plain share.
        const QJsonValue typeValue = object.value(QStringLiteral("share_type"));
        // toInt gives 0 for a missing value, which looks like a genuine type 0, so isDouble is
        // tested before the type is used.
        const auto type = Share::ShareType(typeValue.toInt());
        if (!typeValue.isDouble())
            shares.append(parseShare(object));
        else if (Share::isShareTypeUserGroupEmailRoomOrRemote(type))
            shares.append(parseUserGroupShare(object));
        else if (type == Share::TypeLink)
            shares.append(parseLinkShare(object));
        else
            shares.append(parseShare(object));
    }
    qCDebug(lcSharing) << "Sending" << shares.count() << "shares";
    emit sharesFetched(shares);
}

void ShareManager::slotLinkShareCreated(const QJsonDocument &reply)
{
    QString message;
    // Code 403 is taken as a demand for a password and must be handled before parsing, because
    // parseLinkShare would build a share even from empty data.
    if (OcsJob::getJsonReturnCode(reply, message) == 403) {
        emit linkShareRequiresPassword(message);
        return;
    }
    const auto share = parseLinkShare(replyData(reply).toObject());
    emit linkShareCreated(share);
    updateFoldersForPath(_account, share->path());
}

// Hands out a plain Share whatever its type. Expiry and note are only read when the path's shares
// are fetched again.
void ShareManager::slotShareCreated(const QJsonDocument &reply)
{
    const auto share = parseShare(replyData(reply).toObject());
    emit shareCreated(share);
    updateFoldersForPath(_account, share->path());
}

void ShareManager::slotOcsError(int statusCode, const QString &message)
{
    emit serverError(statusCode, message);
}

QSharedPointer<Share> ShareManager::parseShare(const QJsonObject &data) const
{
    return QSharedPointer<Share>::create(_account, text(data.value(QStringLiteral("id"))), text(data.value(QStringLiteral("uid_owner"))),
        text(data.value(QStringLiteral("displayname_owner"))), data.value(QStringLiteral("path")).toString(),
        Share::ShareType(data.value(QStringLiteral("share_type")).toInt()), !data.value(QStringLiteral("password")).toString().isEmpty(),
        SharePermissions(data.value(QStringLiteral("permissions")).toInt()), sharee(data));
}

// Reads the same fields as parseShare, plus the expiry and the note, which ShareUserLine rows
// receive through UserGroupShare.
QSharedPointer<UserGroupShare> ShareManager::parseUserGroupShare(const QJsonObject &data) const
{
    return QSharedPointer<UserGroupShare>::create(_account, text(data.value(QStringLiteral("id"))),
        text(data.value(QStringLiteral("uid_owner"))), text(data.value(QStringLiteral("displayname_owner"))),
        data.value(QStringLiteral("path")).toString(), Share::ShareType(data.value(QStringLiteral("share_type")).toInt()),
        !data.value(QStringLiteral("password")).toString().isEmpty(), SharePermissions(data.value(QStringLiteral("permissions")).toInt()),
        sharee(data), Share::expireDateFromJson(data.value(QStringLiteral("expiration"))), note(data));
}

QSharedPointer<LinkShare> ShareManager::parseLinkShare(const QJsonObject &data) const
{
    // A link's "share_with" holds its password's hash when it has one.
    return QSharedPointer<LinkShare>::create(_account, text(data.value(QStringLiteral("id"))),
        data.value(QStringLiteral("uid_owner")).toString(), data.value(QStringLiteral("displayname_owner")).toString(),
        data.value(QStringLiteral("path")).toString(), data.value(QStringLiteral("name")).toString(),
        data.value(QStringLiteral("token")).toString(), SharePermissions(data.value(QStringLiteral("permissions")).toInt()),
        data.value(QStringLiteral("share_with")).isString(), linkUrl(data), Share::expireDateFromJson(data.value(QStringLiteral("expiration"))),
        note(data), data.value(QStringLiteral("label")).toString());
}

// Prefers the address given by the server and otherwise builds one from the token. Returns an
// empty URL when the token yields nothing to build from.
QUrl ShareManager::linkUrl(const QJsonObject &data) const
{
    const QJsonValue given = data.value(QStringLiteral("url"));
    if (given.isString()) {
        const QUrl url(given.toString(), QUrl::StrictMode);
        if (isHttpUrl(url))
            return url;
    }

    // The token is the server's text: it may only ever fill its own segment or query value.
    const QString token = data.value(QStringLiteral("token")).toString();
    QUrl url;
    // Servers before 8.0.0 get the token as the query value t of public.php, later ones as the
    // last path segment after index.php/s.
    if (_account->serverVersionInt() < Account::makeServerVersion(8, 0, 0)) {
        if (token.isEmpty())
            return QUrl();
        url = Utility::concatUrlPath(_account->url(), QStringLiteral("public.php"));
        url.setQuery(QStringLiteral("service=files&t=") + QString::fromLatin1(OcsJob::percentEncoded(token)), QUrl::StrictMode);
    } else {
        const QByteArray segment = encodedUrlPathSegment(token);
        if (segment.isEmpty())
            return QUrl();
        url = Utility::concatUrlPath(_account->url(), QStringLiteral("index.php/s"));
        // The existing path is read in encoded form, so escapes in it survive being set again. A
        // token abc adds "/abc" to the path.
        url.setPath(url.path(QUrl::FullyEncoded) + QLatin1Char('/') + QString::fromLatin1(segment), QUrl::StrictMode);
    }
    // Parsing the encoded text again in strict mode turns a malformed result into an invalid URL.
    return QUrl(url.toString(QUrl::FullyEncoded), QUrl::StrictMode);
}

} // namespace FHC
