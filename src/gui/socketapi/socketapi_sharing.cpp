// Sharing and link commands: the share dialog, activity, public and private links.

#include "socketapi/socketapi.h"

#include "config/theme.h"
#include "desktop/guiutility.h"
#include "folders/folderman.h"
#include "network/jobs/fetchprivatelinkurl.h"
#include "socketapi/getorcreatepubliclinkshare.h"
#include "socketapi/socketlistener.h"

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcSocketApi)

namespace FHC {

namespace {
    /// Links from the server are handed to a browser or a mail only as web addresses.
    bool isUsableWebLink(const QUrl &url)
    {
        if (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"))
            return true;
        qCWarning(lcSocketApi) << "Not using a server's link that is not a web address:" << url.toString();
        return false;
    }
}

void SocketApi::processShareRequest(const QString &localFile, SocketListener *listener, ShareDialogStartPage startPage)
{
    const auto theme = Theme::instance();
    const FileData fileData = FileData::get(localFile);
    const QString reply = QStringLiteral("SHARE:%1:") + QDir::toNativeSeparators(localFile);
    if (!fileData.folder) {
        listener->sendMessage(reply.arg(QStringLiteral("NOP")));
        return;
    }
    const auto accountState = fileData.folder->accountState();
    if (!accountState->isConnected()) {
        listener->sendMessage(reply.arg(QStringLiteral("NOTCONNECTED")));
        return;
    }
    const auto account = accountState->account();
    const bool sharingAvailable = theme->linkSharing()
        || (theme->userGroupSharing() && account->serverVersionInt() >= Account::makeServerVersion(8, 2, 0));
    if (!sharingAvailable) {
        listener->sendMessage(reply.arg(QStringLiteral("NOP")));
    } else if (!fileData.journalRecord().isValid()) {
        listener->sendMessage(reply.arg(QStringLiteral("NOTSYNCED")));
    } else if (fileData.serverRelativePath == QLatin1String("/")) {
        listener->sendMessage(reply.arg(QStringLiteral("CANNOTSHAREROOT")));
    } else {
        listener->sendMessage(reply.arg(QStringLiteral("OK")));
        emit shareCommandReceived(fileData.serverRelativePath, fileData.localPath, startPage);
    }
}

void SocketApi::processFileActivityRequest(const QString &localFile)
{
    const FileData fileData = FileData::get(localFile);
    emit fileActivityCommandReceived(fileData.serverRelativePath, fileData.localPath);
}

void SocketApi::command_SHARE(const QString &localFile, SocketListener *listener)
{
    processShareRequest(localFile, listener, ShareDialogStartPage::UsersAndGroups);
}

void SocketApi::command_MANAGE_PUBLIC_LINKS(const QString &localFile, SocketListener *listener)
{
    processShareRequest(localFile, listener, ShareDialogStartPage::PublicLinks);
}

void SocketApi::command_ACTIVITY(const QString &localFile, SocketListener *)
{
    processFileActivityRequest(localFile);
}

void SocketApi::command_COPY_PUBLIC_LINK(const QString &localFile, SocketListener *)
{
    const FileData fileData = FileData::get(localFile);
    if (!fileData.folder)
        return;
    const auto job = new GetOrCreatePublicLinkShare(fileData.folder->accountState()->account(), fileData.serverRelativePath, this);
    connect(job, &GetOrCreatePublicLinkShare::done, this, &SocketApi::copyUrlToClipboard);
    connect(job, &GetOrCreatePublicLinkShare::error, this, [this, fileData] {
        emit shareCommandReceived(fileData.serverRelativePath, fileData.localPath, ShareDialogStartPage::PublicLinks);
    });
    job->run();
}

void SocketApi::fetchPrivateLinkUrlHelper(const QString &localFile, const std::function<void(const QString &url)> &targetFun)
{
    const FileData fileData = FileData::get(localFile);
    if (!fileData.folder) {
        qCWarning(lcSocketApi) << "Unknown path" << localFile;
        return;
    }
    const SyncJournalFileRecord record = fileData.journalRecord();
    if (!record.isValid())
        return;
    fetchPrivateLinkUrl(fileData.folder->accountState()->account(), fileData.serverRelativePath, record.numericFileId(), this, targetFun);
}

void SocketApi::command_COPY_PRIVATE_LINK(const QString &localFile, SocketListener *)
{
    fetchPrivateLinkUrlHelper(localFile, [this](const QString &link) { copyUrlToClipboard(link); });
}

void SocketApi::command_EMAIL_PRIVATE_LINK(const QString &localFile, SocketListener *)
{
    fetchPrivateLinkUrlHelper(localFile, [this](const QString &link) { emailPrivateLink(link); });
}

void SocketApi::command_OPEN_PRIVATE_LINK(const QString &localFile, SocketListener *)
{
    fetchPrivateLinkUrlHelper(localFile, [this](const QString &link) { openPrivateLink(link); });
}

void SocketApi::copyUrlToClipboard(const QString &link)
{
    QGuiApplication::clipboard()->setText(link, QClipboard::Clipboard);
}

void SocketApi::emailPrivateLink(const QString &link)
{
    if (isUsableWebLink(QUrl(link, QUrl::TolerantMode)))
        Utility::openEmailComposer(tr("I shared something with you"), link, nullptr);
}

void SocketApi::openPrivateLink(const QString &link)
{
    const QUrl url(link, QUrl::TolerantMode);
    if (isUsableWebLink(url))
        Utility::openBrowser(url, nullptr);
}

} // namespace FHC
