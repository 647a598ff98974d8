/*
 * Answers a PUT on one share: the route finds the share, changeShare() applies one attribute to it
 * in place, then the recipient is told and the list is stored. The reply is built before those
 * last two steps and returned after them.
 */
#include "server/shareservice.h"

#include "server/ocsrouter.h"

namespace FHC {
namespace TestServer {

// PUT shares/<id>: one attribute per request, answered with the share.
void ShareService::registerUpdate(OcsRouter &router)
{
    router.add("PUT", QStringLiteral("apps/files_sharing/api/v1/shares/(.+)"), [this](OcsRequest &request) {
        const int index = addressedShare(request);
        if (index < 0)
            return OcsReply::error(404, 404, QStringLiteral("Wrong share ID, share doesn't exist"));
        const OcsReply reply = changeShare(_shares[index], request);
        tellRecipient(_shares.at(index));
        store();
        return reply;
    });
}

OcsReply ShareService::changeShare(Share &share, const OcsRequest &request)
{
    static const QStringList fields { QStringLiteral("expireDate"), QStringLiteral("password"), QStringLiteral("note"),
        QStringLiteral("publicUpload"), QStringLiteral("name"), QStringLiteral("permissions"), QStringLiteral("label") };
    // The first parameter of the body with a known name decides the field; later ones are left
    // unread.
    QString field;
    for (const auto &param : request.formBody) {
        if (fields.contains(param.first)) {
            field = param.first;
            break;
        }
    }
    if (field.isEmpty())
        return OcsReply::error(400, 400, QStringLiteral("Wrong or no update parameter given"));
    if (_refusedFields.contains(field)) {
        const Refusal refusal = _refusedFields.value(field);
        // A refusal code from 400 to 599 is passed as both numbers, so 403 gives error(403, 403,
        // ...), while 997 gives error(200, 997, ...).
        return OcsReply::error(refusal.statusCode >= 400 && refusal.statusCode < 600 ? refusal.statusCode : 200, refusal.statusCode, refusal.message);
    }

    const QString value = request.formValue(field);
    if (field == QLatin1String("expireDate")) {
        const QDate date = QDate::fromString(value, QStringLiteral("yyyy-MM-dd"));
        if (!value.isEmpty() && !date.isValid())
            return OcsReply::error(400, 400, QStringLiteral("Invalid date. Format must be YYYY-MM-DD"));
        // An empty value parses to an invalid date, which removes the expiration.
        share.expiration = date;
    } else if (field == QLatin1String("password")) {
        share.password = value;
        // store() falls back on this hash when the password is empty, so without the clearing a
        // removed password would return with the next write.
        share.storedPasswordHash.clear();
    } else if (field == QLatin1String("note")) {
        share.note = value;
    } else if (field == QLatin1String("publicUpload")) {
        share.permissions = value == QLatin1String("true") ? 15 : 1;
    } else if (field == QLatin1String("name")) {
        share.name = value;
    } else if (field == QLatin1String("permissions")) {
        share.permissions = value.toInt();
    } else {
        // The fields were checked against the list above, so what is left here is the label.
        share.label = value;
    }
    return OcsReply::ok(toJson(share));
}

} // namespace TestServer
} // namespace FHC
