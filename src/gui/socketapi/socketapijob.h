#pragma once

#include <QJsonObject>
#include <QObject>
#include <QSharedPointer>

namespace FHC {

class SocketListener;

/** One request of the "ASYNC_" form, answered with "RESOLVE|" or "REJECT|" and its id. */
class SocketApiJob : public QObject
{
    Q_OBJECT
public:
    SocketApiJob(const QString &jobId, const QSharedPointer<SocketListener> &listener, const QJsonObject &arguments);

    void resolve(const QString &response = QString());
    void resolve(const QJsonObject &response);
    void reject(const QString &response);

    const QJsonObject &arguments() const { return _arguments; }

private:
    QString _jobId;
    QSharedPointer<SocketListener> _listener;
    QJsonObject _arguments;
};

} // namespace FHC
