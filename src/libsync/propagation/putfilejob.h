#pragma once

#include "network/abstractnetworkjob.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QMap>
#include <QPointer>
#include <QUrl>

class QIODevice;

namespace FHC {

/**
 * Sends one PUT whose body is read from a device the job takes over: a whole
 * file or one chunk. It never judges the answer: the creator reads reply,
 * status and headers on `finishedSignal()`; the job deletes itself afterwards.
 */
class QUAYSTONESYNC_EXPORT PUTFileJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    /// Sends to `path` below the account's WebDAV root.
    PUTFileJob(AccountPtr account, const QString &path, QIODevice *device, const QMap<QByteArray, QByteArray> &headers, int chunk,
        QObject *parent = nullptr);
    /// Sends to `url`.
    PUTFileJob(AccountPtr account, const QUrl &url, QIODevice *device, const QMap<QByteArray, QByteArray> &headers, int chunk,
        QObject *parent = nullptr);
    ~PUTFileJob() override;

    void start() override;
    QString errorString() const override;

    QIODevice *device() const { return _device; }
    int chunk() const { return _chunk; }
    /// Milliseconds since start(); the chunk sizing reads it.
    qint64 msSinceStart() const { return _requestTimer.isValid() ? _requestTimer.elapsed() : 0; }

signals:
    void finishedSignal();
    void uploadProgress(qint64 sent, qint64 total);

protected:
    bool finished() override;

private:
    QPointer<QIODevice> _device;
    QMap<QByteArray, QByteArray> _headers;
    QString _errorString;
    QUrl _url;
    QElapsedTimer _requestTimer;
    int _chunk;
};

} // namespace FHC
