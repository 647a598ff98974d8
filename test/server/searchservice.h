#pragma once

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

namespace FHC {
namespace TestServer {

class OcsRouter;

/**
 * Unified search: the search providers of each user and the entries each
 * provider finds, as tests seed them. A provider's search returns the
 * entries whose title or subline holds the term, a page at a time from
 * "cursor" (an offset), and can be made to fail.
 */
class SearchService
{
public:
    void registerEndpoints(OcsRouter &router);

    /** Objects with "id", "name" and "order"; any JSON goes. */
    void setProviders(const QString &user, const QJsonArray &providers) { _providers[user] = providers; }
    /** Objects with "title", "subline", "resourceUrl", "thumbnailUrl", "icon", "rounded"; any JSON goes. */
    void setEntries(const QString &user, const QString &providerId, const QJsonArray &entries);
    /** Pages hold this many entries; 0: all at once. */
    void setPageSize(const QString &providerId, int size) { _pageSizes[providerId] = size; }
    /** The provider's pages carry this "cursor" instead of the next offset; a null value: none at all. */
    void setCursorOverride(const QString &providerId, const QJsonValue &cursor) { _cursorOverrides[providerId] = cursor; }
    /** The provider's search fails with this HTTP status; 0 answers again. */
    void setFailure(const QString &providerId, int httpStatus) { _failures[providerId] = httpStatus; }
    /** The provider list fails with this HTTP status; 0 answers again. */
    void setProvidersFailure(int httpStatus) { _providersFailure = httpStatus; }
    /** The control call: "providers", "entries" with "provider", "pageSize", "failure", "providersFailure". */
    void control(const QString &user, const QJsonObject &body);

private:
    QHash<QString, QJsonArray> _providers;
    QHash<QString, QJsonArray> _entries; // by user + "\n" + provider id
    QHash<QString, int> _pageSizes;
    QHash<QString, QJsonValue> _cursorOverrides;
    QHash<QString, int> _failures;
    int _providersFailure = 0;
};

} // namespace TestServer
} // namespace FHC
