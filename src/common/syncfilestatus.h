#pragma once

#include "common/treelayexport.h"

#include <QMetaType>
#include <QString>

namespace FHC {

/// The status of one path as the file-manager extension shows it.
class TREELAY_EXPORT SyncFileStatus
{
public:
    enum SyncFileStatusTag : qint32 {
        StatusNone,
        StatusSyncing,
        StatusWarning,
        StatusUpToDate,
        StatusError,
        StatusExcluded,
    };

    SyncFileStatus() = default;
    SyncFileStatus(SyncFileStatusTag tag)
        : _tag(tag)
    {
    }

    void set(SyncFileStatusTag tag) { _tag = tag; }
    SyncFileStatusTag tag() const { return _tag; }

    void setShared(bool isShared) { _shared = isShared; }
    bool shared() const { return _shared; }

    /// The word the socket API sends, with "+SWM" for a shared path that has a status.
    QString toSocketAPIString() const;

private:
    SyncFileStatusTag _tag = StatusNone;
    bool _shared = false;
};

} // namespace FHC

Q_DECLARE_METATYPE(FHC::SyncFileStatus)
