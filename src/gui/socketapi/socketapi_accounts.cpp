// The JSON commands: the account list and uploading a local folder.

#include "socketapi/socketapi.h"

#include "accounts/accountmanager.h"
#include "socketapi/socketapijobv2.h"
#include "socketapi/socketuploadjob.h"

#include <QJsonArray>

namespace FHC {

void SocketApi::command_V2_LIST_ACCOUNTS(const QSharedPointer<SocketApiJobV2> &job)
{
    QJsonArray accounts;
    for (const auto &state : AccountManager::instance()->accounts()) {
        accounts.append(QJsonObject {
            { QStringLiteral("name"), state->account()->displayName() },
            { QStringLiteral("id"), state->account()->id() },
        });
    }
    job->success({ { QStringLiteral("accounts"), accounts } });
}

void SocketApi::command_V2_UPLOAD_FILES_FROM(const QSharedPointer<SocketApiJobV2> &job)
{
    // It deletes itself once it has answered.
    auto upload = new SocketUploadJob(job);
    upload->start();
}

} // namespace FHC
