#pragma once

#include "network/abstractnetworkjob.h"

namespace FHC {

/**
 * Marks a folder as end-to-end encrypted (PUT "encrypted/<fileId>") or clears
 * the mark (DELETE).
 */
class QUAYSTONESYNC_EXPORT SetEncryptionFlagApiJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    enum FlagAction {
        Clear = 0,
        Set = 1,
    };
    Q_ENUM(FlagAction)

    SetEncryptionFlagApiJob(const AccountPtr &account, const QByteArray &fileId, FlagAction flagAction = Set, QObject *parent = nullptr);

public slots:
    void start() override;

signals:
    void success(const QByteArray &fileId);
    void error(const QByteArray &fileId, int httpReturnCode);

private:
    bool finished() override;

    QByteArray _fileId;
    FlagAction _flagAction = Set;
};

} // namespace FHC
