#pragma once

#include "quaystonesyncexport.h"

#include <QObject>
#include <QSharedPointer>

class QJsonDocument;
class QNetworkReply;

namespace FHC {

class Account;
using AccountPtr = QSharedPointer<Account>;

/**
 * Finds out which login a server wants, before the user has logged in: sends
 * three requests without credentials (a GET of the server URL, a PROPFIND of
 * the WebDAV root and the capabilities), reports the answer once through
 * authType() when all three have come back, and deletes itself.
 */
class QUAYSTONESYNC_EXPORT DetermineAuthTypeJob : public QObject
{
    Q_OBJECT
public:
    enum AuthType {
        NoAuthType, // never emitted
        WebViewFlow,
        Basic,
        OAuth,
        LoginFlowV2,
    };
    Q_ENUM(AuthType)

    explicit DetermineAuthTypeJob(AccountPtr account, QObject *parent = nullptr);

    void start();

signals:
    void authType(FHC::DetermineAuthTypeJob::AuthType);

private:
    void onGetFinished(QNetworkReply *reply);
    void onPropfindFinished(QNetworkReply *reply);
    void onCapabilitiesReceived(const QJsonDocument &json, int statusCode);
    void checkAllDone();

    AccountPtr _account;
    AuthType _resultGet = NoAuthType;
    AuthType _resultPropfind = NoAuthType;
    AuthType _resultOldFlow = NoAuthType;
    bool _getDone = false;
    bool _propfindDone = false;
    bool _oldFlowDone = false;
};

} // namespace FHC
