#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QSharedPointer>

namespace FHC {

class SocketListener;

/**
 * One request of the "V2/" form: a JSON object with "id" and "arguments",
 * answered with one line "<command>_RESULT:" and a JSON object holding the
 * same id and the result or an error. A job answers once; later answers are
 * dropped.
 */
class SocketApiJobV2 : public QObject
{
    Q_OBJECT
public:
    SocketApiJobV2(const QSharedPointer<SocketListener> &listener, const QByteArray &command, const QJsonObject &request);

    void success(const QJsonObject &response);
    void failure(const QString &error);

    const QJsonObject &arguments() const { return _arguments; }
    QByteArray command() const { return _command; }
    bool isAnswered() const { return _answered; }

signals:
    /// The answer has been sent.
    void finished();

private:
    void doFinish(const QJsonObject &object);

    QSharedPointer<SocketListener> _listener;
    QByteArray _command;
    QString _jobId;
    QJsonObject _arguments;
    bool _answered = false;
};

} // namespace FHC
