#include "propagation/encryptfolderjob.h"

#include "network/account.h"

namespace FHC {

EncryptFolderJob::EncryptFolderJob(const AccountPtr &account, SyncJournalDb *journal, const QString &path, const QByteArray &fileId, QObject *parent)
    : QObject(parent)
    , _account(account)
    , _journal(journal)
    , _path(path)
    , _fileId(fileId)
{
}

void EncryptFolderJob::start()
{
    _errorString = tr("End-to-end encryption is not available in this version.");
    // Reported later, as a real job would: the caller is not re-entered from start().
    QMetaObject::invokeMethod(this, [this] { emit finished(Error); }, Qt::QueuedConnection);
}

} // namespace FHC
