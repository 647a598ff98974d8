/*
 * Reads a directory's journal rows under one mutex with close(), so the journal pointer stays set
 * throughout a read.
 */
#include "engine/journalreadahead.h"

#include "common/journal/syncjournaldb.h"

#include <QMutexLocker>

namespace FHC {

JournalReadAhead::JournalReadAhead(SyncJournalDb *journal)
    : _journal(journal)
{
    // Queued delivery of journalRowsRead() from a pool thread needs the type registered.
    qRegisterMetaType<JournalRows>();
}

JournalRows JournalReadAhead::read(const QByteArray &directory)
{
    QMutexLocker locker(&_mutex);
    JournalRows rows;
    // After close(), `ok` stays false, so empty rows don't pass for an empty directory.
    if (!_journal)
        return rows;
    rows.ok = _journal->listFilesInPath(directory, [&rows](const SyncJournalFileRecord &record) { rows.records.append(record); });
    return rows;
}

void JournalReadAhead::close()
{
    QMutexLocker locker(&_mutex);
    _journal = nullptr;
}

} // namespace FHC
