#pragma once

#include "network/abstractnetworkjob.h"

#include <QByteArray>
#include <QUrl>

namespace FHC {

/**
 * Sends one action of a server notification (its link with its verb, no body)
 * and reports the OCS status code of the reply, read from XML or JSON.
 * Credentials go only to the account's own origin: a link elsewhere is
 * refused and reported as a failure, like an invalid one.
 */
class NotificationConfirmJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    explicit NotificationConfirmJob(AccountPtr account);

    void setLinkAndVerb(const QUrl &link, const QByteArray &verb);
    void start() override;

    /// The OCS status code of a reply body; 0 when it carries none.
    static int replyCode(const QByteArray &body);
    /// Whether a reply code says the server did it.
    static bool isSuccess(int replyCode) { return replyCode == 100 || replyCode == 200; }

signals:
    /// Exactly once per started job; replyCode 0 when nothing was sent or no code came back.
    void jobFinished(const QString &reply, int replyCode);

private:
    bool finished() override;
    void refuse();

    QUrl _link;
    QByteArray _verb;
};

} // namespace FHC
