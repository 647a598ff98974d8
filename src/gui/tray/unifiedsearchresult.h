#pragma once

#include <QMetaType>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <limits>

namespace FHC {

/** One row of unified search: a hit, or the row that loads a provider's further results. */
class UnifiedSearchResult
{
public:
    enum Type : quint8 {
        Default,
        FetchMoreTrigger,
    };

    static QString typeAsString(int type);

    /// One entry of a provider's reply as a hit; icons made absolute with `accountUrl` (may be empty).
    static UnifiedSearchResult fromEntry(const QVariantMap &entry, const QString &providerId, const QString &providerName,
        qint32 order, const QUrl &accountUrl);
    /// The "icons" text: thumbnail, then icon, each a server URL or a built-in resource.
    static QString iconsFor(const QString &thumbnail, const QString &icon, const QUrl &accountUrl);
    /// The icon shown while a provider's row loads its own.
    static QString placeholderFor(const QString &providerId);

    QString _title;
    QString _subline;
    QString _providerId;
    QString _providerName;
    bool _isRounded = false;
    qint32 _order = std::numeric_limits<qint32>::max();
    QUrl _resourceUrl;
    QString _icons;
    Type _type = Default;
};

} // namespace FHC

Q_DECLARE_METATYPE(FHC::UnifiedSearchResult)
