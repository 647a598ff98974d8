/*
 * Formats the answer to one request as a line of verdict, request id and payload, separated by
 * "|", and sends it through the listener.
 */
#include "socketapi/socketapijob.h"

#include "socketapi/socketlistener.h"

#include <QJsonDocument>

namespace FHC {

SocketApiJob::SocketApiJob(const QString &jobId, const QSharedPointer<SocketListener> &listener, const QJsonObject &arguments)
    : _jobId(jobId)
    , _listener(listener)
    , _arguments(arguments)
{
}

void SocketApiJob::resolve(const QString &response)
{
    _listener->sendMessage(QStringLiteral("RESOLVE|") + _jobId + QLatin1Char('|') + response);
}

void SocketApiJob::resolve(const QJsonObject &response)
{
    // Compact, because the indented form has line breaks and the listener refuses those.
    resolve(QString::fromUtf8(QJsonDocument(response).toJson(QJsonDocument::Compact)));
}

void SocketApiJob::reject(const QString &response)
{
    _listener->sendMessage(QStringLiteral("REJECT|") + _jobId + QLatin1Char('|') + response);
}

} // namespace FHC
