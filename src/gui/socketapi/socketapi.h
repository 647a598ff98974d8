#pragma once

#include "common/syncfilestatus.h"
#include "socketapi/sharedialogstartpage.h"

#include <QObject>
#include <QSet>
#include <QString>

namespace FHC {

class Folder;

/**
 * The client's end of the file-manager extension's socket. For now it only
 * keeps the folders registered with it; it accepts no connections yet.
 */
class SocketApi : public QObject
{
    Q_OBJECT
public:
    explicit SocketApi(QObject *parent = nullptr);
    ~SocketApi() override;

    /// Whether the folder with this alias is registered.
    bool isRegistered(const QString &alias) const;

public slots:
    void slotUpdateFolderView(FHC::Folder *f);
    void slotUnregisterPath(const QString &alias);
    void slotRegisterPath(const QString &alias);
    void broadcastStatusPushMessage(const QString &systemPath, FHC::SyncFileStatus fileStatus);

signals:
    void shareCommandReceived(const QString &sharePath, const QString &localPath, FHC::ShareDialogStartPage startPage);
    void fileActivityCommandReceived(const QString &sharePath, const QString &localPath);

private:
    QSet<QString> _registeredAliases;
};

} // namespace FHC
