/*
 * Reads the id and arguments of one JSON request and sends its single reply: success() and
 * failure() both end in doFinish(), which sends the line and then emits finished().
 */
#include "socketapi/socketapijobv2.h"

#include "socketapi/socketlistener.h"

#include <QJsonDocument>
#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcSocketApi)

namespace FHC {

SocketApiJobV2::SocketApiJobV2(const QSharedPointer<SocketListener> &listener, const QByteArray &command, const QJsonObject &request)
    : _listener(listener)
    , _command(command)
    , _jobId(request.value(QStringLiteral("id")).toString())
    , _arguments(request.value(QStringLiteral("arguments")).toObject())
{
    // Only logged: the request is still served, and its reply carries an empty id.
    if (_jobId.isEmpty())
        qCWarning(lcSocketApi) << "A request without an id:" << _command;
}

void SocketApiJobV2::success(const QJsonObject &response)
{
    doFinish(response);
}

void SocketApiJobV2::failure(const QString &error)
{
    doFinish(QJsonObject { { QStringLiteral("error"), error } });
}

void SocketApiJobV2::doFinish(const QJsonObject &object)
{
    if (_answered) {
        qCWarning(lcSocketApi) << "Not answering" << _command << _jobId << "twice:" << object;
        return;
    }
    // Set before sending and before finished(), so a slot that answers again is stopped above.
    _answered = true;
    const QJsonObject reply { { QStringLiteral("arguments"), object }, { QStringLiteral("id"), _jobId } };
    _listener->sendMessage(QString::fromUtf8(_command) + QStringLiteral("_RESULT:")
        + QString::fromUtf8(QJsonDocument(reply).toJson(QJsonDocument::Compact)));
    emit finished();
}

} // namespace FHC
