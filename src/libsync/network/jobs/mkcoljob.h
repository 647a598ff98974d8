/*
 * Declares a job that takes its target and extra headers at construction, sends the request in
 * start() and answers with one of two signals.
 */
#pragma once

#include "network/abstractnetworkjob.h"

#include <QMap>

namespace FHC {

/// Creates one collection, below the WebDAV root or at a full URL.
class QUAYSTONESYNC_EXPORT MkColJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    explicit MkColJob(AccountPtr account, const QString &path, QObject *parent = nullptr);
    explicit MkColJob(AccountPtr account, const QString &path, const QMap<QByteArray, QByteArray> &extraHeaders,
        QObject *parent = nullptr);
    explicit MkColJob(AccountPtr account, const QUrl &url, const QMap<QByteArray, QByteArray> &extraHeaders,
        QObject *parent = nullptr);
    void start() override;

signals:
    void finishedWithError(QNetworkReply *reply);
    void finishedWithoutError();

private:
    bool finished() override;

    // Takes precedence over path() when valid; the constructors taking a path leave it empty.
    QUrl _fullUrl;
    // Raw header names and values, copied into the request by start().
    QMap<QByteArray, QByteArray> _additionalHeaders;
};

} // namespace FHC
