/*
 * Answers the user-status routes from two in-memory stores: the fields set for each user and the
 * list of predefined messages. The PUT handlers check the body before changing anything, then hand
 * mergeStatus a partial object and reply with the document that status builds by laying the stored
 * fields over defaults. DELETE merges nulls in the same way. The handlers hold a pointer to the
 * service, so it must outlive their use by the router.
 */
#include "server/userstatusservice.h"

#include "server/ocsrouter.h"

namespace FHC {
namespace TestServer {

namespace {
    const QString userStatusApiBase = QStringLiteral("apps/user_status/api/v1");

    /** A body field, from a JSON or a form body. */
    QJsonValue field(const OcsRequest &request, const QString &name)
    {
        // A JSON object settles the matter: a name it lacks comes back Undefined, without a look
        // at the form.
        if (request.jsonBody.isObject())
            return request.jsonBody.toObject().value(name);
        if (request.form.hasQueryItem(name))
            return request.form.queryItemValue(name);
        return QJsonValue(QJsonValue::Undefined);
    }

    /** "clearAt": a number of seconds since the epoch, or null; false when it is neither. */
    bool readClearAt(const OcsRequest &request, QJsonValue *clearAt)
    {
        const QJsonValue value = field(request, QStringLiteral("clearAt"));
        // Leaving the field out counts the same as sending null.
        if (value.isUndefined() || value.isNull()) {
            *clearAt = QJsonValue();
            return true;
        }
        // A negative number or another type, such as the string "60", is refused and leaves
        // *clearAt untouched. A fraction is cut off: 1700000000.9 becomes 1700000000.
        if (!value.isDouble() || value.toDouble() < 0)
            return false;
        *clearAt = QJsonValue(static_cast<qint64>(value.toDouble()));
        return true;
    }
}

UserStatusService::UserStatusService()
{
    // The entries show three shapes of clearAt: a period, none, and the end of a named span. The
    // service hands them out as they are and computes no time from them.
    _predefined = QJsonArray {
        QJsonObject {
            { QStringLiteral("id"), QStringLiteral("meeting") },
            { QStringLiteral("icon"), QStringLiteral("📅") },
            { QStringLiteral("message"), QStringLiteral("In a meeting") },
            { QStringLiteral("clearAt"), QJsonObject { { QStringLiteral("type"), QStringLiteral("period") }, { QStringLiteral("time"), 3600 } } },
        },
        QJsonObject {
            { QStringLiteral("id"), QStringLiteral("vacationing") },
            { QStringLiteral("icon"), QStringLiteral("🌴") },
            { QStringLiteral("message"), QStringLiteral("Vacationing") },
            { QStringLiteral("clearAt"), QJsonValue() },
        },
        QJsonObject {
            { QStringLiteral("id"), QStringLiteral("out-sick") },
            { QStringLiteral("icon"), QStringLiteral("🤒") },
            { QStringLiteral("message"), QStringLiteral("Out sick") },
            { QStringLiteral("clearAt"), QJsonObject { { QStringLiteral("type"), QStringLiteral("end-of") }, { QStringLiteral("time"), QStringLiteral("day") } } },
        },
    };
}

QJsonObject UserStatusService::status(const QString &user) const
{
    QJsonObject result {
        { QStringLiteral("userId"), user },
        { QStringLiteral("message"), QJsonValue() },
        { QStringLiteral("messageId"), QJsonValue() },
        { QStringLiteral("messageIsPredefined"), false },
        { QStringLiteral("icon"), QJsonValue() },
        { QStringLiteral("clearAt"), QJsonValue() },
        { QStringLiteral("status"), QStringLiteral("online") },
        { QStringLiteral("statusIsUserDefined"), false },
    };
    // value() adds nothing to the hash, so a user with no stored fields gets the plain defaults:
    // online, without a message.
    const QJsonObject stored = _statuses.value(user);
    // Stored nulls overwrite as well. After nothing but a statusType of "dnd", the result has
    // status "dnd" and statusIsUserDefined true, while message and icon keep their default null.
    for (auto it = stored.begin(); it != stored.end(); ++it)
        result.insert(it.key(), it.value());
    return result;
}

void UserStatusService::mergeStatus(const QString &user, const QJsonObject &fields)
{
    // Creates an empty entry for a new user. Fields not named in the argument keep their stored
    // value, so clearing one takes an explicit null.
    QJsonObject &stored = _statuses[user];
    for (auto it = fields.begin(); it != fields.end(); ++it)
        stored.insert(it.key(), it.value());
}

QJsonObject UserStatusService::predefined(const QString &id) const
{
    // The first entry wins when ids repeat. An empty object means not found, which the handler
    // tests with isEmpty().
    for (const QJsonValue &entry : _predefined) {
        if (entry.toObject().value(QStringLiteral("id")).toString() == id)
            return entry.toObject();
    }
    return QJsonObject();
}

void UserStatusService::registerEndpoints(OcsRouter &router)
{
    router.add("GET", userStatusApiBase + QStringLiteral("/user_status"), [this](OcsRequest &request) {
        return OcsReply::ok(status(request.user));
    });

    // The list is read at request time, so setPredefinedStatuses still takes effect after
    // registration.
    router.add("GET", userStatusApiBase + QStringLiteral("/predefined_statuses"), [this](OcsRequest &) {
        return OcsReply::ok(_predefined);
    });

    router.add("PUT", userStatusApiBase + QStringLiteral("/user_status/status"), [this](OcsRequest &request) {
        static const QStringList known { QStringLiteral("online"), QStringLiteral("away"), QStringLiteral("dnd"), QStringLiteral("invisible"), QStringLiteral("offline") };
        // A missing or non-string statusType turns into an empty string, which is not in the list
        // and so gets the 400.
        const QString type = field(request, QStringLiteral("statusType")).toString();
        if (!known.contains(type))
            return OcsReply::error(400, 400, QStringLiteral("Status-type \"%1\" is not supported").arg(type));
        mergeStatus(request.user, QJsonObject { { QStringLiteral("status"), type }, { QStringLiteral("statusIsUserDefined"), true } });
        return OcsReply::ok(status(request.user));
    });

    router.add("PUT", userStatusApiBase + QStringLiteral("/user_status/message/predefined"), [this](OcsRequest &request) {
        const QString id = field(request, QStringLiteral("messageId")).toString();
        const QJsonObject message = predefined(id);
        QJsonValue clearAt;
        if (message.isEmpty())
            return OcsReply::error(400, 400, QStringLiteral("Message-Id \"%1\" is not supported").arg(id));
        // Only the request decides clearAt. The entry's own is not applied: choosing "meeting"
        // without a clearAt stores null, not its period of 3600.
        if (!readClearAt(request, &clearAt))
            return OcsReply::error(400, 400, QStringLiteral("Invalid clearAt value"));
        // Message and icon are copied into the user's fields, so a later change to the predefined
        // list leaves this status as it is.
        mergeStatus(request.user, QJsonObject {
            { QStringLiteral("messageId"), id },
            { QStringLiteral("messageIsPredefined"), true },
            { QStringLiteral("message"), message.value(QStringLiteral("message")) },
            { QStringLiteral("icon"), message.value(QStringLiteral("icon")) },
            { QStringLiteral("clearAt"), clearAt },
        });
        return OcsReply::ok(status(request.user));
    });

    router.add("PUT", userStatusApiBase + QStringLiteral("/user_status/message/custom"), [this](OcsRequest &request) {
        QJsonValue clearAt;
        if (!readClearAt(request, &clearAt))
            return OcsReply::error(400, 400, QStringLiteral("Invalid clearAt value"));
        const QJsonValue icon = field(request, QStringLiteral("statusIcon"));
        const QJsonValue message = field(request, QStringLiteral("message"));
        // QJsonObject drops a key whose value is Undefined, and the merge would then keep the old
        // text. Turning everything but a string into null makes a left-out message or icon clear
        // the earlier one.
        mergeStatus(request.user, QJsonObject {
            { QStringLiteral("messageId"), QJsonValue() },
            { QStringLiteral("messageIsPredefined"), false },
            { QStringLiteral("message"), message.isString() ? message : QJsonValue() },
            { QStringLiteral("icon"), icon.isString() ? icon : QJsonValue() },
            { QStringLiteral("clearAt"), clearAt },
        });
        return OcsReply::ok(status(request.user));
    });

    router.add("DELETE", userStatusApiBase + QStringLiteral("/user_status/message"), [this](OcsRequest &request) {
        // Nulls are needed here, as an empty object would merge nothing. The online state is not
        // named, so a user on "dnd" stays on it.
        mergeStatus(request.user, QJsonObject {
            { QStringLiteral("messageId"), QJsonValue() },
            { QStringLiteral("messageIsPredefined"), false },
            { QStringLiteral("message"), QJsonValue() },
            { QStringLiteral("icon"), QJsonValue() },
            { QStringLiteral("clearAt"), QJsonValue() },
        });
        return OcsReply::ok(QJsonArray());
    });
}

} // namespace TestServer
} // namespace FHC
