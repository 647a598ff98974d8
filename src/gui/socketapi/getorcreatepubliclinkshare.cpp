/*
 * Looks up or creates a named public link for one server path, driven by the answers of its own
 * share manager. run() starts the fetch; a link with the expected name ends the work, otherwise a
 * new one is requested. Each outcome goes through success() or failure(), which emit the result
 * and schedule the object's deletion.
 */
#include "socketapi/getorcreatepubliclinkshare.h"

#include "prompt/prompter.h"

#include <QCoreApplication>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcPublicLink, "tidewell.gui.socketapi.publiclink", QtInfoMsg)

namespace FHC {

namespace {
    // Both the search and the creation use this name. If the two differed, a link made here would
    // not be found again and each request would add another.
    QString contextMenuShareName()
    {
        return QCoreApplication::translate("FHC::SocketApi", "Context menu share");
    }
}

GetOrCreatePublicLinkShare::GetOrCreatePublicLinkShare(const AccountPtr &account, const QString &serverPath, QObject *parent)
    : QObject(parent)
    , _account(account)
    , _shareManager(account)
    , _serverPath(serverPath)
{
    connect(&_shareManager, &ShareManager::sharesFetched, this, &GetOrCreatePublicLinkShare::sharesFetched);
    connect(&_shareManager, &ShareManager::linkShareCreated, this, &GetOrCreatePublicLinkShare::linkShareCreated);
    connect(&_shareManager, &ShareManager::linkShareRequiresPassword, this, &GetOrCreatePublicLinkShare::linkShareRequiresPassword);
    connect(&_shareManager, &ShareManager::serverError, this, &GetOrCreatePublicLinkShare::serverError);
}

void GetOrCreatePublicLinkShare::run()
{
    qCDebug(lcPublicLink) << "Fetching shares";
    _shareManager.fetchShares(_serverPath);
}

void GetOrCreatePublicLinkShare::sharesFetched(const QList<QSharedPointer<Share>> &shares)
{
    const QString name = contextMenuShareName();
    // The cast yields null for shares that are not links, which are skipped. The first link with
    // the name wins.
    for (const auto &share : shares) {
        const auto linkShare = qSharedPointerDynamicCast<LinkShare>(share);
        if (linkShare && linkShare->getName() == name) {
            qCDebug(lcPublicLink) << "Found existing share, reusing";
            return success(linkShare->getLink().toString());
        }
    }
    qCDebug(lcPublicLink) << "Creating new share";
    _shareManager.createLinkShare(_serverPath, name, QString());
}

void GetOrCreatePublicLinkShare::linkShareCreated(const QSharedPointer<LinkShare> &share)
{
    qCDebug(lcPublicLink) << "New share created";
    success(share->getLink().toString());
}

// Passes the message straight to the caller without a prompt, unlike serverError().
void GetOrCreatePublicLinkShare::linkShareRequiresPassword(const QString &message)
{
    qCInfo(lcPublicLink) << "Could not create link share:" << message;
    failure(message);
}

void GetOrCreatePublicLinkShare::serverError(int code, const QString &message)
{
    qCWarning(lcPublicLink) << "Share fetch/create error" << code << message;
    // Plain text: the message is the server's.
    const auto request = Prompter::warning(tr("Sharing error"), tr("Could not retrieve or create the public link share. Error:\n\n%1").arg(message));
    // error is emitted only once the prompt is answered, so the object stays alive until then. The
    // choice itself is ignored.
    Prompter::instance()->askChoice(request, this, [this, message](int) { failure(message); });
}

void GetOrCreatePublicLinkShare::success(const QString &link)
{
    emit done(link);
    // Deletion is deferred because this can run inside a signal of _shareManager, a member that an
    // immediate delete would destroy in the middle of its emission.
    deleteLater();
}

void GetOrCreatePublicLinkShare::failure(const QString &message)
{
    emit error(message);
    deleteLater();
}

} // namespace FHC
