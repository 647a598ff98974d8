#include "folders/syncrunfilelog.h"

#include "engine/syncfileitem.h"

#include <QDateTime>

namespace FHC {

SyncRunFileLog::SyncRunFileLog() = default;

void SyncRunFileLog::start(const QString &) {}
void SyncRunFileLog::logItem(const SyncFileItem &) {}
void SyncRunFileLog::logLap(const QString &) {}
void SyncRunFileLog::finish() {}

QString SyncRunFileLog::fileName() const
{
    return _file ? _file->fileName() : QString();
}

QString SyncRunFileLog::dateTimeStr(const QDateTime &dt)
{
    return dt.toString(Qt::ISODate);
}

void SyncRunFileLog::writeLine(const QString &) {}

} // namespace FHC
