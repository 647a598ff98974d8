#pragma once

#include "accounts/accountstate.h"
#include "network/account.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QStringList>

class QSettings;

namespace FHC {

/**
 * Owns every account of the program: restores them from the "Accounts" group
 * of the configuration, saves them back, makes and deletes them and announces
 * when they come and go. One per process.
 */
class AccountManager : public QObject
{
    Q_OBJECT
public:
    static AccountManager *instance();
    ~AccountManager() override = default;

    /// False only when the configuration cannot be read or written.
    bool restore();
    /// Groups a newer version wrote: the whole structure to delete, or single accounts to ignore.
    void backwardMigrationSettingsKeys(QStringList *deleteKeys, QStringList *ignoreKeys);

    void save(bool saveCredentials = true);

    /// Gives the account a free id when it has none or a taken one, and adds its state.
    AccountState *addAccount(const AccountPtr &newAccount);
    AccountPtr createAccount();
    /// Removes the account with its secrets, cookies, settings and keys; the caller saves.
    void deleteAccount(AccountState *account);
    /// Empties the list; every state that nobody else holds goes.
    void shutdown();

    QList<AccountStatePtr> accounts() const { return _accounts; }
    /// The first state whose account has this display name; display names are not unique.
    AccountStatePtr account(const QString &name);

    bool isAccountIdAvailable(const QString &id) const;
    QString generateFreeAccountId() const;

public slots:
    void saveAccount(FHC::Account *newAccountData);
    void saveAccountState(FHC::AccountState *accountState);
    void displayMnemonic(const QString &mnemonic);

signals:
    void accountAdded(FHC::AccountState *account);
    void accountRemoved(FHC::AccountState *account);
    void accountSyncConnectionRemoved(FHC::AccountState *account);
    void removeAccountFolders(FHC::AccountState *account);

private:
    AccountManager() = default;

    void saveAccountHelper(Account *account, QSettings &settings, bool saveCredentials = true);
    AccountPtr loadAccountHelper(QSettings &settings);
    bool restoreFromLegacySettings();
    void addAccountState(AccountState *accountState);
    /// The credentials' type after migrating old ones; the group's "http_" keys move along.
    static QString migratedAuthType(QSettings &settings, QString authType);

    QList<AccountStatePtr> _accounts;
    // Groups of accounts a newer version wrote: never reused.
    QSet<QString> _additionalBlockedAccountIds;
};

} // namespace FHC
