/*
 * Answers two GET routes from seeded data: the list of a user's providers and the search within
 * one provider. Providers and entries are kept for each user, while page sizes, failures and
 * cursor overrides go by provider id alone and so hold for every user. The handlers capture the
 * service and read its hashes at each request, so changes made after registration take effect, and
 * the service must outlive the handlers. control() reaches the setters from a JSON body.
 */
#include "server/searchservice.h"

#include "server/ocsrouter.h"

namespace FHC {
namespace TestServer {

namespace {
    // The line break keeps the parts apart: user "a" with provider "bc" and user "ab" with
    // provider "c" get different keys.
    QString entriesKey(const QString &user, const QString &providerId)
    {
        return user + QLatin1Char('\n') + providerId;
    }

    // An entry that is not an object reads as two empty strings, so it matches only an empty term,
    // which every text contains.
    bool matches(const QJsonValue &entry, const QString &term)
    {
        const QJsonObject object = entry.toObject();
        return object.value(QStringLiteral("title")).toString().contains(term, Qt::CaseInsensitive)
            || object.value(QStringLiteral("subline")).toString().contains(term, Qt::CaseInsensitive);
    }

    /// The provider id of a search path, decoded from its one raw segment; empty when the path has another form.
    QString providerIdOf(const QByteArray &rawPath)
    {
        static const QByteArray prefix = "/search/providers/";
        static const QByteArray suffix = "/search";
        const int start = rawPath.indexOf(prefix);
        if (start < 0 || !rawPath.endsWith(suffix))
            return QString();
        const QByteArray segment = rawPath.mid(start + prefix.size(), rawPath.size() - start - prefix.size() - suffix.size());
        // Checked before decoding: "a%2Fb" passes and becomes the id "a/b", while a plain "a/b" is
        // refused.
        if (segment.isEmpty() || segment.contains('/'))
            return QString();
        return QString::fromUtf8(QByteArray::fromPercentEncoding(segment));
    }
}

void SearchService::setEntries(const QString &user, const QString &providerId, const QJsonArray &entries)
{
    _entries[entriesKey(user, providerId)] = entries;
}

// Each setting changes only when its key is present; a value of the wrong type turns into an empty
// array or 0.
void SearchService::control(const QString &user, const QJsonObject &body)
{
    if (body.contains(QStringLiteral("providers")))
        setProviders(user, body.value(QStringLiteral("providers")).toArray());
    const QString provider = body.value(QStringLiteral("provider")).toString();
    if (body.contains(QStringLiteral("entries")))
        setEntries(user, provider, body.value(QStringLiteral("entries")).toArray());
    if (body.contains(QStringLiteral("pageSize")))
        setPageSize(provider, body.value(QStringLiteral("pageSize")).toInt());
    if (body.contains(QStringLiteral("failure")))
        setFailure(provider, body.value(QStringLiteral("failure")).toInt());
    if (body.contains(QStringLiteral("providersFailure")))
        setProvidersFailure(body.value(QStringLiteral("providersFailure")).toInt());
}

void SearchService::registerEndpoints(OcsRouter &router)
{
    router.add("GET", QStringLiteral("search/providers"), [this](OcsRequest &request) {
        if (_providersFailure)
            return OcsReply::error(_providersFailure, _providersFailure, QStringLiteral("providers failed"));
        return OcsReply::ok(_providers.value(request.user));
    });

    // Any id, "/" included when it came encoded: the raw path tells the segments apart.
    router.add("GET", QStringLiteral("search/providers/.+/search"), [this](OcsRequest &request) {
        const QString providerId = providerIdOf(request.http.rawPath);
        if (providerId.isEmpty())
            return OcsReply::error(404, 404, QStringLiteral("no such provider"));
        // A provider without a set failure reads as 0, which goes on to the search.
        if (const int status = _failures.value(providerId))
            return OcsReply::error(status, status, QStringLiteral("search failed"));
        const QString term = request.form.queryItemValue(QStringLiteral("term"), QUrl::FullyDecoded);
        QJsonArray found;
        // An id without seeded entries gives an empty array, so its search succeeds and finds
        // nothing.
        for (const QJsonValue &entry : _entries.value(entriesKey(request.user, providerId))) {
            if (matches(entry, term))
                found.append(entry);
        }
        const int offset = qMax(0, request.form.queryItemValue(QStringLiteral("cursor")).toInt());
        const int pageSize = _pageSizes.value(providerId);
        // With 5 matches, page size 2 and cursor 2, the end is 4: entries 2 and 3 go out and
        // "isPaginated" is true. Cursor 4 then gives the last entry and false.
        const int end = pageSize > 0 ? qMin(found.size(), offset + pageSize) : found.size();
        QJsonArray page;
        for (int i = offset; i < end; ++i)
            page.append(found.at(i));
        QJsonObject data {
            { QStringLiteral("name"), providerId },
            { QStringLiteral("isPaginated"), end < found.size() },
            { QStringLiteral("entries"), page },
            { QStringLiteral("cursor"), end },
        };
        // Asks contains() first, as value() would give null both for no override and for one that
        // removes the cursor.
        if (_cursorOverrides.contains(providerId)) {
            const QJsonValue cursor = _cursorOverrides.value(providerId);
            if (cursor.isNull())
                data.remove(QStringLiteral("cursor"));
            else
                data.insert(QStringLiteral("cursor"), cursor);
        }
        return OcsReply::ok(data);
    });
}

} // namespace TestServer
} // namespace FHC
