#pragma once

#include "engine/remoteinfo.h"
#include "engine/syncfileitem.h"
#include "network/httperror.h"
#include "quaystonesyncexport.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>

namespace FHC {

class FarhavenPropagator;

/**
 * The ETag that a folder's DELETE sends in If-Match, so that nothing changed
 * by somebody else since discovery goes with it.
 *
 * That is the ETag discovery saw, unless this run moved things out of the
 * folder: its own MOVEs changed the ETag on the server, and the DELETE would
 * be refused for them. The folder is then listed again, and so are the
 * folders on the way to what was moved out. When they hold exactly what
 * discovery saw, less what was moved, the folder's ETag from that listing is
 * the one. Whatever else differs leaves the ETag discovery saw, which the
 * server refuses, and the next run looks again.
 *
 * A DELETE on the listed ETag that the server accepts finds the folder as it
 * was listed, and so also the subfolders listed after it: a change below the
 * folder changes its ETag.
 */
class QUAYSTONESYNC_EXPORT RemovalPrecondition : public QObject
{
    Q_OBJECT
public:
    /// `remotePath`: where the folder is on the server now, relative to the remote root.
    RemovalPrecondition(FarhavenPropagator *propagator, const SyncFileItemPtr &folder, const QString &remotePath, QObject *parent);

    /// Reports `ready` once; at once when the run moved nothing out of the folder.
    /// Deleting the object stops it without a report.
    void start();

signals:
    void ready(const QByteArray &etag);

private:
    void listNext();
    void listed(const QString &folder, bool isFolder, const HttpResult<QVector<RemoteInfo>> &result);
    /// The entries of `folder` as discovery saw them, less what was moved; empty when they are.
    QString differenceIn(const QString &folder, const QVector<RemoteInfo> &entries);
    bool leadsToMoved(const QString &path) const;
    /// Where the journal holds the folder's row now.
    QString journalPath() const;
    /// A relative path as the server names it.
    QString serverPath(const QString &path, ItemType type) const;
    void giveDiscovered(const QString &reason);

    FarhavenPropagator *_propagator;
    SyncFileItemPtr _folder;
    QString _remotePath;
    QHash<QString, QByteArray> _seen; // below the folder, by relative path: the ETags discovery saw
    QSet<QString> _moved; // below the folder, relative: what this run moved away
    QStringList _toList; // relative folders whose listing is still due
    QByteArray _listedEtag;
};

} // namespace FHC
