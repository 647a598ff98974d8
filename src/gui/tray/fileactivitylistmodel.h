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
    /// The file at the absolute local `path`; nothing for a file no folder's journal knows.
    void load(FHC::AccountState *accountState, const QString &path);

protected:
    void startFetchJob() override;

private:
    QString _fileId;
};

} // namespace FHC
