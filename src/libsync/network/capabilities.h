#pragma once

#include "quaystonesyncexport.h"

#include <QByteArray>
#include <QFlags>
#include <QList>
#include <QMimeType>
#include <QSharedPointer>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

namespace FHC {

class DirectEditor;

enum class PushNotificationType {
    None = 0,
    Files = 1,
    Activities = 2,
    Notifications = 4,
};
Q_DECLARE_FLAGS(PushNotificationTypes, PushNotificationType)
Q_DECLARE_OPERATORS_FOR_FLAGS(PushNotificationTypes)

/**
 * Typed, read-only view of the server's capability document. Every accessor
 * reads the map afresh and falls back to a documented default when an entry is
 * missing or malformed.
 *
 * The value also carries the server's direct editors. It owns them, shared
 * among its copies: an editor lives as long as some copy still lists it.
 */
class QUAYSTONESYNC_EXPORT Capabilities
{
public:
    explicit Capabilities(const QVariantMap &capabilities = QVariantMap());

    bool isValid() const;

    bool hasActivities() const;
    bool notificationsAvailable() const;
    bool clientSideEncryptionAvailable() const;

    QList<QByteArray> supportedChecksumTypes() const;
    /** FARHAVEN_CONTENT_CHECKSUM_TYPE, when set (even empty), wins over the server. */
    QByteArray preferredUploadChecksumType() const;
    QByteArray uploadChecksumType() const;

    /** The server's value compared as text with "1.0"; FARHAVEN_CHUNKING_NG "0"/"1" wins. */
    bool chunkingNg() const;
    bool bulkUpload() const;
    bool chunkingParallelUploadDisabled() const;
    QList<int> httpErrorCodesThatResetFailingChunkedUploads() const;
    QString invalidFilenameRegex() const;

    bool userStatus() const;
    bool userStatusSupportsEmoji() const;

    PushNotificationTypes availablePushNotifications() const;
    QUrl pushNotificationsWebSocketUrl() const;

    bool privateLinkPropertyAvailable() const;
    QStringList blacklistedFiles() const;
    bool uploadConflictFiles() const;

    bool shareAPI() const;
    bool shareEmailPasswordEnabled() const;
    bool shareEmailPasswordEnforced() const;
    bool sharePublicLink() const;
    bool sharePublicLinkAllowUpload() const;
    bool sharePublicLinkSupportsUploadOnly() const;
    bool sharePublicLinkAskOptionalPassword() const;
    bool sharePublicLinkEnforcePassword() const;
    bool sharePublicLinkEnforceExpireDate() const;
    int sharePublicLinkExpireDateDays() const;
    bool shareInternalEnforceExpireDate() const;
    int shareInternalExpireDateDays() const;
    bool shareRemoteEnforceExpireDate() const;
    int shareRemoteExpireDateDays() const;
    bool sharePublicLinkMultiple() const;
    bool shareResharing() const;
    int shareDefaultPermissions() const;

    /** Takes ownership of the editor; a null pointer is ignored. */
    void addDirectEditor(DirectEditor *directEditor);
    DirectEditor *getDirectEditorForMimetype(const QMimeType &mimeType) const;
    DirectEditor *getDirectEditorForOptionalMimetype(const QMimeType &mimeType) const;
    int directEditorCount() const { return _directEditors.size(); }

    /** The map as received. */
    const QVariantMap &raw() const { return _capabilities; }

private:
    /** The value at the given key path, invalid when any level is missing. */
    QVariant value(std::initializer_list<const char *> path) const;
    bool contains(std::initializer_list<const char *> path) const;

    QVariantMap _capabilities;
    QList<QSharedPointer<DirectEditor>> _directEditors;
};

} // namespace FHC
