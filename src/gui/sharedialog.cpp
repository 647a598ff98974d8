/*
 * Stores its constructor arguments in members and puts the share path into the window title; it
 * creates no child widgets and starts no requests.
 */
#include "sharedialog.h"

namespace FHC {

ShareDialog::ShareDialog(QPointer<AccountState> accountState, const QString &sharePath, const QString &localPath, int maxSharingPermissions,
    const QByteArray &numericFileId, ShareDialogStartPage startPage, QWidget *parent)
    : QDialog(parent)
    , _accountState(accountState)
    , _sharePath(sharePath)
    , _localPath(localPath)
    , _maxSharingPermissions(maxSharingPermissions)
    , _numericFileId(numericFileId)
    , _startPage(startPage)
{
    setWindowTitle(tr("Share %1").arg(sharePath));
}

} // namespace FHC
