#include "e2e/accountfoldermetadatasource.h"

#include "e2e/encryptionhelper.h"
#include "e2e/foldermetadata.h"
#include "e2e/getmetadataapijob.h"

#include <QJsonDocument>

namespace FHC {

AccountFolderMetadataSource::AccountFolderMetadataSource(const AccountPtr &account, QObject *parent)
    : FolderMetadataSource(parent)
    , _account(account)
{
}

void AccountFolderMetadataSource::fetchPlainNames(const QByteArray &folderFileId)
{
    auto *job = new GetMetadataApiJob(_account, folderFileId, this);
    connect(job, &GetMetadataApiJob::jsonReceived, this, [this, folderFileId](const QJsonDocument &json, int statusCode) {
        const FolderMetadata metadata(_account, json.toJson(QJsonDocument::Compact), statusCode);
        if (!metadata.isValid()) {
            qCWarning(lcCseMetadata) << "The metadata of folder" << folderFileId << "cannot be read";
            emit fetchFailed(folderFileId, statusCode);
            return;
        }
        QHash<QString, QString> plainNames;
        for (const EncryptedFile &file : metadata.files()) {
            if (!file.originalFilename.isEmpty() && !plainNames.contains(file.encryptedFilename))
                plainNames.insert(file.encryptedFilename, file.originalFilename);
        }
        emit plainNamesFetched(folderFileId, plainNames);
    });
    connect(job, &GetMetadataApiJob::error, this, [this](const QByteArray &fileId, int httpReturnCode) {
        emit fetchFailed(fileId, httpReturnCode);
    });
    job->start();
}

} // namespace FHC
