#pragma once

#include "quaystonesyncexport.h"
#include "common/remotepermissions.h"
#include "engine/foldermetadatasource.h"
#include "engine/remoteinfo.h"
#include "network/httperror.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSharedPointer>
#include <QString>
#include <QVector>

class QNetworkReply;

namespace FHC {

class Account;
using AccountPtr = QSharedPointer<Account>;
class LsColJob;

/**
 * Lists one remote directory for discovery with a depth-1 PROPFIND: the
 * entries as RemoteInfo, and the directory's own ETag, permissions and, for
 * the sync root, the server's data fingerprint. The entries of an encrypted
 * directory get their plain names from the folder metadata source.
 *
 * Names the server sends are checked here, before anyone makes a path of
 * them: unsafe and duplicate names come back as entries with an error string.
 *
 * Reports `finished` exactly once and then deletes itself; deleting it (or its
 * parent) earlier ends it without a report.
 */
class QUAYSTONESYNC_EXPORT DiscoverySingleDirectoryJob : public QObject
{
    Q_OBJECT
public:
    /// `path` is the folder's remote path followed by the directory's server path, beginning with "/".
    explicit DiscoverySingleDirectoryJob(const AccountPtr &account, const QString &path, QObject *parent = nullptr);

    /// Marks the listing as the one of the sync root; call before start().
    void setIsRootPath() { _isRootPath = true; }
    /// Without a source, an encrypted directory's entries keep their encrypted names.
    void setFolderMetadataSource(FolderMetadataSource *source) { _metadataSource = source; }

    void start();
    /// Cancels a running request; `finished` then reports the error.
    void abort();

    /// The server's data fingerprint ("[empty]": supported, none set); read after `finished`.
    QByteArray _dataFingerprint;

    /// Whether the listed path itself is a folder on the server; read after `finished`.
    bool isFolder() const { return _isFolder; }

signals:
    void firstDirectoryPermissions(RemotePermissions permissions);
    void etag(const QByteArray &etag, const QDateTime &time);
    void finished(const HttpResult<QVector<RemoteInfo>> &result);

private slots:
    void directoryListingIteratedSlot(const QString &file, const QMap<QString, QString> &properties);
    void directoryListingInvalidNameSlot(const QString &name, const QMap<QString, QString> &properties);
    void lsJobFinishedWithoutErrorSlot();
    void lsJobFinishedWithErrorSlot(QNetworkReply *reply);
    void fetchE2eMetadata();
    void metadataReceived(const QByteArray &fileId, const QHash<QString, QString> &plainNameByEncryptedName);
    void metadataError(const QByteArray &fileId, int httpReturnCode);

private:
    void readDirectoryProperties(const QMap<QString, QString> &properties);
    void markUnusableNames();
    void reportEntries();
    void report(const HttpResult<QVector<RemoteInfo>> &result);

    QVector<RemoteInfo> _results;
    QString _subPath;
    QByteArray _firstEtag;
    QByteArray _numericFileId;
    AccountPtr _account;
    bool _ignoredFirst = false;
    bool _isFolder = false;
    bool _isRootPath = false;
    bool _isExternalStorage = false;
    bool _isE2eEncrypted = false;
    QPointer<LsColJob> _lsColJob;

    QString _listedPath; // the directory's own path as the listing reported it
    QPointer<FolderMetadataSource> _metadataSource;
    bool _reported = false;
};

} // namespace FHC
