#pragma once

#include "common/treelayexport.h"

#include <QByteArray>
#include <QString>

namespace FHC {

/**
 * A failed item that is not retried until its ignore time has passed or
 * one of its sides changed.
 */
class TREELAY_EXPORT SyncJournalErrorBlacklistRecord
{
public:
    // Stored as an integer: never renumber.
    enum Category {
        Ordinary = 0,
        // The server answered 507 Insufficient Storage.
        InsufficientRemoteStorage = 1,
    };

    /// Only a valid entry counts as a blacklisting.
    bool isValid() const;

    int _retryCount = 0;
    QString _errorString;
    Category _errorCategory = Category::Ordinary;
    qint64 _lastTryModtime = 0;
    QByteArray _lastTryEtag;
    qint64 _lastTryTime = 0;
    qint64 _ignoreDuration = 0;
    QString _file;
    QString _renameTarget;
    QByteArray _requestId;
};

} // namespace FHC
