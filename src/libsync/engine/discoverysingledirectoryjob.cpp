/*
 * Lists one remote directory and reports its entries, or an error, once through finished().
 * start() sends the PROPFIND; the first entry that arrives describes the directory itself, and the
 * later ones are collected in _results. When the listing ends, an encrypted directory takes a
 * detour through the metadata source, which supplies the plain names, before reportEntries()
 * checks the names and hands them over. Each outcome goes through report(), which drops a second
 * one and schedules the job's deletion. Settings such as the root flag have to be in place before
 * start(), since they decide which properties are requested.
 */
#include "engine/discoverysingledirectoryjob.h"

#include "common/checksums/checksums.h"
#include "engine/foldermetadatasource.h"
#include "network/account.h"
#include "network/davnamespaces.h"
#include "network/jobs/lscoljob.h"
#include "network/jobs/lscolxmlparser.h"

#include <QLoggingCategory>
#include <QNetworkReply>

namespace FHC {

Q_LOGGING_CATEGORY(lcDiscovery, "tidewell.sync.discovery", QtInfoMsg)

namespace {

    // Properties are requested with their namespace but looked up in the reply by bare name, such
    // as "size".
    QByteArray fhProperty(const char *name) { return QByteArray(fhNamespaceUri) + ':' + name; }

    // A name that would leave its directory, or name no entry at all, once made a path.
    bool isUnsafeName(const QString &name)
    {
        return name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") || name.contains(QLatin1Char('/'))
            || name.contains(QChar(0));
    }

    // Keys come in ascending order, so "permissions" is known before "share-types".
    void propertyMapToRemoteInfo(const QMap<QString, QString> &map, RemoteInfo &result)
    {
        for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
            const QString &property = it.key();
            const QString &value = it.value();
            if (property == QLatin1String("resourcetype")) {
                result.isDirectory = value.contains(QLatin1String("collection"));
            } else if (property == QLatin1String("getlastmodified")) {
                // An unreadable date leaves modtime untouched and marks the entry with an error
                // instead.
                const QDateTime date = QDateTime::fromString(value, Qt::RFC2822Date);
                if (date.isValid()) {
                    result.modtime = date.toSecsSinceEpoch();
                } else if (result.errorString.isEmpty()) {
                    // Taking a made-up time would stamp it on the local file.
                    result.errorString = DiscoverySingleDirectoryJob::tr("Server reported no %1").arg(DiscoverySingleDirectoryJob::tr("modification time"));
                }
            } else if (property == QLatin1String("getcontentlength")) {
                bool ok = false;
                const qint64 size = value.toLongLong(&ok);
                // A length that is negative or not a number becomes 0, while an absent one leaves
                // the caller's -1 in place.
                result.size = ok && size >= 0 ? size : 0;
            } else if (property == QLatin1String("getetag")) {
                // Read as a download's answer is: the two are compared for one version.
                result.etag = parseEtag(value.toUtf8().constData());
            } else if (property == QLatin1String("id")) {
                result.fileId = value.toUtf8();
            } else if (property == QLatin1String("downloadURL")) {
                result.directDownloadUrl = value;
            } else if (property == QLatin1String("dDC")) {
                result.directDownloadCookies = value;
            } else if (property == QLatin1String("permissions")) {
                result.remotePerm = RemotePermissions::fromServerString(value);
            } else if (property == QLatin1String("checksums")) {
                result.checksumHeader = findBestChecksum(value.toUtf8());
            } else if (property == QLatin1String("share-types") && !value.isEmpty()) {
                if (result.remotePerm.isNull())
                    qCWarning(lcDiscovery) << "Server returned a share type, but no permissions?";
                else
                    result.remotePerm.setPermission(RemotePermissions::IsShared);
            } else if (property == QLatin1String("is-encrypted")) {
                result.isE2eEncrypted = value == QLatin1String("1");
            }
        }
        // Done after the loop because "getcontentlength" sorts before "resourcetype": only now is
        // it known whether a reported length belongs to a directory and has to be dropped. Without
        // a readable "size", sizeOfFolder keeps its default.
        if (result.isDirectory) {
            bool ok = false;
            const qint64 sizeOfFolder = map.value(QStringLiteral("size")).toLongLong(&ok);
            if (ok)
                result.sizeOfFolder = sizeOfFolder;
            result.size = 0;
        }
    }

} // namespace

DiscoverySingleDirectoryJob::DiscoverySingleDirectoryJob(const AccountPtr &account, const QString &path, QObject *parent)
    : QObject(parent)
    , _subPath(path)
    , _account(account)
{
}

void DiscoverySingleDirectoryJob::start()
{
    auto job = new LsColJob(_account, _subPath, this);

    QList<QByteArray> props {
        "resourcetype",
        "getlastmodified",
        "getcontentlength",
        "getetag",
        fhProperty("size"),
        fhProperty("id"),
        fhProperty("fileid"),
        fhProperty("downloadURL"),
        fhProperty("dDC"),
        fhProperty("permissions"),
        fhProperty("checksums"),
    };
    // Fingerprint support is told apart later by whether this property comes back at all, so it is
    // asked for at the root only.
    if (_isRootPath)
        props << fhProperty("data-fingerprint");
    if (_account->serverVersionInt() >= Account::makeServerVersion(10, 0, 0))
        props << fhProperty("share-types");
    if (_account->capabilities().clientSideEncryptionAvailable())
        props << QByteArray(twNamespaceUri) + ":is-encrypted";
    job->setProperties(props);

    connect(job, &LsColJob::directoryListingIterated, this, &DiscoverySingleDirectoryJob::directoryListingIteratedSlot);
    connect(job, &LsColJob::directoryListingInvalidName, this, &DiscoverySingleDirectoryJob::directoryListingInvalidNameSlot);
    connect(job, &LsColJob::finishedWithError, this, &DiscoverySingleDirectoryJob::lsJobFinishedWithErrorSlot);
    connect(job, &LsColJob::finishedWithoutError, this, &DiscoverySingleDirectoryJob::lsJobFinishedWithoutErrorSlot);
    job->start();

    _lsColJob = job;
}

void DiscoverySingleDirectoryJob::abort()
{
    if (_lsColJob && _lsColJob->reply() && _lsColJob->reply()->isRunning())
        _lsColJob->reply()->abort();
}

void DiscoverySingleDirectoryJob::directoryListingIteratedSlot(const QString &file, const QMap<QString, QString> &properties)
{
    if (!_ignoredFirst) {
        // The directory itself.
        _ignoredFirst = true;
        // Kept so that a later entry with the very same path can be recognised below.
        _listedPath = file;
        readDirectoryProperties(properties);
    } else {
        RemoteInfo result;
        // A second entry of the directory itself is a child named "." (an href ending in "%2E").
        result.name = file == _listedPath ? QStringLiteral(".") : file.mid(file.lastIndexOf(QLatin1Char('/')) + 1);
        if (result.name.isNull())
            result.name = QLatin1String(""); // no href: still an entry, to be refused by name
        // Means that no size was reported; a content length or a directory type replaces it.
        result.size = -1;
        propertyMapToRemoteInfo(properties, result);
        // _isExternalStorage comes from the first entry, so it is settled before any child is
        // looked at.
        if (_isExternalStorage && result.remotePerm.hasPermission(RemotePermissions::IsMountPoint)) {
            // Only the mount point itself carries M; what lies inside carries m.
            result.remotePerm.unsetPermission(RemotePermissions::IsMountPoint);
            result.remotePerm.setPermission(RemotePermissions::IsInsideMount);
        }
        _results.append(result);
    }

    const auto etag = properties.constFind(QStringLiteral("getetag"));
    // The directory's own ETag normally, as its entry comes first; if that has none, the first one
    // found among the later entries is taken.
    if (etag != properties.constEnd() && _firstEtag.isEmpty())
        _firstEtag = parseEtag(etag->toUtf8().constData());
}

void DiscoverySingleDirectoryJob::directoryListingInvalidNameSlot(const QString &name, const QMap<QString, QString> &properties)
{
    RemoteInfo result;
    result.name = name;
    result.size = -1;
    propertyMapToRemoteInfo(properties, result);
    // Set after the properties are read, so that it replaces a complaint about the date. The entry
    // stays in the list and is reported with its error.
    result.errorString = tr("The server reported an invalid file name");
    _results.append(result);
}

void DiscoverySingleDirectoryJob::readDirectoryProperties(const QMap<QString, QString> &properties)
{
    _isFolder = properties.value(QStringLiteral("resourcetype")).contains(QLatin1String("collection"));
    const auto permissions = properties.constFind(QStringLiteral("permissions"));
    if (permissions != properties.constEnd()) {
        const auto perm = RemotePermissions::fromServerString(*permissions);
        // Sent while the listing is still being read, so receivers have the permissions before
        // finished() delivers the entries.
        emit firstDirectoryPermissions(perm);
        _isExternalStorage = perm.hasPermission(RemotePermissions::IsMountPoint);
    }
    const auto fingerprint = properties.constFind(QStringLiteral("data-fingerprint"));
    if (fingerprint != properties.constEnd()) {
        _dataFingerprint = fingerprint->toUtf8();
        // An empty _dataFingerprint is thereby left to mean that the server did not send the
        // property.
        if (_dataFingerprint.isEmpty()) {
            // The server supports fingerprints but has none set.
            _dataFingerprint = "[empty]";
        }
    }
    // This is "fileid", not the "id" stored for the entries; the metadata source is asked by it,
    // and its answers are matched against it.
    const auto fileId = properties.constFind(QStringLiteral("fileid"));
    if (fileId != properties.constEnd())
        _numericFileId = fileId->toUtf8();
    const auto encrypted = properties.constFind(QStringLiteral("is-encrypted"));
    if (encrypted != properties.constEnd() && *encrypted == QLatin1String("1"))
        _isE2eEncrypted = true;
}

void DiscoverySingleDirectoryJob::lsJobFinishedWithoutErrorSlot()
{
    // Even an empty directory lists itself, so a reply without a single entry was not a usable
    // listing.
    if (!_ignoredFirst) {
        report(HttpError { 0, tr("Server error: PROPFIND reply is not XML formatted!") });
        return;
    }
    const QDateTime serverTime = QDateTime::fromString(QString::fromUtf8(_lsColJob->responseTimestamp()), Qt::RFC2822Date);
    // Emitted before any metadata is fetched, so receivers get the ETag even if that fetch then
    // fails.
    emit etag(_firstEtag, serverTime);
    if (_isE2eEncrypted) {
        fetchE2eMetadata();
        return;
    }
    reportEntries();
}

void DiscoverySingleDirectoryJob::lsJobFinishedWithErrorSlot(QNetworkReply *reply)
{
    // Reads as 0 when no HTTP answer arrived, for instance after a failed connection.
    const int httpCode = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    QString message = _lsColJob ? _lsColJob->errorString() : reply->errorString();
    const QString contentType = reply->header(QNetworkRequest::ContentTypeHeader).toString();
    // The transfer itself succeeded here, so the reply has no error text that would explain the
    // failure. With a real network error the job's own message is kept.
    if (reply->error() == QNetworkReply::NoError && !contentType.contains(QLatin1String("application/xml; charset=utf-8")))
        message = tr("Server error: PROPFIND reply is not XML formatted!");
    qCWarning(lcDiscovery) << "LSCOL job error" << reply->errorString() << httpCode << reply->error();
    report(HttpError { httpCode, message });
}

void DiscoverySingleDirectoryJob::fetchE2eMetadata()
{
    if (!_metadataSource) {
        qCWarning(lcDiscovery) << "No folder metadata source for" << _subPath << "- proceeding with the encrypted names";
        reportEntries();
        return;
    }
    // Connected before the request goes out, so that an immediate answer is not missed.
    connect(_metadataSource, &FolderMetadataSource::plainNamesFetched, this, &DiscoverySingleDirectoryJob::metadataReceived);
    connect(_metadataSource, &FolderMetadataSource::fetchFailed, this, &DiscoverySingleDirectoryJob::metadataError);
    // A source that goes away would otherwise leave the listing unreported.
    connect(_metadataSource, &QObject::destroyed, this, [this] { metadataError(_numericFileId, 0); });
    _metadataSource->fetchPlainNames(_numericFileId);
}

void DiscoverySingleDirectoryJob::metadataReceived(const QByteArray &fileId, const QHash<QString, QString> &plainNameByEncryptedName)
{
    // The source's signals reach each listing connected to it, so answers are told apart by the
    // file id.
    if (fileId != _numericFileId)
        return; // another listing's answer
    qCDebug(lcDiscovery) << "Metadata received, applying it to the result list";
    for (RemoteInfo &info : _results) {
        const auto plainName = plainNameByEncryptedName.constFind(info.name);
        // An entry the metadata does not mention keeps its name from the server and is not marked
        // as encrypted here.
        if (plainName == plainNameByEncryptedName.constEnd())
            continue;
        info.isE2eEncrypted = true;
        // Built before the name is overwritten. The leading "/" of _subPath is dropped: "/Docs/x"
        // with the entry "a1b2" gives "Docs/x/a1b2".
        info.e2eMangledName = _subPath.mid(1) + QLatin1Char('/') + info.name;
        info.name = *plainName;
    }
    // The plain names pass the same checks as server names, so a decrypted "../x" or two entries
    // decrypted to one name are marked as errors.
    reportEntries();
}

void DiscoverySingleDirectoryJob::metadataError(const QByteArray &fileId, int httpReturnCode)
{
    if (fileId != _numericFileId)
        return;
    // An empty listing has no names to mistake, so it may go on without the metadata.
    if (!_results.isEmpty()) {
        // Without their real names the entries match nothing here: each would
        // be taken as new on the server and every synced one as deleted.
        qCWarning(lcDiscovery) << "E2EE Metadata job error; the encrypted folder is left alone" << fileId << httpReturnCode;
        // Codes from 403 up are passed on, so 404 stays 404. Lower ones become 500, among them the
        // 0 sent when the source is destroyed.
        report(HttpError { httpReturnCode >= 403 ? httpReturnCode : 500, tr("Could not read the metadata of the encrypted folder.") });
        return;
    }
    qCWarning(lcDiscovery) << "E2EE Metadata job error. Trying to proceed without it." << fileId << httpReturnCode;
    reportEntries();
}

void DiscoverySingleDirectoryJob::markUnusableNames()
{
    QHash<QString, int> count;
    // Counted in a pass of its own so that the first of two equal names is marked as well: "a",
    // "b", "a" marks both "a" entries and leaves "b". Entries that already have an error are
    // counted too.
    for (const RemoteInfo &info : qAsConst(_results))
        ++count[info.name];
    for (RemoteInfo &info : _results) {
        // An earlier, more specific error is kept.
        if (!info.errorString.isEmpty())
            continue;
        if (isUnsafeName(info.name)) {
            qCWarning(lcDiscovery) << "Refusing the server's file name" << info.name << "in" << _subPath;
            info.errorString = tr("The server reported an invalid file name");
        } else if (count.value(info.name) > 1) {
            // Neither may stand for the other: which one the user meant is unknown.
            qCWarning(lcDiscovery) << "The server reported" << info.name << "more than once in" << _subPath;
            info.errorString = tr("The server reported more than one item with this name");
        }
    }
}

// The single exit for success and failure alike.
void DiscoverySingleDirectoryJob::report(const HttpResult<QVector<RemoteInfo>> &result)
{
    if (_reported) {
        qCWarning(lcDiscovery) << "Dropping a second result of the listing of" << _subPath;
        return;
    }
    // Set before finished() is emitted, so a second result set off by a receiver is dropped.
    _reported = true;
    // Stops late answers, and the source's destruction, from reaching a job that has already
    // reported.
    if (_metadataSource)
        _metadataSource->disconnect(this);
    emit finished(result);
    // Deferred because this may run inside a slot called by the listing job or the metadata
    // source.
    deleteLater();
}

void DiscoverySingleDirectoryJob::reportEntries()
{
    markUnusableNames();
    report(_results);
}

} // namespace FHC
