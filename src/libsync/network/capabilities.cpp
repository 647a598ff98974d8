/*
 * Turns the nested map a server sends into typed answers. Accessors walk a path of keys through
 * value() and contains(), or look at the top level directly, and keep no parsed results. A missing
 * entry reads as false, 0 or empty unless the accessor sets another default, as sharing does.
 * Environment variables can override the server for checksums, chunking and conflict files. Direct
 * editors arrive separately through addDirectEditor() and are looked up by MIME type.
 */
#include "network/capabilities.h"

#include "network/directeditor.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcServerCapabilities, "tidewell.sync.server.capabilities", QtInfoMsg)

namespace FHC {

namespace {

    /** Byte-wise text comparison with "1.0": 1.0, 1.1, 2.0 and 10 pass; 1 and 0.9 do not. */
    bool atLeastVersionText(const QVariant &value)
    {
        // A missing entry becomes an empty byte array, which sorts before "1.0" and so means off.
        // "10" passes because its second byte, '0', sorts after '.', while "1" fails as a mere
        // prefix.
        return value.toByteArray() >= QByteArrayLiteral("1.0");
    }

} // namespace

Capabilities::Capabilities(const QVariantMap &capabilities)
    : _capabilities(capabilities)
{
}

QVariant Capabilities::value(std::initializer_list<const char *> path) const
{
    // A level that is absent or not a map turns into an empty map, and looking up a key there
    // yields an invalid QVariant. The walk therefore needs no checks, and callers get false, 0 or
    // empty from their own conversion.
    QVariant current = QVariant(_capabilities);
    for (const char *key : path)
        current = current.toMap().value(QLatin1String(key));
    return current;
}

bool Capabilities::contains(std::initializer_list<const char *> path) const
{
    // The key in last trails the loop by one step, so the map descends through the parents but not
    // into the final key. For { "files_sharing", "public" } it enters "files_sharing" and then
    // asks whether "public" is there. Unlike value(), this tells a missing entry from one that
    // holds false or an empty string.
    QVariantMap map = _capabilities;
    const char *last = nullptr;
    for (const char *key : path) {
        if (last)
            map = map.value(QLatin1String(last)).toMap();
        last = key;
    }
    return last && map.contains(QLatin1String(last));
}

bool Capabilities::isValid() const
{
    return !_capabilities.isEmpty();
}

bool Capabilities::hasActivities() const
{
    return _capabilities.contains(QStringLiteral("activity"));
}

bool Capabilities::notificationsAvailable() const
{
    return contains({ "notifications", "ocs-endpoints" });
}

bool Capabilities::clientSideEncryptionAvailable() const
{
    if (!_capabilities.contains(QStringLiteral("end-to-end-encryption")))
        return false;
    const QVariantMap e2e = _capabilities.value(QStringLiteral("end-to-end-encryption")).toMap();
    if (!e2e.value(QStringLiteral("enabled"), false).toBool())
        return false;

    // The assumed "1.0" ends in false below, since the minor number must exceed 0: a server has to
    // state its version for encryption to be available.
    const QByteArray version = e2e.value(QStringLiteral("api-version"), QStringLiteral("1.0")).toByteArray();
    qCInfo(lcServerCapabilities) << "E2EE API version:" << version;
    const QList<QByteArray> parts = version.split('.');

    bool ok = false;
    const int major = parts.value(0).toInt(&ok);
    if (!ok) {
        qCWarning(lcServerCapabilities) << "Didn't understand version scheme (major), E2EE disabled";
        return false;
    }
    const int minor = parts.size() >= 2 ? parts.at(1).toInt(&ok) : 0;
    // With a single part such as "1", ok is still true from the major number, so the size test is
    // what sends it to the warning.
    if (parts.size() < 2 || !ok) {
        qCWarning(lcServerCapabilities) << "Didn't understand version scheme (minor), E2EE disabled";
        return false;
    }
    // "1.1" and "1.2.3" pass, the third part being ignored; "1.0" and "2.0" do not.
    return major == 1 && minor > 0;
}

QList<QByteArray> Capabilities::supportedChecksumTypes() const
{
    QList<QByteArray> list;
    const QVariantList types = value({ "checksums", "supportedTypes" }).toList();
    for (const QVariant &type : types)
        list.append(type.toByteArray());
    return list;
}

QByteArray Capabilities::preferredUploadChecksumType() const
{
    if (qEnvironmentVariableIsSet("FARHAVEN_CONTENT_CHECKSUM_TYPE"))
        return qEnvironmentVariable("FARHAVEN_CONTENT_CHECKSUM_TYPE").toUtf8();
    // Only an absent entry means SHA1. An empty one from the server is returned as it is, and
    // uploadChecksumType() then moves on to the supported list.
    if (!contains({ "checksums", "preferredUploadType" }))
        return QByteArrayLiteral("SHA1");
    return value({ "checksums", "preferredUploadType" }).toString().toUtf8();
}

QByteArray Capabilities::uploadChecksumType() const
{
    const QByteArray preferred = preferredUploadChecksumType();
    if (!preferred.isEmpty())
        return preferred;
    // Reached when the preference is empty, whether from the variable or the server. The server's
    // order then decides: "MD5" before "SHA1" gives "MD5".
    const QList<QByteArray> supported = supportedChecksumTypes();
    if (!supported.isEmpty())
        return supported.first();
    return QByteArray();
}

bool Capabilities::chunkingNg() const
{
    // Read once per process, so changing the variable after the first call has no effect. Values
    // other than "0" and "1" leave the decision to the server.
    static const QByteArray chunkingNgOverride = qgetenv("FARHAVEN_CHUNKING_NG");
    if (chunkingNgOverride == "0")
        return false;
    if (chunkingNgOverride == "1")
        return true;
    return atLeastVersionText(value({ "dav", "chunking" }));
}

bool Capabilities::bulkUpload() const
{
    return atLeastVersionText(value({ "dav", "bulkupload" }));
}

bool Capabilities::chunkingParallelUploadDisabled() const
{
    return value({ "dav", "chunkingParallelUploadDisabled" }).toBool();
}

QList<int> Capabilities::httpErrorCodesThatResetFailingChunkedUploads() const
{
    QList<int> list;
    const QVariantList codes = value({ "dav", "httpErrorCodesThatResetFailingChunkedUploads" }).toList();
    // An entry that is not a number becomes 0 and stays in the list.
    for (const QVariant &code : codes)
        list.append(code.toInt());
    return list;
}

QString Capabilities::invalidFilenameRegex() const
{
    return value({ "dav", "invalidFilenameRegex" }).toString();
}

bool Capabilities::userStatus() const
{
    if (!_capabilities.contains(QStringLiteral("user_status")))
        return false;
    return value({ "user_status", "enabled" }).toBool();
}

bool Capabilities::userStatusSupportsEmoji() const
{
    // Emoji support counts only while the status feature itself is enabled.
    if (!userStatus())
        return false;
    return value({ "user_status", "supports_emoji" }).toBool();
}

PushNotificationTypes Capabilities::availablePushNotifications() const
{
    if (!_capabilities.contains(QStringLiteral("notify_push")))
        return PushNotificationType::None;

    // The names add up as bits: "files" with "notifications" gives 1 | 4 = 5. Unknown names are
    // skipped, so a list without a known one equals None.
    PushNotificationTypes types;
    const QStringList typeList = value({ "notify_push", "type" }).toStringList();
    if (typeList.contains(QStringLiteral("files")))
        types |= PushNotificationType::Files;
    if (typeList.contains(QStringLiteral("activities")))
        types |= PushNotificationType::Activities;
    if (typeList.contains(QStringLiteral("notifications")))
        types |= PushNotificationType::Notifications;
    return types;
}

QUrl Capabilities::pushNotificationsWebSocketUrl() const
{
    return QUrl(value({ "notify_push", "endpoints", "websocket" }).toString(), QUrl::TolerantMode);
}

bool Capabilities::privateLinkPropertyAvailable() const
{
    return value({ "files", "privateLinks" }).toBool();
}

QStringList Capabilities::blacklistedFiles() const
{
    return value({ "files", "blacklisted_files" }).toStringList();
}

bool Capabilities::uploadConflictFiles() const
{
    static const bool envIsSet = !qEnvironmentVariableIsEmpty("FARHAVEN_UPLOAD_CONFLICT_FILES");
    // Base 0 accepts decimal, 0x and leading-0 octal text. Text that is no number gives 0, so
    // "yes" turns the feature off, while an empty variable leaves the choice to the server. Both
    // statics are read once per process.
    static const int envValue = qgetenv("FARHAVEN_UPLOAD_CONFLICT_FILES").toInt(nullptr, 0);
    if (envIsSet)
        return envValue != 0;
    return _capabilities.value(QStringLiteral("uploadConflictFiles")).toBool();
}

bool Capabilities::shareAPI() const
{
    // A server that does not mention the setting counts as having sharing on; only an entry that
    // is present can turn it off.
    if (!contains({ "files_sharing", "api_enabled" }))
        return true;
    return value({ "files_sharing", "api_enabled" }).toBool();
}

bool Capabilities::shareEmailPasswordEnabled() const
{
    return value({ "files_sharing", "sharebymail", "password", "enabled" }).toBool();
}

bool Capabilities::shareEmailPasswordEnforced() const
{
    return value({ "files_sharing", "sharebymail", "password", "enforced" }).toBool();
}

bool Capabilities::sharePublicLink() const
{
    // Without a "public" entry the answer is true before shareAPI() is consulted. Once the entry
    // exists, both switches must be on, and a missing "enabled" reads as false.
    if (!contains({ "files_sharing", "public" }))
        return true;
    return shareAPI() && value({ "files_sharing", "public", "enabled" }).toBool();
}

bool Capabilities::sharePublicLinkAllowUpload() const
{
    return value({ "files_sharing", "public", "upload" }).toBool();
}

bool Capabilities::sharePublicLinkSupportsUploadOnly() const
{
    return value({ "files_sharing", "public", "supports_upload_only" }).toBool();
}

bool Capabilities::sharePublicLinkAskOptionalPassword() const
{
    return value({ "files_sharing", "public", "password", "askForOptionalPassword" }).toBool();
}

bool Capabilities::sharePublicLinkEnforcePassword() const
{
    return value({ "files_sharing", "public", "password", "enforced" }).toBool();
}

bool Capabilities::sharePublicLinkEnforceExpireDate() const
{
    return value({ "files_sharing", "public", "expire_date", "enforced" }).toBool();
}

int Capabilities::sharePublicLinkExpireDateDays() const
{
    // A missing entry also gives 0, so the number alone does not show whether the server set a
    // limit.
    return value({ "files_sharing", "public", "expire_date", "days" }).toInt();
}

bool Capabilities::shareInternalEnforceExpireDate() const
{
    // The limits for internal and remote shares are also found under "public", beside the one for
    // links.
    return value({ "files_sharing", "public", "expire_date_internal", "enforced" }).toBool();
}

int Capabilities::shareInternalExpireDateDays() const
{
    return value({ "files_sharing", "public", "expire_date_internal", "days" }).toInt();
}

bool Capabilities::shareRemoteEnforceExpireDate() const
{
    return value({ "files_sharing", "public", "expire_date_remote", "enforced" }).toBool();
}

int Capabilities::shareRemoteExpireDateDays() const
{
    return value({ "files_sharing", "public", "expire_date_remote", "days" }).toInt();
}

bool Capabilities::sharePublicLinkMultiple() const
{
    return value({ "files_sharing", "public", "multiple" }).toBool();
}

bool Capabilities::shareResharing() const
{
    return value({ "files_sharing", "resharing" }).toBool();
}

int Capabilities::shareDefaultPermissions() const
{
    return value({ "files_sharing", "default_permissions" }).toInt();
}

void Capabilities::addDirectEditor(DirectEditor *directEditor)
{
    if (!directEditor)
        return;
    // deleteLater: a caller may still hold the pointer it just looked up when
    // a capability refresh drops the last copy.
    _directEditors.append(QSharedPointer<DirectEditor>(directEditor, &QObject::deleteLater));
}

DirectEditor *Capabilities::getDirectEditorForMimetype(const QMimeType &mimeType) const
{
    // Editors are tried in the order they were added, so the first match wins. The list keeps
    // ownership: the pointer stays good while some copy of this object lists the editor, and
    // callers must not delete it.
    for (const auto &editor : _directEditors) {
        if (editor->hasMimetype(mimeType))
            return editor.data();
    }
    return nullptr;
}

DirectEditor *Capabilities::getDirectEditorForOptionalMimetype(const QMimeType &mimeType) const
{
    for (const auto &editor : _directEditors) {
        if (editor->hasOptionalMimetype(mimeType))
            return editor.data();
    }
    return nullptr;
}

} // namespace FHC
