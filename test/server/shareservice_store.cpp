/*
 * Keeps the list of shares in a JSON file so that it outlives the process. useStore() reads the
 * file into _shares and sets _store last; store() writes the whole list anew and does nothing
 * while _store is empty. Both sides use the same keys and date format, so a field added to one
 * must be added to the other to survive a restart.
 */
#include "server/shareservice.h"

#include "server/privatefile.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcShareStore, "tidewell.testserver.shares", QtInfoMsg)

namespace FHC {
namespace TestServer {

namespace {
    const QString dateFormat = QStringLiteral("yyyy-MM-dd");
}

// The shares as a file of their own, read back at start: passwords of links by their hash only.
bool ShareService::useStore(const QString &path, QString *error)
{
    QJsonDocument document;
    if (!PrivateFile::readJson(path, &document, error))
        return false;
    // A null document passes and yields an empty array, so the service starts with no loaded
    // shares; a JSON object is refused before anything in memory has changed.
    if (!document.isNull() && !document.isArray()) {
        *error = QStringLiteral("%1 is not a store of shares").arg(path);
        return false;
    }
    for (const QJsonValue &value : document.array()) {
        const QJsonObject object = value.toObject();
        auto text = [&object](const char *key) { return object.value(QLatin1String(key)).toString(); };
        Share share;
        share.id = text("id");
        share.user = text("user");
        share.owner = text("owner");
        share.path = text("path");
        share.shareType = object.value(QStringLiteral("shareType")).toInt();
        share.permissions = object.value(QStringLiteral("permissions")).toInt();
        share.shareWith = text("shareWith");
        share.name = text("name");
        share.token = text("token");
        share.storedPasswordHash = text("passwordHash");
        // An empty text gives an invalid QDate, which store() turns back into an empty text, so
        // "no expiration" survives the round trip.
        share.expiration = QDate::fromString(text("expiration"), dateFormat);
        share.note = text("note");
        share.label = text("label");
        share.target = text("target");
        if (share.id.isEmpty() || share.user.isEmpty() || share.path.isEmpty())
            continue;
        // New ids must not collide with loaded ones: with _nextId at 1, loading ids 3 and 7 leaves
        // it at 8. A text that is no number counts as 0 here.
        _nextId = qMax(_nextId, share.id.toInt() + 1);
        _shares.append(share);
        updateShareTypes(share.user, share.path);
    }
    _store = path;
    // Writes the file back at once, without the entries skipped above.
    store();
    return true;
}

void ShareService::store() const
{
    if (_store.isEmpty())
        return;
    QJsonArray shares;
    for (const Share &share : _shares) {
        // A password set in this run is hashed here; with none set, the hash read from the file is
        // written back.
        shares.append(QJsonObject {
            { QStringLiteral("id"), share.id },
            { QStringLiteral("user"), share.user },
            { QStringLiteral("owner"), share.owner },
            { QStringLiteral("path"), share.path },
            { QStringLiteral("shareType"), share.shareType },
            { QStringLiteral("permissions"), share.permissions },
            { QStringLiteral("shareWith"), share.shareWith },
            { QStringLiteral("name"), share.name },
            { QStringLiteral("token"), share.token },
            { QStringLiteral("passwordHash"), share.password.isEmpty() ? share.storedPasswordHash : passwordHash(share.password) },
            { QStringLiteral("expiration"), share.expiration.toString(dateFormat) },
            { QStringLiteral("note"), share.note },
            { QStringLiteral("label"), share.label },
            { QStringLiteral("target"), share.target },
        });
    }
    QString error;
    // A failed write is logged and the shares in memory stay as they are.
    if (!PrivateFile::write(_store, QJsonDocument(shares).toJson(), &error))
        qCWarning(lcShareStore) << "cannot store the shares in" << _store << error;
}

} // namespace TestServer
} // namespace FHC
