/*
 * Searches the seeded recipients by label and "shareWith", ignoring case, and sorts them by kind
 * into two sets: exact matches and the rest. Recipients marked global are passed over unless the
 * request asks for lookup, and a set search delay is put on the reply.
 */
#include "server/shareservice.h"

#include "server/ocsrouter.h"

#include <QJsonArray>

namespace FHC {
namespace TestServer {

namespace {
    const char *const kinds[] = { "users", "groups", "emails", "remotes", "circles", "rooms" };

    // No one is offered to share with themselves.
    bool isSearcher(const ShareService::Recipient &recipient, const QString &user)
    {
        return recipient.kind == QLatin1String("users") && recipient.shareWith == user;
    }
}

// GET sharees: the seeded recipients that match the search, but the searcher, exact matches apart.
void ShareService::registerSharees(OcsRouter &router)
{
    router.add("GET", QStringLiteral("apps/files_sharing/api/v1/sharees"), [this](OcsRequest &request) {
        const QString search = request.form.queryItemValue(QStringLiteral("search"), QUrl::FullyDecoded);
        const bool lookup = request.form.queryItemValue(QStringLiteral("lookup")) == QLatin1String("true");
        // A missing or unreadable number reads as 0 and is raised to 1.
        const int perPage = qMax(1, request.form.queryItemValue(QStringLiteral("perPage")).toInt());

        QJsonObject data;
        QJsonObject exact;
        // Every kind gets an array in both sets, so a kind without matches is empty rather than
        // absent.
        for (const char *kind : kinds) {
            data.insert(QLatin1String(kind), QJsonArray());
            exact.insert(QLatin1String(kind), QJsonArray());
        }
        int listed = 0;
        for (const Recipient &recipient : qAsConst(_recipients)) {
            if ((recipient.global && !lookup) || isSearcher(recipient, request.user))
                continue;
            const bool isExact = recipient.label.compare(search, Qt::CaseInsensitive) == 0 || recipient.shareWith.compare(search, Qt::CaseInsensitive) == 0;
            const bool matches = recipient.label.contains(search, Qt::CaseInsensitive) || recipient.shareWith.contains(search, Qt::CaseInsensitive);
            // The limit holds for inexact matches only. With "perPage" 1 and search "al", "Alice"
            // is listed, "Al" still goes to the exact ones, and a following "Alan" is dropped.
            if (!matches || (!isExact && listed >= perPage))
                continue;
            QJsonObject &group = isExact ? exact : data;
            // toArray() returns a copy, so the grown array has to be inserted again.
            QJsonArray entries = group.value(recipient.kind).toArray();
            entries.append(recipientJson(recipient));
            group.insert(recipient.kind, entries);
            listed += isExact ? 0 : 1;
        }
        data.insert(QStringLiteral("exact"), exact);
        data.insert(QStringLiteral("lookup"), QJsonArray());
        OcsReply reply = OcsReply::ok(data);
        // A text without a set delay gives 0.
        reply.delayMs = _searchDelays.value(search);
        return reply;
    });
}

QJsonObject ShareService::recipientJson(const Recipient &recipient) const
{
    QJsonObject value {
        { QStringLiteral("shareType"), recipient.shareType },
        { QStringLiteral("shareWith"), recipient.shareWith },
    };
    // The key is left out when there is no additional info.
    if (!recipient.additionalInfo.isEmpty())
        value.insert(QStringLiteral("shareWithAdditionalInfo"), recipient.additionalInfo);
    return QJsonObject { { QStringLiteral("label"), recipient.label }, { QStringLiteral("value"), value } };
}

} // namespace TestServer
} // namespace FHC
