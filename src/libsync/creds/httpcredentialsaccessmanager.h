#pragma once

#include "network/accessmanager.h"

#include <QPointer>

namespace FHC {

class HttpCredentials;

/**
 * The access manager of accounts with HTTP credentials: puts the password or
 * access token and the client certificate on requests to the account's own
 * origin, and marks requests sent while a token is being renewed so that
 * their jobs wait for the new token.
 */
class QUAYSTONESYNC_EXPORT HttpCredentialsAccessManager : public AccessManager
{
    Q_OBJECT
public:
    explicit HttpCredentialsAccessManager(const HttpCredentials *cred, QObject *parent = nullptr);

protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request, QIODevice *outgoingData = nullptr) override;

private:
    // Credentials die before the manager when the account replaces them.
    QPointer<const HttpCredentials> _cred;
};

} // namespace FHC
