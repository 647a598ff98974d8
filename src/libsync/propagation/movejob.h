#pragma once

#include "network/abstractnetworkjob.h"

#include <QMap>

namespace FHC {

/**
 * Sends one WebDAV MOVE with a "Destination" header (an absolute path on the
 * server, percent-encoded here) and the caller's extra headers; adds no
 * precondition of its own. Does not judge the answer: receivers read the
 * reply in the slot connected to `finishedSignal`.
 */
class QUAYSTONESYNC_EXPORT MoveJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    /// Moves `path` below the account's WebDAV root.
    explicit MoveJob(AccountPtr account, const QString &path, const QString &destination, QObject *parent = nullptr);
    explicit MoveJob(AccountPtr account, const QString &path, const QString &destination,
        const QMap<QByteArray, QByteArray> &extraHeaders, QObject *parent = nullptr);
    /// Moves `url` as given.
    explicit MoveJob(AccountPtr account, const QUrl &url, const QString &destination,
        const QMap<QByteArray, QByteArray> &extraHeaders, QObject *parent = nullptr);

    void start() override;

signals:
    void finishedSignal();

private:
    bool finished() override;

    QString _destination;
    QUrl _url;
    QMap<QByteArray, QByteArray> _extraHeaders;
};

} // namespace FHC
