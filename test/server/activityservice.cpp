/*
 * Serves lists of activities from memory, kept by user, over two GET endpoints. Tests fill the
 * lists through the setters or through control(), and the handlers read them anew on each request,
 * so a change shows in the next answer. A failure status set for a user is checked first and
 * replaces the normal answer of both endpoints. The handlers capture the service itself, so it
 * must outlive the router's use of them.
 */
#include "server/activityservice.h"

#include "server/ocsrouter.h"

#include <QJsonObject>

namespace FHC {
namespace TestServer {

namespace {
    qint64 idOf(const QJsonValue &activity)
    {
        // Going through QVariant reads an id written as a number or as a string, 12 or "12". A
        // missing id becomes 0.
        return activity.toObject().value(QStringLiteral("activity_id")).toVariant().toLongLong();
    }

    /// The activities after the one with id `since` (all for 0), at most `limit` of them.
    QJsonArray activityPage(const QJsonArray &activities, qint64 since, int limit)
    {
        // With ids 9, 8, 7, 6, since 8 and limit 2, the match is at index 1, so start is 2 and the
        // page holds 7 and 6. An id that is not in the list leaves start at the end and gives an
        // empty page.
        int start = 0;
        if (since != 0) {
            start = activities.size();
            for (int i = 0; i < activities.size(); ++i) {
                if (idOf(activities.at(i)) == since) {
                    start = i + 1;
                    break;
                }
            }
        }
        QJsonArray result;
        for (int i = start; i < activities.size() && result.size() < limit; ++i)
            result.append(activities.at(i));
        return result;
    }
}

void ActivityService::control(const QString &user, const QJsonObject &body)
{
    // Keys that are absent leave their setting as it was. A list replaces the user's former one
    // entirely, and maxPageSize applies to all users, whichever one is named.
    if (body.contains(QStringLiteral("activities")))
        setActivities(user, body.value(QStringLiteral("activities")).toArray());
    if (body.contains(QStringLiteral("failure")))
        setFailure(user, body.value(QStringLiteral("failure")).toInt());
    if (body.contains(QStringLiteral("maxPageSize")))
        setMaxPageSize(body.value(QStringLiteral("maxPageSize")).toInt());
}

void ActivityService::registerEndpoints(OcsRouter &router)
{
    router.add("GET", QStringLiteral("apps/activity/api/v2/activity"), [this](OcsRequest &request) {
        if (const int status = _failures.value(request.user))
            return OcsReply::error(status, status, QStringLiteral("activities failed"));
        bool limitOk = false;
        int limit = request.form.queryItemValue(QStringLiteral("limit")).toInt(&limitOk);
        // A missing, unreadable or non-positive limit becomes 50 before the cap is applied: with a
        // cap of 30, both no limit and a limit of 100 give 30.
        if (!limitOk || limit <= 0)
            limit = 50;
        if (_maxPageSize > 0)
            limit = qMin(limit, _maxPageSize);
        const qint64 since = request.form.queryItemValue(QStringLiteral("since")).toLongLong();
        return OcsReply::ok(activityPage(_activities.value(request.user), since, limit));
    });

    router.add("GET", QStringLiteral("apps/activity/api/v2/activity/filter"), [this](OcsRequest &request) {
        if (const int status = _failures.value(request.user))
            return OcsReply::error(status, status, QStringLiteral("activities failed"));
        const QString objectType = request.form.queryItemValue(QStringLiteral("object_type"));
        const QString objectId = request.form.queryItemValue(QStringLiteral("object_id"));
        // Anything but exactly "asc" keeps the seeded order. The page limits are not applied at
        // this endpoint.
        const bool ascending = request.form.queryItemValue(QStringLiteral("sort")) == QLatin1String("asc");
        QJsonArray matching;
        for (const QJsonValue &activity : _activities.value(request.user)) {
            const QJsonObject o = activity.toObject();
            // Ids are compared as text, so a seeded number 42 matches the query's "42".
            if (o.value(QStringLiteral("object_type")).toString() != objectType
                || o.value(QStringLiteral("object_id")).toVariant().toString() != objectId)
                continue;
            // Prepending reverses the seeded order, so a list seeded newest first comes out oldest
            // first.
            if (ascending)
                matching.prepend(activity);
            else
                matching.append(activity);
        }
        return OcsReply::ok(matching);
    });
}

} // namespace TestServer
} // namespace FHC
