#pragma once

#include "network/accessmanager.h"

#include <QPointer>

namespace FHC {

class WebFlowCredentials;

/**
 * Puts the web-flow credentials on requests to the account's own origin; the
 * manager may outlive the credentials, then it adds nothing.
 */
class WebFlowCredentialsAccessManager : public AccessManager
{
    Q_OBJECT
public:
    explicit WebFlowCredentialsAccessManager(const WebFlowCredentials *cred, QObject *parent = nullptr);

protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request, QIODevice *outgoingData = nullptr) override;

private:
    QPointer<const WebFlowCredentials> _cred;
};

} // namespace FHC
