#pragma once

#include "network/abstractnetworkjob.h"

#include <QMap>

namespace FHC {

/**
 * Sends one WebDAV DELETE, optionally with the folder token of a locked
 * encrypted folder. Does not judge the answer: callers read the reply.
 */
class QUAYSTONESYNC_EXPORT DeleteJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    /// Deletes `path` below the account's WebDAV root.
    explicit DeleteJob(AccountPtr account, const QString &path, QObject *parent = nullptr);
    /// Deletes `url` as given.
    explicit DeleteJob(AccountPtr account, const QUrl &url, QObject *parent = nullptr);

    void start() override;

    QByteArray folderToken() const { return _folderToken; }
    void setFolderToken(const QByteArray &folderToken);
    /// Request headers added after the folder token, in key order (e.g. a precondition).
    void setExtraHeaders(const QMap<QByteArray, QByteArray> &headers) { _extraHeaders = headers; }

signals:
    void finishedSignal();

private:
    bool finished() override;

    QUrl _url;
    QByteArray _folderToken;
    QMap<QByteArray, QByteArray> _extraHeaders;
};

} // namespace FHC
