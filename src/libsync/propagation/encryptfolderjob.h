#pragma once

#include "quaystonesyncexport.h"

#include <QByteArray>
#include <QObject>
#include <QSharedPointer>
#include <QString>

namespace FHC {

class Account;
using AccountPtr = QSharedPointer<Account>;
class SyncJournalDb;

/**
 * Makes a freshly created remote folder (`path` without a leading "/") an
 * end-to-end-encrypted one: marks it on the server, records the flag in its
 * journal row and stores empty metadata. Emits `finished` with Success or
 * Error once.
 *
 * End-to-end encryption is not part of this version yet: start() reports
 * Error without touching the server or the journal.
 */
class QUAYSTONESYNC_EXPORT EncryptFolderJob : public QObject
{
    Q_OBJECT
public:
    enum Status {
        Success = 0,
        Error = 1,
    };
    Q_ENUM(Status)

    EncryptFolderJob(const AccountPtr &account, SyncJournalDb *journal, const QString &path, const QByteArray &fileId, QObject *parent);

    virtual void start();
    QString errorString() const { return _errorString; }

signals:
    void finished(int status);

protected:
    AccountPtr _account;
    SyncJournalDb *_journal;
    QString _path;
    QByteArray _fileId;
    QString _errorString;
};

} // namespace FHC
