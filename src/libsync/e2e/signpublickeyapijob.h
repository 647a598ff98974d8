#pragma once

#include "network/abstractnetworkjob.h"

#include <QJsonDocument>

namespace FHC {

/**
 * Sends the certificate request for the server to sign: POST to the given path
 * with the form field "csr". The caller judges the status.
 */
class QUAYSTONESYNC_EXPORT SignPublicKeyApiJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    SignPublicKeyApiJob(const AccountPtr &account, const QString &path, QObject *parent = nullptr);
    void setCsr(const QByteArray &csr);

public slots:
    void start() override;

signals:
    void jsonReceived(const QJsonDocument &json, int statusCode);

private:
    bool finished() override;

    QByteArray _body;
};

} // namespace FHC
