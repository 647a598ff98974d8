/*
 * Gives each network request its own id, sent as a header and written to the log, so that a log
 * line can be matched with a request. Qt calls createRequest() for get(), post() and the like.
 */
#include "accessmanager.h"

#include "httplogger.h"

#include <QLoggingCategory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUuid>

Q_LOGGING_CATEGORY(lcAccessManager, "tidewell.sync.accessmanager", QtInfoMsg)

namespace FHC {

AccessManager::AccessManager(QObject *parent)
    : QNetworkAccessManager(parent)
{
}

QByteArray AccessManager::generateRequestId()
{
    return QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
}

QNetworkReply *AccessManager::createRequest(QNetworkAccessManager::Operation op, const QNetworkRequest &request,
    QIODevice *outgoingData)
{
    // The request passed in is const, so the header goes on a copy.
    QNetworkRequest newRequest(request);

    const QByteArray verb = newRequest.attribute(QNetworkRequest::CustomVerbAttribute).toByteArray();
    const QByteArray requestId = generateRequestId();
    // RemoveUserInfo keeps a user name or password in the address out of the log.
    qCInfo(lcAccessManager) << op << verb << newRequest.url().toString(QUrl::RemoveUserInfo) << "has X-Request-ID"
                            << requestId;
    newRequest.setRawHeader("X-Request-ID", requestId);

    auto reply = QNetworkAccessManager::createRequest(op, newRequest, outgoingData);
    HttpLogger::logRequest(reply, op, outgoingData);
    return reply;
}

} // namespace FHC
