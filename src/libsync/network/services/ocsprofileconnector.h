#pragma once

#include "quaystonesyncexport.h"

#include <QJsonDocument>
#include <QObject>
#include <QPixmap>
#include <QSharedPointer>
#include <QString>
#include <QUrl>

#include <cstddef>
#include <vector>

namespace FHC {

class Account;
using AccountPtr = QSharedPointer<Account>;

/** One entry of a user's hovercard: a titled link with an icon. */
struct QUAYSTONESYNC_EXPORT HovercardAction
{
public:
    HovercardAction();
    HovercardAction(QString title, QUrl iconUrl, QUrl link);

    QString _title;
    QUrl _iconUrl;
    QPixmap _icon;
    QUrl _link;
};

/** The hovercard of one user: its actions in the server's order. */
struct QUAYSTONESYNC_EXPORT Hovercard
{
    std::vector<HovercardAction> _actions;
};

/**
 * Fetches the hovercard of one user and then its action icons, one by one.
 * Only http(s) links from the server are kept; any other link reads as
 * "no-link", so a menu never opens another kind of address.
 */
class QUAYSTONESYNC_EXPORT OcsProfileConnector : public QObject
{
    Q_OBJECT
public:
    explicit OcsProfileConnector(AccountPtr account, QObject *parent = nullptr);

    void fetchHovercard(const QString &userId);
    const Hovercard &hovercard() const;

signals:
    void error();
    void hovercardFetched();
    void iconLoaded(std::size_t hovercardActionIndex);

private:
    void onHovercardFetched(const QJsonDocument &json, int statusCode);

    void fetchIcons();
    void startFetchIconJob(std::size_t hovercardActionIndex);
    void loadHovercardActionIcon(std::size_t hovercardActionIndex, const QByteArray &iconData);
    void setHovercardActionIcon(std::size_t index, const QPixmap &pixmap);

    AccountPtr _account;
    Hovercard _currentHovercard;
};

} // namespace FHC

Q_DECLARE_METATYPE(FHC::HovercardAction)
Q_DECLARE_METATYPE(FHC::Hovercard)
