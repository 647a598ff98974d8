#pragma once

#include "accounts/ocsjob.h"

#include <QJsonDocument>

namespace FHC {

/** A search of the OCS sharee API for recipients; one request per job. */
class OcsShareeJob : public OcsJob
{
    Q_OBJECT
public:
    explicit OcsShareeJob(AccountPtr account);

    /// `lookup` also asks the server's global directory.
    void getSharees(const QString &search, const QString &itemType, int page, int perPage, bool lookup);

signals:
    void shareeJobFinished(const QJsonDocument &reply);

private slots:
    void jobDone(const QJsonDocument &reply);
};

} // namespace FHC
