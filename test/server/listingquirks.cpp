/*
 * Keeps per-user deviations for paths in three tables: treatments of single properties, folder
 * sizes and extra directory entries. Tests fill them through the setters or through apply(), which
 * translates a JSON request into one setter call. Paths are normalized on both storing and lookup,
 * so the two sides meet on the same key.
 */
#include "server/listingquirks.h"

#include "server/filetree.h"

namespace FHC {
namespace TestServer {

QString ListingQuirks::key(const QString &user, const QString &path)
{
    return user + QLatin1Char(':') + FileTree::normalized(path);
}

void ListingQuirks::setProperty(const QString &user, const QString &path, const QString &ns, const QString &name, const Property &quirk)
{
    // The property is appended in braces form, e.g. {DAV:}getetag, and property() must build
    // exactly the same string. A second quirk for the same property replaces the first.
    _properties.insert(key(user, path) + QLatin1Char('{') + ns + QLatin1Char('}') + name, quirk);
}

void ListingQuirks::setFolderSize(const QString &user, const QString &path, qint64 size)
{
    _folderSizes[user].insert(FileTree::normalized(path), size);
}

void ListingQuirks::addExtraEntry(const QString &user, const QString &directory, const ExtraEntry &entry)
{
    // Unlike the other two setters this one accumulates, so adding the same entry twice lists it
    // twice.
    _extraEntries[key(user, directory)].append(entry);
}

void ListingQuirks::clear()
{
    _properties.clear();
    _folderSizes.clear();
    _extraEntries.clear();
}

const ListingQuirks::Property *ListingQuirks::property(const QString &user, const QString &path, const QString &ns, const QString &name) const
{
    // Skips normalizing the path and building the key when no quirk is set.
    if (_properties.isEmpty())
        return nullptr;
    const auto it = _properties.constFind(key(user, path) + QLatin1Char('{') + ns + QLatin1Char('}') + name);
    // The result points into the table, so use it before the quirks are changed or cleared.
    return it == _properties.constEnd() ? nullptr : &*it;
}

QList<ListingQuirks::ExtraEntry> ListingQuirks::extraEntries(const QString &user, const QString &directory) const
{
    return _extraEntries.value(key(user, directory));
}

bool ListingQuirks::apply(const QJsonObject &request, QString *error)
{
    const QString user = request.value(QStringLiteral("user")).toString();
    const QString path = request.value(QStringLiteral("path")).toString();
    // A null normalized path marks an invalid one. Failures write to error without checking it, so
    // it must not be null; success leaves it untouched.
    if (user.isEmpty() || FileTree::normalized(path).isNull()) {
        *error = QStringLiteral("a user and a valid path are needed");
        return false;
    }
    // The kinds are tried in order and the first one present ends the call: a request with both
    // property and folderSize stores only the property.
    if (request.contains(QStringLiteral("property"))) {
        const QJsonObject p = request.value(QStringLiteral("property")).toObject();
        const QString mode = p.value(QStringLiteral("mode")).toString();
        Property quirk;
        if (mode == QLatin1String("omit")) {
            quirk.mode = PropertyMode::Omit;
        } else if (mode == QLatin1String("notfound")) {
            quirk.mode = PropertyMode::NotFound;
        } else if (mode == QLatin1String("raw")) {
            quirk.mode = PropertyMode::Raw;
            quirk.raw = p.value(QStringLiteral("value")).toString().toUtf8();
        } else {
            *error = QStringLiteral("mode is one of omit, notfound, raw");
            // Leaves before setProperty(), so an unknown mode stores nothing.
            return false;
        }
        setProperty(user, path, p.value(QStringLiteral("namespace")).toString(), p.value(QStringLiteral("name")).toString(), quirk);
        return true;
    }
    if (request.contains(QStringLiteral("folderSize"))) {
        // JSON numbers are doubles: exact up to 2^53, far beyond any test size.
        setFolderSize(user, path, static_cast<qint64>(request.value(QStringLiteral("folderSize")).toDouble()));
        return true;
    }
    if (request.contains(QStringLiteral("extraEntry"))) {
        const QJsonObject e = request.value(QStringLiteral("extraEntry")).toObject();
        // A missing or non-boolean href counts as true; the two strings become empty when absent.
        addExtraEntry(user, path,
            { e.value(QStringLiteral("encodedName")).toString().toUtf8(), e.value(QStringLiteral("href")).toBool(true),
                e.value(QStringLiteral("propertiesOf")).toString() });
        return true;
    }
    *error = QStringLiteral("expected property, folderSize or extraEntry");
    return false;
}

} // namespace TestServer
} // namespace FHC
