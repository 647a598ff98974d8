#pragma once

#include "engine/syncenginetypes.h"
#include "engine/syncfileitem.h"
#include "propagation/progressinfo.h"
#include "quaystonesyncexport.h"

#include <QObject>
#include <QString>
#include <QStringList>

namespace FHC {

/**
 * The one channel through which the sync folders tell the user interface
 * about progress, finished items, errors and conflicts. It only relays.
 */
class QUAYSTONESYNC_EXPORT ProgressDispatcher : public QObject
{
    Q_OBJECT
public:
    static ProgressDispatcher *instance();

    /// Relays `progress` for the folder with alias `folder`; a nameless folder is not relayed.
    void setProgressInfo(const QString &folder, const FHC::ProgressInfo &progress);

signals:
    void progressInfo(const QString &folder, const FHC::ProgressInfo &progress);
    void itemCompleted(const QString &folder, const FHC::SyncFileItemPtr &item);
    void syncError(const QString &folder, const QString &message, FHC::ErrorCategory category);
    void addErrorToGui(const QString &folder, FHC::SyncFileItem::Status status, const QString &errorMessage,
        const QString &subject);
    void folderConflicts(const QString &folder, const QStringList &conflictPaths);

private:
    ProgressDispatcher();
};

} // namespace FHC
