#pragma once

#include "network/abstractnetworkjob.h"

#include <QJsonDocument>

namespace FHC {

/**
 * Stores the account's encrypted private key: POST to the given path with the
 * form field "privateKey". The caller judges the status.
 */
class QUAYSTONESYNC_EXPORT StorePrivateKeyApiJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    StorePrivateKeyApiJob(const AccountPtr &account, const QString &path, QObject *parent = nullptr);
    void setPrivateKey(const QByteArray &privateKey);

public slots:
    void start() override;

signals:
    void jsonReceived(const QJsonDocument &json, int statusCode);

private:
    bool finished() override;

    QByteArray _body;
};

} // namespace FHC
