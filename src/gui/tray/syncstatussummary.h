#pragma once

#include "accounts/accountstate.h"
#include "folders/folder.h"

#include <QElapsedTimer>
#include <QMap>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <optional>

namespace FHC {

class ProgressInfo;

/**
 * The tray window's sync status header: one icon, a status line, a detail
 * line, a busy flag and a progress fraction over the folders of the tray's
 * current account. Error and warning texts of a folder stay on screen until
 * that folder syncs cleanly again.
 */
class SyncStatusSummary : public QObject
{
    Q_OBJECT
    Q_PROPERTY(double syncProgress READ syncProgress NOTIFY syncProgressChanged)
    Q_PROPERTY(QUrl syncIcon READ syncIcon NOTIFY syncIconChanged)
    Q_PROPERTY(bool syncing READ syncing NOTIFY syncingChanged)
    Q_PROPERTY(QString syncStatusString READ syncStatusString NOTIFY syncStatusStringChanged)
    Q_PROPERTY(QString syncStatusDetailString READ syncStatusDetailString NOTIFY syncStatusDetailStringChanged)

public:
    explicit SyncStatusSummary(QObject *parent = nullptr);

    double syncProgress() const { return _progress; }
    QUrl syncIcon() const { return _syncIcon; }
    bool syncing() const { return _isSyncing; }
    QString syncStatusString() const { return _syncStatusString; }
    QString syncStatusDetailString() const { return _syncStatusDetailString; }
    /// The folders whose errors or warnings are on screen, by alias.
    QStringList foldersWithErrors() const { return _foldersWithErrors.keys(); }

public slots:
    /// Follows the tray's current user and recomputes everything from the folders' last results.
    void load();

signals:
    void syncProgressChanged();
    void syncIconChanged();
    void syncingChanged();
    void syncStatusStringChanged();
    void syncStatusDetailStringChanged();

private:
    enum class Row { Ok, Warning, Error, Paused, Syncing, None };

    void onFolderListChanged(const Folder::Map &map) { connectToFoldersProgress(map); }
    void onFolderSyncStateChanged(Folder *folder);
    void onIsConnectedChanged() { setSyncStateToConnectedState(); }
    void onFolderProgressInfo(const ProgressInfo &progress);

    // What the header shows of a run's progress.
    struct ProgressFigures
    {
        qint64 completedSize = 0;
        qint64 currentFile = 0;
        qint64 completedFiles = 0;
        qint64 totalSize = 0;
        qint64 totalFileCount = 0;
        bool trustEta = false;
        quint64 eta = 0;
    };
    void showPendingProgress();
    void showProgress(const ProgressFigures &figures);

    void setAccountState(AccountStatePtr state);
    void connectToFoldersProgress(const Folder::Map &map);
    void setSyncStateToConnectedState();
    void setSyncStateForFolder(const Folder *folder);
    static Row rowFor(const SyncResult &result);
    void showRow(Row row);
    bool isOffline() const { return _accountState && !_accountState->isConnected(); }

    void setSyncProgress(double value);
    void setSyncIcon(const QUrl &value);
    void setSyncing(bool value);
    void setSyncStatusString(const QString &value);
    void setSyncStatusDetailString(const QString &value);

    AccountStatePtr _accountState;
    QMetaObject::Connection _connectedChange;
    // Alias -> whether its row is the error row (else the warning row).
    QMap<QString, bool> _foldersWithErrors;
    QUrl _syncIcon;
    double _progress = 1.0;
    bool _isSyncing = false;
    QString _syncStatusString;
    QString _syncStatusDetailString;
    // A run reports progress for every file; the header follows at most every
    // ProgressIntervalMs, with the newest figures.
    static constexpr int ProgressIntervalMs = 100;
    std::optional<ProgressFigures> _pendingProgress;
    QTimer _progressTimer;
    QElapsedTimer _sinceProgressShown;
};

} // namespace FHC
