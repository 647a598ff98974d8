#pragma once

#include "app/accountstate.h"

#include <QPointer>
#include <QWidget>

class QLabel;

namespace FHC {

/**
 * An account's page of the settings window. For now it shows the account's
 * name and connection state; the folder list and its actions join later.
 */
class AccountSettings : public QWidget
{
    Q_OBJECT
public:
    explicit AccountSettings(AccountState *accountState, QWidget *parent = nullptr);

    AccountState *accountsState() const { return _accountState.data(); }

signals:
    void folderChanged();
    void openFolderAlias(const QString &alias);
    void showIssuesList(FHC::AccountState *account);

public slots:
    void slotStyleChanged() { }

private slots:
    void slotAccountStateChanged();

private:
    QPointer<AccountState> _accountState; // the account manager owns it
    QLabel *_name;
    QLabel *_connectionLabel;
};

} // namespace FHC
