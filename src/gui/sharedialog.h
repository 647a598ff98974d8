/*
 * Declares a dialog that keeps what it was constructed with and hands four of those values back
 * through by-value getters; the account state and start page are held without a getter.
 */
#pragma once

#include "app/accountstate.h"
#include "socketapi/sharedialogstartpage.h"

#include <QDialog>

namespace FHC {

/// The share dialog of one local path; its pages join when the sharing subsystem grows.
class ShareDialog : public QDialog
{
    Q_OBJECT
public:
    ShareDialog(QPointer<AccountState> accountState, const QString &sharePath, const QString &localPath, int maxSharingPermissions,
        const QByteArray &numericFileId, ShareDialogStartPage startPage, QWidget *parent = nullptr);

    QString sharePath() const { return _sharePath; }
    QString localPath() const { return _localPath; }
    int maxSharingPermissions() const { return _maxSharingPermissions; }
    QByteArray numericFileId() const { return _numericFileId; }

private:
    // A QPointer becomes null when the account state is destroyed, so test it before use.
    QPointer<AccountState> _accountState;
    QString _sharePath;
    QString _localPath;
    int _maxSharingPermissions;
    QByteArray _numericFileId;
    ShareDialogStartPage _startPage;
};

} // namespace FHC
