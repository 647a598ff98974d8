#pragma once

#include "engine/foldermetadatasource.h"

#include <QSharedPointer>

namespace FHC {

class Account;
using AccountPtr = QSharedPointer<Account>;

/**
 * The plain names of an encrypted folder's entries, read from the folder's
 * metadata on the server with the account's keys. Metadata that cannot be
 * read is a failed fetch, never a folder without entries.
 */
class QUAYSTONESYNC_EXPORT AccountFolderMetadataSource : public FolderMetadataSource
{
    Q_OBJECT
public:
    AccountFolderMetadataSource(const AccountPtr &account, QObject *parent = nullptr);

    void fetchPlainNames(const QByteArray &folderFileId) override;

private:
    AccountPtr _account;
};

} // namespace FHC
