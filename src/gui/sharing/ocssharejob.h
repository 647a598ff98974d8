#pragma once

#include "app/ocsjob.h"

#include <QJsonDocument>

namespace FHC {

/** Requests of the OCS share API; one request per job. */
class OcsShareJob : public OcsJob
{
    Q_OBJECT
public:
    explicit OcsShareJob(AccountPtr account);

    /// The shares of a server path, reshares included; OCS 404 (no such path) is an answer.
    void getShares(const QString &path);
    /// A new public link; OCS 403 (the server wants a password) is an answer.
    void createLinkShare(const QString &path, const QString &name, const QString &password);

signals:
    void shareJobFinished(const QJsonDocument &reply);

private slots:
    void jobDone(const QJsonDocument &reply);
};

} // namespace FHC
