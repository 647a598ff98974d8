/*
 * Runs a term through an account's search providers and shows the hits as one flat list. A changed
 * term cuts off whatever the old one still had running, clears the rows and starts a delay timer;
 * when that fires, the provider list is fetched if none is held yet, and then one job per provider
 * is started. Answers come in any order, so each block is inserted at the place its provider's
 * order and name give it. Jobs are cut off by dropping their signal connections, and those same
 * connections decide whether a search counts as in progress. The provider id travels as a property
 * on the job, which is how the shared answer slot knows whose hits it got.
 */
#include "tray/unifiedsearchresultslistmodel.h"

#include "accounts/accountstate.h"
#include "common/urlpathsegment.h"
#include "desktop/guiutility.h"
#include "desktop/urlopener.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "network/jobs/jsonapijob.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QUrlQuery>

namespace FHC {

Q_LOGGING_CATEGORY(lcUnifiedSearch, "tidewell.gui.unifiedsearch", QtInfoMsg)

namespace {
    const QString providersPath = QStringLiteral("ocs/v2.php/search/providers");
    const QString excludedProviderId = QStringLiteral("parlance-message-current");

    // One delay for all models of the process, held in a function-local static so that it exists
    // on first use.
    std::chrono::milliseconds &searchStartDelay()
    {
        static std::chrono::milliseconds delay(800);
        return delay;
    }

    QJsonValue ocsData(const QJsonDocument &json)
    {
        // A missing or wrongly typed level yields an undefined value, not an error, so callers get
        // an empty array or object from toArray() or toObject() and need no checks on the way
        // down.
        return json.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data"));
    }

    /// `path` relative to a sync folder root, free of "..", "." and empty components; false when not.
    bool isCleanServerPath(const QString &path)
    {
        // A NUL could cut the path short once it reaches a C file API, so that the path opened is
        // not the one checked here.
        if (path.contains(QChar(0)))
            return false;
        // Leading slashes are dropped first, because otherwise "/Docs" would split into an empty
        // component and "Docs" and be refused.
        QString trimmed = path;
        while (trimmed.startsWith(QLatin1Char('/')))
            trimmed.remove(0, 1);
        if (trimmed.isEmpty())
            return true; // the root
        const QStringList components = trimmed.split(QLatin1Char('/'));
        for (const QString &component : components) {
            // "Docs/../x" fails on "..", and "Docs//x" as well as "Docs/" fail on an empty
            // component.
            if (component.isEmpty() || component == QLatin1String(".") || component == QLatin1String(".."))
                return false;
        }
        return true;
    }

    bool isWebResultUrl(const QUrl &url)
    {
        // QUrl keeps the scheme in lower case, so an exact comparison is enough. A relative or
        // empty URL has an empty scheme and is refused too.
        return url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https");
    }
}

void UnifiedSearchResultsListModel::setSearchStartDelay(std::chrono::milliseconds delay)
{
    // Takes effect with the next change of a term, since setSearchTerm() reads the delay when it
    // arms the timer; a timer already running keeps its interval.
    searchStartDelay() = delay;
}

UnifiedSearchResultsListModel::UnifiedSearchResultsListModel(AccountState *accountState, QObject *parent)
    : QAbstractListModel(parent)
    , _accountState(accountState)
{
}

QHash<int, QByteArray> UnifiedSearchResultsListModel::roleNames() const
{
    // The byte strings are the names by which a QML delegate reaches the roles, so renaming one
    // here breaks each binding that uses it without a compile error.
    QHash<int, QByteArray> names = QAbstractListModel::roleNames();
    names.insert(ProviderNameRole, "providerName");
    names.insert(ProviderIdRole, "providerId");
    names.insert(ImagePlaceholderRole, "imagePlaceholder");
    names.insert(IconsRole, "icons");
    names.insert(TitleRole, "resultTitle");
    names.insert(SublineRole, "subline");
    names.insert(ResourceUrlRole, "resourceUrlRole");
    names.insert(RoundedRole, "isRounded");
    names.insert(TypeRole, "type");
    names.insert(TypeAsStringRole, "typeAsString");
    return names;
}

int UnifiedSearchResultsListModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : _results.size();
}

QVariant UnifiedSearchResultsListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= _results.size())
        return QVariant();
    const UnifiedSearchResult &result = _results.at(index.row());
    switch (role) {
    case ProviderNameRole:
        return result._providerName;
    case ProviderIdRole:
        return result._providerId;
    case ImagePlaceholderRole:
        return UnifiedSearchResult::placeholderFor(result._providerId);
    case IconsRole:
        return result._icons;
    case TitleRole:
        return result._title;
    case SublineRole:
        return result._subline;
    case ResourceUrlRole:
        return result._resourceUrl;
    case RoundedRole:
        return result._isRounded;
    case TypeRole:
        return int(result._type);
    case TypeAsStringRole:
        return UnifiedSearchResult::typeAsString(result._type);
    // Also reached for the standard roles that roleNames() inherits, such as the display role: no
    // text is offered under them.
    default:
        return QVariant();
    }
}

bool UnifiedSearchResultsListModel::hasAccount() const
{
    // The account state is held by a QPointer, which turns null when the state is deleted, so this
    // is asked again before each use of the account, not just once at the start.
    return _accountState && _accountState->account();
}

void UnifiedSearchResultsListModel::setSearchTerm(const QString &term)
{
    // Setting the same term again neither restarts the delay nor drops the rows.
    if (term == _searchTerm)
        return;
    _searchTerm = term;
    // What runs belongs to the old term and ends before the new term is
    // announced: a view must not take it for the end of the new term's search.
    disconnectAndClearSearchJobs();
    endProvidersFetch();
    clearCurrentFetchMoreInProgressProviderId();
    emit searchTermChanged();
    if (!_errorString.isEmpty()) {
        _errorString.clear();
        emit errorStringChanged();
    }

    // Disconnecting before connecting keeps a single connection however often the term changes;
    // otherwise one timeout would run the slot several times. An empty term stops here with the
    // timer off, so it clears the list and searches nothing.
    disconnect(&_unifiedSearchTextEditingFinishedTimer, &QTimer::timeout, this, &UnifiedSearchResultsListModel::slotSearchTermEditingFinished);
    _unifiedSearchTextEditingFinishedTimer.stop();
    if (!_searchTerm.isEmpty()) {
        _unifiedSearchTextEditingFinishedTimer.setInterval(int(searchStartDelay().count()));
        connect(&_unifiedSearchTextEditingFinishedTimer, &QTimer::timeout, this, &UnifiedSearchResultsListModel::slotSearchTermEditingFinished);
        // start() begins the wait anew. With 800 ms, typing "a" at 0 and "ab" at 500 leads to one
        // search, for "ab" at 1300.
        _unifiedSearchTextEditingFinishedTimer.start();
    }
    if (!_results.isEmpty()) {
        beginResetModel();
        _results.clear();
        endResetModel();
    }
}

void UnifiedSearchResultsListModel::slotSearchTermEditingFinished()
{
    // The timer is stopped by hand so that it fires once per change of the term and does not
    // repeat.
    disconnect(&_unifiedSearchTextEditingFinishedTimer, &QTimer::timeout, this, &UnifiedSearchResultsListModel::slotSearchTermEditingFinished);
    _unifiedSearchTextEditingFinishedTimer.stop();
    if (!hasAccount()) {
        qCCritical(lcUnifiedSearch) << "Account state is invalid. Could not start search!";
        return;
    }
    // The provider list is kept for the life of the model, so later terms skip this request. After
    // a failed or empty answer the map is still empty, and the next term asks again.
    if (!_providers.isEmpty()) {
        startSearch();
        return;
    }
    // The provider list is the first step of this term's search: until it is
    // answered the search is under way, and a new term cuts it off.
    auto job = new JsonApiJob(_accountState->account(), providersPath);
    // The connection is kept because dropping it is how endProvidersFetch() makes a late answer go
    // unheard.
    _providersJobConnection = connect(job, &JsonApiJob::jsonReceived, this, &UnifiedSearchResultsListModel::slotFetchProvidersFinished);
    updateSearchInProgress();
    job->start();
}

void UnifiedSearchResultsListModel::appendError(const QString &message)
{
    // Messages add up, one per line, since several providers can fail for the same term;
    // setSearchTerm() empties them.
    _errorString += message + QLatin1Char('\n');
    emit errorStringChanged();
}

void UnifiedSearchResultsListModel::slotFetchProvidersFinished(const QJsonDocument &json, int statusCode)
{
    // sender() is set only while a signal of the job is being delivered, so a direct call of this
    // slot ends up in the error branch.
    const auto job = qobject_cast<JsonApiJob *>(sender());
    if (!job) {
        qCCritical(lcUnifiedSearch) << "Failed to fetch providers.";
        appendError(tr("Failed to fetch providers."));
        return;
    }
    if (statusCode != 200) {
        qCCritical(lcUnifiedSearch) << QStringLiteral("%1: Failed to fetch search providers for '%2'. Error: %3")
                                           .arg(statusCode)
                                           .arg(_searchTerm, job->errorString());
        appendError(tr("Failed to fetch search providers for '%1'. Error: %2").arg(_searchTerm, job->errorString()));
        endProvidersFetch();
        return;
    }
    const QJsonArray list = ocsData(json).toArray();
    // Entries without a name are skipped. A missing "order" reads as 0, which places the provider
    // before those with a higher one, and a repeated id replaces the earlier entry.
    for (const QJsonValue &value : list) {
        const QVariantMap element = value.toObject().toVariantMap();
        UnifiedSearchProvider provider;
        provider._id = element.value(QStringLiteral("id")).toString();
        provider._name = element.value(QStringLiteral("name")).toString();
        if (provider._name.isEmpty() || provider._id == excludedProviderId)
            continue;
        provider._order = element.value(QStringLiteral("order")).toInt();
        _providers.insert(provider._id, provider);
    }
    // The searches start before the fetch counts as ended, so that a search
    // that goes on is not announced as ended in between.
    if (!_providers.isEmpty())
        startSearch();
    endProvidersFetch();
}

void UnifiedSearchResultsListModel::endProvidersFetch()
{
    // Harmless when no fetch is running: the connection is then empty and the state stays as it
    // was.
    disconnect(_providersJobConnection);
    _providersJobConnection = {};
    updateSearchInProgress();
}

void UnifiedSearchResultsListModel::updateSearchInProgress()
{
    // Derived from the connections each time and not counted up and down, so it can't drift;
    // whoever adds or drops one has to call this afterwards. The signal is sent only on a real
    // change.
    const bool inProgress = !_searchJobConnections.isEmpty() || _providersJobConnection;
    if (inProgress == _searchInProgress)
        return;
    _searchInProgress = inProgress;
    emit isSearchInProgressChanged();
}

void UnifiedSearchResultsListModel::startSearch()
{
    disconnectAndClearSearchJobs();
    if (!hasAccount())
        return;
    if (!_results.isEmpty()) {
        beginResetModel();
        _results.clear();
        endResetModel();
    }
    // The map runs in the order of the ids, which doesn't matter for the view because
    // appendResults() sorts the blocks. The cursor -1 asks for a first page.
    for (const UnifiedSearchProvider &provider : qAsConst(_providers))
        startSearchForProvider(provider._id, -1);
}

void UnifiedSearchResultsListModel::startSearchForProvider(const QString &providerId, qint32 cursor)
{
    if (!hasAccount())
        return;
    const QByteArray segment = encodedUrlPathSegment(providerId);
    if (segment.isEmpty())
        return;
    auto job = new JsonApiJob(_accountState->account(), QString());
    // The id as one segment: a "/" or "?" in it stays inside.
    job->setEncodedPath("ocs/v2.php/search/providers/" + segment + "/search");
    QUrlQuery params;
    // QUrlQuery takes its items as already percent-encoded and leaves characters such as "&" and
    // "+" to the caller. Encoded here, "a&b+c" is sent as "a%26b%2Bc" and stays one term.
    params.addQueryItem(QStringLiteral("term"), QString::fromLatin1(QUrl::toPercentEncoding(_searchTerm)));
    // Only a positive cursor makes this a further page. The property tells the answer slot to
    // extend the provider's block instead of inserting a new one.
    if (cursor > 0) {
        params.addQueryItem(QStringLiteral("cursor"), QString::number(cursor));
        job->setProperty("appendResults", true);
    }
    job->setProperty("providerId", providerId);
    job->addQueryParams(params);

    // A provider has at most one job that is listened to; the answer of an earlier one is ignored
    // from here on.
    const auto previous = _searchJobConnections.value(providerId);
    if (previous)
        disconnect(previous);
    _searchJobConnections.insert(providerId,
        connect(job, &JsonApiJob::jsonReceived, this, &UnifiedSearchResultsListModel::slotSearchForProviderFinished));
    // The state is announced before the job starts, so a view sees the search begin before any
    // answer to it.
    updateSearchInProgress();
    job->start();
}

void UnifiedSearchResultsListModel::disconnectAndClearSearchJobs()
{
    // The jobs themselves are not aborted; they may still finish, but their answers no longer
    // reach the model.
    for (const QMetaObject::Connection &connection : qAsConst(_searchJobConnections)) {
        if (connection)
            disconnect(connection);
    }
    if (!_searchJobConnections.isEmpty()) {
        _searchJobConnections.clear();
        updateSearchInProgress();
    }
}

void UnifiedSearchResultsListModel::clearCurrentFetchMoreInProgressProviderId()
{
    if (_currentFetchMoreInProgressProviderId.isEmpty())
        return;
    _currentFetchMoreInProgressProviderId.clear();
    emit currentFetchMoreInProgressProviderIdChanged();
}

void UnifiedSearchResultsListModel::slotSearchForProviderFinished(const QJsonDocument &json, int statusCode)
{
    const auto job = qobject_cast<JsonApiJob *>(sender());
    if (!job) {
        qCCritical(lcUnifiedSearch) << QStringLiteral("Search has failed for '%1'.").arg(_searchTerm);
        appendError(tr("Search has failed for '%2'.").arg(_searchTerm));
        return;
    }
    const QString providerId = job->property("providerId").toString();
    if (providerId.isEmpty())
        return;
    if (!_searchJobConnections.isEmpty()) {
        // Done before the status is looked at, so a provider that failed also counts as answered
        // and can't keep the search in progress.
        _searchJobConnections.remove(providerId);
        updateSearchInProgress();
    }
    if (providerId == _currentFetchMoreInProgressProviderId)
        clearCurrentFetchMoreInProgressProviderId();
    if (statusCode != 200) {
        qCCritical(lcUnifiedSearch) << QStringLiteral("%1: Search has failed for '%2'. Error: %3")
                                           .arg(statusCode)
                                           .arg(_searchTerm, job->errorString());
        appendError(tr("Search has failed for '%1'. Error: %2").arg(_searchTerm, job->errorString()));
        return;
    }
    const QJsonObject data = ocsData(json).toObject();
    if (!data.isEmpty())
        parseResultsForProvider(data, providerId, job->property("appendResults").toBool());
}

void UnifiedSearchResultsListModel::parseResultsForProvider(const QJsonObject &data, const QString &providerId, bool fetchedMore)
{
    // Going through QVariant accepts the cursor as a number or as a numeric string; a null or
    // missing one becomes 0.
    const qint32 cursor = data.value(QStringLiteral("cursor")).toVariant().toInt();
    const QJsonArray entries = data.value(QStringLiteral("entries")).toArray();
    const auto found = _providers.find(providerId);
    if (found == _providers.end())
        return;
    UnifiedSearchProvider &provider = found.value();

    // No entries means no further page. On a first page nothing is inserted, so the provider
    // doesn't show up at all; on a later page its load-more row goes away.
    if (entries.isEmpty()) {
        provider._isPaginated = false;
        if (fetchedMore)
            removeFetchMoreTrigger(providerId);
        return;
    }
    provider._isPaginated = data.value(QStringLiteral("isPaginated")).toBool();
    provider._cursor = cursor;
    // The first cursor is taken as the page size, and it is kept for later terms too. If the first
    // page ends with cursor 10, the size is 10; a second page with 4 entries is shorter than that
    // and so counts as the last. Fewer than 5 entries end the paging whatever the size.
    if (provider._pageSize == -1)
        provider._pageSize = cursor;
    if ((provider._pageSize != -1 && entries.size() < provider._pageSize) || entries.size() < 5)
        provider._isPaginated = false;
    // Without a cursor to go on a further page would start again from the first: no more paging.
    if (fetchedMore && cursor <= 0)
        provider._isPaginated = false;

    const QUrl accountUrl = hasAccount() ? _accountState->account()->url() : QUrl();
    QVector<UnifiedSearchResult> rows;
    for (const QJsonValue &entry : entries) {
        const QVariantMap map = entry.toObject().toVariantMap();
        if (map.isEmpty())
            continue;
        rows.append(UnifiedSearchResult::fromEntry(map, provider._id, provider._name, provider._order, accountUrl));
    }
    if (fetchedMore)
        appendResultsToProvider(rows, provider);
    else
        appendResults(rows, provider);
}

void UnifiedSearchResultsListModel::appendResults(QVector<UnifiedSearchResult> results, const UnifiedSearchProvider &provider)
{
    // The load-more row closes the block. It carries the provider's order and name as well,
    // because the search for an insertion point below compares each row, this kind included.
    if (provider._cursor > 0 && provider._isPaginated) {
        UnifiedSearchResult trigger;
        trigger._providerId = provider._id;
        trigger._providerName = provider._name;
        trigger._order = provider._order;
        trigger._type = UnifiedSearchResult::FetchMoreTrigger;
        results.append(trigger);
    }
    if (results.isEmpty())
        return;
    // The block goes before the first row that sorts after it by order, then by name, or to the
    // end. With blocks of order 1 (rows 0 to 3) and order 9 (from row 4), a provider of order 5 is
    // inserted at row 4, whichever answered first.
    int at = _results.size();
    for (int i = 0; i < _results.size(); ++i) {
        const UnifiedSearchResult &row = _results.at(i);
        if (row._order > provider._order || (row._order == provider._order && row._providerName > provider._name)) {
            at = i;
            break;
        }
    }
    // The last row is inclusive: 3 rows at 4 are announced as 4 to 6. The announcement has to
    // enclose the change of the vector, or views lose track of their rows.
    beginInsertRows(QModelIndex(), at, at + results.size() - 1);
    for (int i = 0; i < results.size(); ++i)
        _results.insert(at + i, results.at(i));
    endInsertRows();
}

void UnifiedSearchResultsListModel::appendResultsToProvider(const QVector<UnifiedSearchResult> &results, const UnifiedSearchProvider &provider)
{
    if (results.isEmpty())
        return;
    // Looks from the end for the provider's last hit and inserts right after it, which keeps the
    // load-more row below the new hits.
    int last = -1;
    for (int i = _results.size() - 1; i >= 0; --i) {
        const UnifiedSearchResult &row = _results.at(i);
        if (row._type == UnifiedSearchResult::Default && row._providerId == provider._id) {
            last = i;
            break;
        }
    }
    if (last < 0)
        return;
    const int at = last + 1;
    beginInsertRows(QModelIndex(), at, at + results.size() - 1);
    for (int i = 0; i < results.size(); ++i)
        _results.insert(at + i, results.at(i));
    endInsertRows();
    if (!provider._isPaginated)
        removeFetchMoreTrigger(provider._id);
}

void UnifiedSearchResultsListModel::removeFetchMoreTrigger(const QString &providerId)
{
    // Type and provider both have to match, since each provider with more pages has such a row of
    // its own.
    for (int i = _results.size() - 1; i >= 0; --i) {
        const UnifiedSearchResult &row = _results.at(i);
        if (row._type != UnifiedSearchResult::FetchMoreTrigger || row._providerId != providerId)
            continue;
        if (i == 0)
            return;
        beginRemoveRows(QModelIndex(), i, i);
        _results.removeAt(i);
        endRemoveRows();
        return;
    }
}

void UnifiedSearchResultsListModel::fetchMoreTriggerClicked(const QString &providerId)
{
    // One further page at a time, and none while a search runs: its answer would otherwise meet
    // rows that are still being built up.
    if (isSearchInProgress() || !_currentFetchMoreInProgressProviderId.isEmpty())
        return;
    // An unknown id yields a default provider with an empty id, which the next check turns away.
    const UnifiedSearchProvider provider = _providers.value(providerId);
    if (provider._id.isEmpty() || provider._id != providerId || !provider._isPaginated)
        return;
    _currentFetchMoreInProgressProviderId = providerId;
    emit currentFetchMoreInProgressProviderIdChanged();
    startSearchForProvider(providerId, provider._cursor);
}

QString UnifiedSearchResultsListModel::localFolderOf(const QString &dir, const QString &scrollTo) const
{
    // The hit's name may itself hold folders, so the directory is cut from the joined path:
    // "/Docs" and "sub/a.txt" give "/Docs/sub". Both parts come from a URL the server sent and are
    // checked before they touch the disk; "/Docs" with "/a.txt" leaves "/Docs/", which is refused
    // for its empty component.
    const QString joined = dir + QLatin1Char('/') + scrollTo;
    const QString directory = joined.left(joined.lastIndexOf(QLatin1Char('/')));
    if (!isCleanServerPath(directory) || !isCleanServerPath(scrollTo))
        return QString();
    const QStringList found = FolderMan::instance()->findFileInLocalFolders(directory.isEmpty() ? QStringLiteral("/") : directory,
        _accountState->account());
    for (const QString &path : found) {
        const QFileInfo info(path);
        if (!info.isDir())
            continue;
        // Inside one of this account's sync folders also after links are followed.
        const QString canonical = info.canonicalFilePath() + QLatin1Char('/');
        // The slash appended above lets a sync folder's root match a stored path that ends in a
        // slash. The path returned is the one found, not the one with its links resolved.
        for (const Folder *folder : FolderMan::instance()->map()) {
            if (folder->accountState() == _accountState.data() && canonical.startsWith(folder->path()))
                return path;
        }
    }
    return QString();
}

void UnifiedSearchResultsListModel::resultClicked(const QString &providerId, const QUrl &resourceUrl) const
{
    const QUrlQuery query(resourceUrl);
    const QString dir = query.queryItemValue(QStringLiteral("dir"), QUrl::FullyDecoded);
    const QString scrollTo = query.queryItemValue(QStringLiteral("scrollto"), QUrl::FullyDecoded);
    // Only a file hit that names both a directory and an entry is looked up locally. If no local
    // folder fits, it falls through to the browser like any other hit.
    if (providerId.contains(QLatin1String("file"), Qt::CaseInsensitive) && !dir.isEmpty() && !scrollTo.isEmpty()) {
        if (!hasAccount())
            return;
        const QString local = localFolderOf(dir, scrollTo);
        if (!local.isEmpty()) {
            qCInfo(lcUnifiedSearch) << "Opening file:" << local;
            UrlOpener::open(QUrl::fromLocalFile(local));
            return;
        }
    }
    // Other schemes could start a local program or open a local file, so a server's result gets no
    // further than this.
    if (!isWebResultUrl(resourceUrl)) {
        qCWarning(lcUnifiedSearch) << "Not opening a search result that is no web address:" << resourceUrl.toString(QUrl::RemoveUserInfo);
        return;
    }
    Utility::openBrowser(resourceUrl);
}

} // namespace FHC
