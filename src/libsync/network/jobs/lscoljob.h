#pragma once

#include "network/abstractnetworkjob.h"
#include "network/jobs/lscolxmlparser.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QStringList>

namespace FHC {

/**
 * Lists one remote folder with a depth-1 PROPFIND for the properties the
 * caller chose, reporting the folder itself and each direct child.
 */
class QUAYSTONESYNC_EXPORT LsColJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    /// Lists `path` below the account's WebDAV root.
    explicit LsColJob(AccountPtr account, const QString &path, QObject *parent = nullptr);
    /// Lists a full URL, e.g. an upload folder.
    explicit LsColJob(AccountPtr account, const QUrl &url, QObject *parent = nullptr);

    void start() override;

    /**
     * Property names: a bare name for the "DAV:" namespace ("getetag"), or the
     * namespace URI, ":" and the local name ("http://farhaven.org/ns:fileid").
     */
    void setProperties(QList<QByteArray> properties);
    QList<QByteArray> properties() const;

    /// The PROPFIND body for `properties`.
    static QByteArray propfindBody(const QList<QByteArray> &properties);

    /// Filled while the listing is parsed; read it from slots of the signals.
    QHash<QString, ExtraFolderInfo> _extraInfoByPath;

signals:
    void directoryListingSubfolders(const QStringList &items);
    void directoryListingIterated(const QString &name, const QMap<QString, QString> &properties);
    /// A direct child whose decoded name holds "/"; never reported as an entry, as a folder or in the file info.
    void directoryListingInvalidName(const QString &name, const QMap<QString, QString> &properties);
    void finishedWithError(QNetworkReply *reply);
    void finishedWithoutError();

private:
    bool finished() override;

    QList<QByteArray> _requestedProperties;
    QUrl _fullUrl;
};

} // namespace FHC
