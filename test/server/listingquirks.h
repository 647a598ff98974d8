#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace FHC {
namespace TestServer {

/**
 * Ways the PROPFIND answers depart from the tree, as a faulty or odd server
 * would answer: a property left out, refused with 404 or sent as raw text;
 * a directory's size; extra responses in one directory's listing.
 *
 * Keyed by user and path; quirks stay with the path, not with a moved node.
 */
class ListingQuirks
{
public:
    enum class PropertyMode {
        Omit, // in no propstat
        NotFound, // in the 404 propstat
        Raw, // in the 200 propstat with `raw` as its content, sent as is
    };
    struct Property
    {
        PropertyMode mode = PropertyMode::Omit;
        QByteArray raw;
    };

    /// One more response in a directory's listing.
    struct ExtraEntry
    {
        QByteArray encodedName; // appended to the directory's href exactly as given
        bool withHref = true; // false: a response without an href element
        QString propertiesOf; // the node whose properties the response carries; none when missing
    };

    void setProperty(const QString &user, const QString &path, const QString &ns, const QString &name, const Property &quirk);
    /// What fh:size (and the sizes of its ancestors) report for this directory.
    void setFolderSize(const QString &user, const QString &path, qint64 size);
    void addExtraEntry(const QString &user, const QString &directory, const ExtraEntry &entry);
    void clear();

    const Property *property(const QString &user, const QString &path, const QString &ns, const QString &name) const;
    /// Overridden directory sizes by path; empty for most users.
    QHash<QString, qint64> folderSizes(const QString &user) const { return _folderSizes.value(user); }
    QList<ExtraEntry> extraEntries(const QString &user, const QString &directory) const;

    /**
     * The control endpoint's form: {"user", "path", and one of
     * "property": {"namespace", "name", "mode": "omit" | "notfound" | "raw", "value"},
     * "folderSize": n,
     * "extraEntry": {"encodedName", "href": bool, "propertiesOf"}}.
     * Returns false with a reason for anything else.
     */
    bool apply(const QJsonObject &request, QString *error);

private:
    static QString key(const QString &user, const QString &path);

    QHash<QString, Property> _properties; // key + "{ns}name"
    QHash<QString, QHash<QString, qint64>> _folderSizes; // user -> path -> size
    QHash<QString, QList<ExtraEntry>> _extraEntries; // key of the directory
};

} // namespace TestServer
} // namespace FHC
