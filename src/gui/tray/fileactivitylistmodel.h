#pragma once

#include "tray/activitylistmodel.h"

namespace FHC {

/// The server's activities of one synchronised file, newest first, in one request.
class FileActivityListModel : public ActivityListModel
{
    Q_OBJECT
public:
    explicit FileActivityListModel(QObject *parent = nullptr);

    QString fileId() const { return _fileId; }

public slots:
    /// The file at the absolute local `path`, fetched at once or, while the account is not
    /// connected, when it connects; nothing for a file no folder's journal knows.
    void load(FHC::AccountState *accountState, const QString &path);

protected:
    void startFetchJob() override;

private:
    /// Refreshes once the account is connected: a dialog opened while it reconnects would stay empty.
    void refreshOnceConnected(FHC::AccountState *accountState);

    QString _fileId;
    QMetaObject::Connection _connectedWatch;
};

} // namespace FHC
