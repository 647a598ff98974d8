#pragma once

#include "quaystonesyncexport.h"

#include <QNetworkReply>
#include <QObject>
#include <QSharedPointer>
#include <QUrl>

namespace FHC {

class Account;
using AccountPtr = QSharedPointer<Account>;

/**
 * A plain GET of an icon the server named; deletes itself once done. Only
 * http(s) addresses are fetched, and the account's credentials go only to
 * the account's own origin.
 */
class QUAYSTONESYNC_EXPORT IconJob : public QObject
{
    Q_OBJECT
public:
    explicit IconJob(AccountPtr account, const QUrl &url, QObject *parent = nullptr);

signals:
    void jobFinished(QByteArray iconData);
    void error(QNetworkReply::NetworkError errorType);

private slots:
    void finished();
};

} // namespace FHC
