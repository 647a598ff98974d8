#pragma once

#include "common/journal/syncjournalfilerecord.h"
#include "quaystonesyncexport.h"

#include <QByteArray>
#include <QMetaType>
#include <QMutex>
#include <QVector>

namespace FHC {

class SyncJournalDb;

/// The journal rows of one directory's children, and whether the journal could list them.
struct JournalRows
{
    bool ok = false;
    QVector<SyncJournalFileRecord> records;
};

/**
 * Lets the local listings of a discovery read the journal rows of their
 * directory on the thread pool, next to reading the disk, so that the main
 * thread only pairs them. It hands out the journal only while the discovery
 * that owns it lives: close() waits for a read in progress and ends them.
 */
class QUAYSTONESYNC_EXPORT JournalReadAhead
{
public:
    explicit JournalReadAhead(SyncJournalDb *journal);

    /// The rows below `directory` (empty: the sync root); not ok once closed or when the journal fails.
    JournalRows read(const QByteArray &directory);
    void close();

private:
    QMutex _mutex;
    SyncJournalDb *_journal;
};

} // namespace FHC

Q_DECLARE_METATYPE(FHC::JournalRows)
