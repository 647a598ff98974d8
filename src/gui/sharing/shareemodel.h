#pragma once

#include "network/account.h"
#include "sharing/sharee.h"

#include <QAbstractListModel>
#include <QJsonDocument>
#include <QSharedPointer>
#include <QVector>

namespace FHC {

/**
 * The recipients the server offers for a search text, without those that
 * already have a share. Each search replaces the rows with its result; the
 * reply that arrives last wins. A failed search keeps the rows.
 */
class ShareeModel : public QAbstractListModel
{
    Q_OBJECT
public:
    using ShareeSet = QVector<QSharedPointer<Sharee>>;

    enum LookupMode {
        LocalSearch = 0,
        GlobalSearch = 1,
    };
    Q_ENUM(LookupMode)

    /// `itemType` is "file" or "folder".
    ShareeModel(AccountPtr account, const QString &itemType, QObject *parent = nullptr);

    /// Sharees of the same type and id as one in `blacklist` are left out of the result.
    void fetch(const QString &search, const ShareeSet &blacklist, LookupMode lookupMode);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QSharedPointer<Sharee> getSharee(int row) const;

signals:
    void shareesReady();
    void displayErrorMessage(int code, const QString &message);

private slots:
    void shareesFetched(const QJsonDocument &reply);

private:
    void setNewSharees(const ShareeSet &newSharees);
    bool isBlacklisted(const Sharee &sharee) const;

    AccountPtr _account;
    QString _itemType;
    ShareeSet _sharees;
    ShareeSet _shareeBlacklist;
};

} // namespace FHC
