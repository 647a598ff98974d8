#pragma once

#include "tray/unifiedsearchresult.h"

#include <QAbstractListModel>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QMap>
#include <QPointer>
#include <QTimer>
#include <QVector>

#include <chrono>
#include <limits>

namespace FHC {

class AccountState;

Q_DECLARE_LOGGING_CATEGORY(lcUnifiedSearch)

/**
 * Unified search of one account: asks the server for its search providers
 * once, sends the term to each, keeps the hits in blocks by provider with a
 * row that loads a provider's further pages, and opens a clicked hit in its
 * local folder or in the browser.
 */
class UnifiedSearchResultsListModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(QString searchTerm READ searchTerm WRITE setSearchTerm NOTIFY searchTermChanged)
    Q_PROPERTY(QString errorString READ errorString NOTIFY errorStringChanged)
    Q_PROPERTY(QString currentFetchMoreInProgressProviderId READ currentFetchMoreInProgressProviderId NOTIFY currentFetchMoreInProgressProviderIdChanged)
    Q_PROPERTY(bool isSearchInProgress READ isSearchInProgress NOTIFY isSearchInProgressChanged)

public:
    enum DataRole {
        ProviderNameRole = Qt::UserRole + 1,
        ProviderIdRole,
        ImagePlaceholderRole,
        IconsRole,
        TitleRole,
        SublineRole,
        ResourceUrlRole,
        RoundedRole,
        TypeRole,
        TypeAsStringRole,
    };
    Q_ENUM(DataRole)

    struct UnifiedSearchProvider
    {
        QString _id;
        QString _name;
        qint32 _cursor = -1;
        qint32 _pageSize = -1;
        bool _isPaginated = false;
        qint32 _order = std::numeric_limits<qint32>::max();
    };

    /// The wait between the last change of the term and the search.
    static void setSearchStartDelay(std::chrono::milliseconds delay);

    explicit UnifiedSearchResultsListModel(AccountState *accountState, QObject *parent = nullptr);

    QVariant data(const QModelIndex &index, int role) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QHash<int, QByteArray> roleNames() const override;

    QString searchTerm() const { return _searchTerm; }
    QString errorString() const { return _errorString; }
    QString currentFetchMoreInProgressProviderId() const { return _currentFetchMoreInProgressProviderId; }
    /// From the term's provider list, when one is fetched, until the last provider answers.
    bool isSearchInProgress() const { return _searchInProgress; }

    Q_INVOKABLE void resultClicked(const QString &providerId, const QUrl &resourceUrl) const;
    Q_INVOKABLE void fetchMoreTriggerClicked(const QString &providerId);

public slots:
    void setSearchTerm(const QString &term);
    void slotSearchTermEditingFinished();
    void slotFetchProvidersFinished(const QJsonDocument &json, int statusCode);
    void slotSearchForProviderFinished(const QJsonDocument &json, int statusCode);

signals:
    void currentFetchMoreInProgressProviderIdChanged();
    void isSearchInProgressChanged();
    void errorStringChanged();
    void searchTermChanged();

private:
    bool hasAccount() const;
    void startSearch();
    void startSearchForProvider(const QString &providerId, qint32 cursor = -1);
    void parseResultsForProvider(const QJsonObject &data, const QString &providerId, bool fetchedMore = false);
    void appendResults(QVector<UnifiedSearchResult> results, const UnifiedSearchProvider &provider);
    void appendResultsToProvider(const QVector<UnifiedSearchResult> &results, const UnifiedSearchProvider &provider);
    void removeFetchMoreTrigger(const QString &providerId);
    void disconnectAndClearSearchJobs();
    void clearCurrentFetchMoreInProgressProviderId();
    void endProvidersFetch();
    void updateSearchInProgress();
    void appendError(const QString &message);
    /// The local folder a file hit names; empty unless it is a directory inside one of this account's sync folders.
    QString localFolderOf(const QString &dir, const QString &scrollTo) const;

    QPointer<AccountState> _accountState;
    QMap<QString, UnifiedSearchProvider> _providers;
    QVector<UnifiedSearchResult> _results;
    QString _searchTerm;
    QString _errorString;
    QString _currentFetchMoreInProgressProviderId;
    QMap<QString, QMetaObject::Connection> _searchJobConnections;
    QMetaObject::Connection _providersJobConnection;
    bool _searchInProgress = false;
    QTimer _unifiedSearchTextEditingFinishedTimer;
};

} // namespace FHC
