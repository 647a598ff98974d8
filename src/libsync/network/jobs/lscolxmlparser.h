#pragma once

#include "quaystonesyncexport.h"

#include <QHash>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

class QNetworkReply;

namespace FHC {

/// What a listing tells about one href beyond its properties.
struct QUAYSTONESYNC_EXPORT ExtraFolderInfo
{
    QByteArray fileId;
    qint64 size = -1;
};

/**
 * Normalises every ETag read from the server, in listings and answers alike:
 * drops a leading "W/", every "-gzip" and one pair of surrounding double
 * quotes. A null input gives an empty result.
 */
QUAYSTONESYNC_EXPORT QByteArray parseEtag(const char *header);

/**
 * Reads a 207 multistatus answer of a depth-1 PROPFIND as a stream and
 * reports the listed folder and its direct children with the properties the
 * server returned with status 200.
 */
class QUAYSTONESYNC_EXPORT LsColXMLParser : public QObject
{
    Q_OBJECT
public:
    explicit LsColXMLParser(QObject *parent = nullptr);

    /**
     * Parses `xml`, the answer for the folder at `expectedPath` (a decoded
     * URL path). Fills `fileInfo` with sizes and file ids by decoded href.
     * Returns true when the whole document was read; the last two signals
     * have then been emitted.
     */
    bool parse(const QByteArray &xml, QHash<QString, ExtraFolderInfo> *fileInfo, const QString &expectedPath);

signals:
    void directoryListingIterated(const QString &name, const QMap<QString, QString> &properties);
    /// A direct child whose decoded name holds "/"; never reported as an entry, as a folder or in the file info.
    void directoryListingInvalidName(const QString &name, const QMap<QString, QString> &properties);
    void directoryListingSubfolders(const QStringList &items);
    void finishedWithoutError();
    void finishedWithError(QNetworkReply *reply);
};

} // namespace FHC
