/*
 * Keeps the list of account states and moves accounts between it and the configuration. restore()
 * checks the stored versions, then builds each account with loadAccountHelper() or falls back to
 * older layouts; the save methods write the accounts back, one group per account id. However an
 * account comes in, addAccountState() lists and announces it. Deleting takes it off the list
 * first, then clears its secrets and stored data and emits the removal signals. Ids serve as group
 * names, so they must be unique, also against groups that a newer version wrote.
 */
#include "accounts/accountmanager.h"

#include "config/configfile.h"
#include "config/theme.h"
#include "creds/abstractcredentials.h"
#include "creds/credentialsfactory.h"
#include "creds/proxyauthhandler.h"
#include "creds/ssldialogerrorhandler.h"
#include "creds/webflowcredentials.h"
#include "network/cookiejar.h"
#include "prompt/prompter.h"

#include <algorithm>
#include <memory>

#include <QCursor>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QScreen>
#include <QSettings>
#include <QTextEdit>
#include <QVBoxLayout>

Q_LOGGING_CATEGORY(lcAccountManager, "tidewell.gui.account.manager", QtInfoMsg)

namespace FHC {

namespace {
    // These names are keys on disk, shared by saving and loading. After renaming one, the values
    // stored by existing installations would no longer be found.
    const char accountsC[] = "Accounts";
    const char versionC[] = "version";
    const char urlC[] = "url";
    const char authTypeC[] = "authType";
    const char userC[] = "user";
    const char httpUserC[] = "http_user";
    const char davUserC[] = "dav_user";
    const char serverVersionC[] = "serverVersion";
    const char generalC[] = "General";
    const char caCertsKeyC[] = "CaCertificates";

    // The versions that saving writes and the highest that loading accepts. An "Accounts" group
    // with version 3 is skipped as a whole, while an account with version 2 is skipped alone.
    const int maxAccountsVersion = 2;
    const int maxAccountVersion = 1;

    QString accountsGroup()
    {
        return QLatin1String(accountsC);
    }

    // Returns null when the account has no access manager or its manager uses another kind of jar.
    // restore() then logs an error and still adds the account, without stored cookies.
    CookieJar *cookieJarOf(const AccountPtr &account)
    {
        QNetworkAccessManager *nam = account->networkAccessManager();
        return nam ? qobject_cast<CookieJar *>(nam->cookieJar()) : nullptr;
    }

    /// The mnemonic's window. Its texts wrap, so it fits the screen it opens on whatever their length.
    QDialog *makeMnemonicDialog(const QString &mnemonic)
    {
        // Has no parent, so whoever shows the dialog must delete it; displayMnemonic() does so
        // once it is answered.
        auto dialog = new QDialog;
        dialog->setWindowTitle(AccountManager::tr("End to end encryption mnemonic"));
        auto layout = new QVBoxLayout(dialog);
        auto label = new QLabel(AccountManager::tr("To protect your Cryptographic Identity, we encrypt it with a mnemonic of 12 "
                                                   "dictionary words. Please note these down and keep them safe. They will be "
                                                   "needed to add other devices to your account (like your mobile phone or laptop)."),
            dialog);
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        layout->addWidget(label);
        layout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
        auto words = new QTextEdit(dialog);
        words->setObjectName(QStringLiteral("mnemonic"));
        words->setReadOnly(true);
        words->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        words->setMaximumHeight(80);
        words->setPlainText(mnemonic);
        // Alignment applies to the selected paragraphs, so the text is set and selected before it
        // is centred. The selection stays, and with the focus set below the copy shortcut takes
        // all the words.
        words->selectAll();
        words->setAlignment(Qt::AlignCenter);
        layout->addWidget(words);
        auto buttons = new QDialogButtonBox(QDialogButtonBox::Ok, dialog);
        QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
        layout->addWidget(buttons);
        words->setFocus();
        // A window without a parent opens on the screen under the mouse.
        const QScreen *screen = QGuiApplication::screenAt(QCursor::pos());
        if (!screen)
            screen = QGuiApplication::primaryScreen();
        // Each side is limited separately: with 500 x 800 available, 588 x 214 becomes 500 x 214.
        dialog->resize(QSize(588, 214).boundedTo(screen->availableGeometry().size()));
        return dialog;
    }
}

// Created on the first call; the language makes the initialisation of a local static thread-safe.
// Callers must not delete the object.
AccountManager *AccountManager::instance()
{
    static AccountManager instance;
    return &instance;
}

bool AccountManager::restore()
{
    // One list serves for both results, because a structure to delete and an account to ignore are
    // both just skipped here. It may hold "Accounts" itself or entries such as "Accounts/3".
    QStringList skipSettingsKeys;
    backwardMigrationSettingsKeys(&skipSettingsKeys, &skipSettingsKeys);

    std::unique_ptr<QSettings> settings(ConfigFile::settingsWithGroup(accountsGroup()));
    // Write access matters for loading too, since loadAccountHelper() renames old login keys in
    // place.
    if (settings->status() != QSettings::NoError || !settings->isWritable()) {
        qCWarning(lcAccountManager) << "Could not read settings from" << settings->fileName() << settings->status();
        return false;
    }

    if (skipSettingsKeys.contains(settings->group())) {
        qCWarning(lcAccountManager) << "Accounts structure is too new, ignoring";
        // Counts as success: the configuration could be read, but no account is loaded from it.
        return true;
    }

    // An empty group may hold the single account of an old version.
    if (settings->childGroups().isEmpty() && !settings->contains(QLatin1String(versionC))) {
        // save() writes the version even when the list is empty, so once that has happened a
        // removed last account is not brought back from the old settings. Finding nothing to
        // migrate is no error, hence the ignored result.
        restoreFromLegacySettings();
        return true;
    }

    const auto childGroups = settings->childGroups();
    for (const auto &accountId : childGroups) {
        settings->beginGroup(accountId);
        if (skipSettingsKeys.contains(settings->group())) {
            qCInfo(lcAccountManager) << "Account" << accountId << "is too new, ignoring";
            // Blocks the id, so that a new account does not get it and overwrite the group of the
            // newer version.
            _additionalBlockedAccountIds.insert(accountId);
        } else if (const AccountPtr acc = loadAccountHelper(*settings)) {
            // The group name becomes the id, so later saves go back to the same group.
            acc->setId(accountId);
            if (AccountState *accState = AccountState::loadFromSettings(acc, *settings)) {
                if (CookieJar *jar = cookieJarOf(acc))
                    jar->restore(acc->cookieJarPath());
                else
                    qCCritical(lcAccountManager, "ASSERT: \"%s\" in file %s, line %d", "jar", __FILE__, __LINE__);
                // Comes after the cookies are restored, because this emits accountAdded and
                // listeners may start using the account.
                addAccountState(accState);
            }
        }
        // Runs for skipped accounts too; otherwise the next id would be looked up inside this
        // group.
        settings->endGroup();
    }
    return true;
}

// Compares the stored versions with the highest this program knows and appends full group names to
// the lists, without clearing them first. A missing structure version reads as 0 and a missing
// account version as 1, so neither counts as too new.
void AccountManager::backwardMigrationSettingsKeys(QStringList *deleteKeys, QStringList *ignoreKeys)
{
    std::unique_ptr<QSettings> settings(ConfigFile::settingsWithGroup(accountsGroup()));
    const int accountsVersion = settings->value(QLatin1String(versionC)).toInt();
    if (accountsVersion > maxAccountsVersion) {
        deleteKeys->append(settings->group());
        // With the whole structure listed there is no need to look at its accounts one by one.
        return;
    }
    const auto childGroups = settings->childGroups();
    for (const auto &accountId : childGroups) {
        settings->beginGroup(accountId);
        const int accountVersion = settings->value(QLatin1String(versionC), 1).toInt();
        if (accountVersion > maxAccountVersion)
            ignoreKeys->append(settings->group());
        settings->endGroup();
    }
}

// Looks for a single account in the group named after the application, then in the predecessor's
// file. Returns true only if an account was added.
bool AccountManager::restoreFromLegacySettings()
{
    qCInfo(lcAccountManager) << "Migrate: restoreFromLegacySettings, checking settings group" << Theme::instance()->appName();

    std::unique_ptr<QSettings> settings(ConfigFile::settingsWithGroup(Theme::instance()->appName()));

    if (settings->childKeys().isEmpty()) {
        // The predecessor client's file, beside our configuration directory.
        QString oldDir = QDir::fromNativeSeparators(settings->fileName());
        // Cut twice, first the file name and then the directory: "/home/me/.config/app/app.cfg"
        // becomes "/home/me/.config/app" and then "/home/me/.config".
        oldDir = oldDir.left(oldDir.lastIndexOf(QLatin1Char('/')));
        oldDir = oldDir.left(oldDir.lastIndexOf(QLatin1Char('/')));
        const QString oldConfigFile = oldDir + QStringLiteral("/farHaven/farhaven.cfg");
        qCInfo(lcAccountManager) << "Migrate: checking old config " << oldConfigFile;

        if (QFileInfo(oldConfigFile).isReadable()) {
            auto oldSettings = std::make_unique<QSettings>(oldConfigFile, QSettings::IniFormat);
            oldSettings->beginGroup(QStringLiteral("farHaven"));

            QString overrideUrl = Theme::instance()->overrideServerUrl();
            QString oldUrl = oldSettings->value(QLatin1String(urlC)).toString();
            if (!overrideUrl.isEmpty()) {
                // One trailing slash is dropped on both sides, so that a slash alone does not make
                // the same server look different.
                if (overrideUrl.endsWith(QLatin1Char('/')))
                    overrideUrl.chop(1);
                if (oldUrl.endsWith(QLatin1Char('/')))
                    oldUrl.chop(1);
            }
            // Without an override URL this compares with empty text, so an old file that names a
            // server is adopted only by a client bound to that same server.
            const bool sameServer = oldUrl == overrideUrl;
            qCInfo(lcAccountManager) << "Migrate fH config if " << oldUrl << " == " << overrideUrl << ":"
                                     << (sameServer ? "Yes" : "No");
            if (sameServer)
                settings = std::move(oldSettings);
        }
    }

    // Either source may have ended up in settings: the application's own group, or the old file if
    // it matched.
    if (!settings->childKeys().isEmpty()) {
        if (const AccountPtr acc = loadAccountHelper(*settings)) {
            addAccount(acc);
            return true;
        }
    }
    return false;
}

// Writes the structure version and then every listed account into its own group. With
// saveCredentials the keychain is updated as well. A failed write shows up only in the logged
// status.
void AccountManager::save(bool saveCredentials)
{
    std::unique_ptr<QSettings> settings(ConfigFile::settingsWithGroup(accountsGroup()));
    settings->setValue(QLatin1String(versionC), maxAccountsVersion);
    for (const auto &acc : qAsConst(_accounts)) {
        settings->beginGroup(acc->account()->id());
        saveAccountHelper(acc->account().data(), *settings, saveCredentials);
        acc->writeToSettings(*settings);
        settings->endGroup();
    }

    settings->sync();
    qCInfo(lcAccountManager) << "Saved all account settings, status:" << settings->status();
}

// Reached through Account::wantsAccountSaved as well. Writes this one account and passes false, so
// the keychain entries are left as they are.
void AccountManager::saveAccount(Account *newAccountData)
{
    qCDebug(lcAccountManager) << "Saving account" << newAccountData->url().toString(QUrl::RemoveUserInfo);
    std::unique_ptr<QSettings> settings(ConfigFile::settingsWithGroup(accountsGroup()));
    settings->beginGroup(newAccountData->id());
    saveAccountHelper(newAccountData, *settings, false);
    settings->endGroup();

    settings->sync();
    qCDebug(lcAccountManager) << "Saved account settings, status:" << settings->status();
}

// Writes only what the state itself stores, leaving the account's own keys alone.
void AccountManager::saveAccountState(AccountState *accountState)
{
    qCDebug(lcAccountManager) << "Saving account state" << accountState->account()->url().toString(QUrl::RemoveUserInfo);
    std::unique_ptr<QSettings> settings(ConfigFile::settingsWithGroup(accountsGroup()));
    settings->beginGroup(accountState->account()->id());
    accountState->writeToSettings(*settings);
    settings->endGroup();

    settings->sync();
    qCDebug(lcAccountManager) << "Saved account state settings, status:" << settings->status();
}

// Expects settings to stand in the account's group and leaves it there, since the callers go on
// writing in that group and close it themselves. An account without credentials keeps whatever
// login keys are already stored.
void AccountManager::saveAccountHelper(Account *acc, QSettings &settings, bool saveCredentials)
{
    settings.setValue(QLatin1String(versionC), maxAccountVersion);
    settings.setValue(QLatin1String(urlC), acc->url().toString());
    settings.setValue(QLatin1String(davUserC), acc->property("davUser").toString());
    settings.setValue(QLatin1String(serverVersionC), acc->serverVersion());

    if (AbstractCredentials *creds = acc->credentials()) {
        if (saveCredentials) {
            // Only the keychain holds secrets; the settings get the user name.
            creds->persist();
        }
        const QVariantMap credentialSettings = acc->credentialSettings();
        for (auto it = credentialSettings.constBegin(); it != credentialSettings.constEnd(); ++it)
            settings.setValue(it.key(), it.value());
        settings.setValue(QLatin1String(authTypeC), creds->authType());

        // The user for the folder manager's old folder definitions.
        if (credentialSettings.contains(QLatin1String(httpUserC)))
            settings.setValue(QLatin1String(userC), credentialSettings.value(QLatin1String(httpUserC)));
    }

    settings.beginGroup(QLatin1String(generalC));
    const QList<QSslCertificate> certs = acc->approvedCerts();
    qCInfo(lcAccountManager) << "Saving " << certs.count() << " unknown certs.";
    // All certificates go into one value as consecutive PEM blocks, which
    // QSslCertificate::fromData() splits again when the account is loaded.
    QByteArray certs_pem;
    for (const auto &cert : certs)
        certs_pem += cert.toPem() + '\n';
    if (!certs_pem.isEmpty())
        settings.setValue(QLatin1String(caCertsKeyC), certs_pem);
    settings.endGroup();

    if (CookieJar *jar = acc->networkAccessManager() ? qobject_cast<CookieJar *>(acc->networkAccessManager()->cookieJar()) : nullptr) {
        qCInfo(lcAccountManager) << "Saving cookies." << acc->cookieJarPath();
        if (!jar->save(acc->cookieJarPath()))
            qCWarning(lcAccountManager) << "Failed to save cookies to" << acc->cookieJarPath();
    }
}

// Works out the real type behind "dummy" from the user key stored beside it. With "http_user"
// present it becomes "http", which loadAccountHelper() then turns into "webflow"; with neither key
// it stays "dummy". Other types pass through unchanged.
QString AccountManager::migratedAuthType(QSettings &settings, QString authType)
{
    if (authType == QLatin1String("dummy")) {
        if (settings.contains(QLatin1String(httpUserC)))
            authType = QStringLiteral("http");
        else if (settings.contains(QStringLiteral("shibboleth_shib_user")))
            authType = QStringLiteral("shibboleth");
    }
    return authType;
}

// Builds an account from the group settings stands in, or returns null when no URL is stored. The
// account gets no id and is not listed here; the caller does both. Old login keys are rewritten in
// the group during loading.
AccountPtr AccountManager::loadAccountHelper(QSettings &settings)
{
    const QVariant urlConfig = settings.value(QLatin1String(urlC));
    if (!urlConfig.isValid()) {
        qCWarning(lcAccountManager) << "No URL for account " << settings.group();
        return AccountPtr();
    }

    AccountPtr acc = createAccount();

    QString authType = migratedAuthType(settings, settings.value(QLatin1String(authTypeC)).toString());

    const QString overrideUrl = Theme::instance()->overrideServerUrl();
    const QString forceAuth = Theme::instance()->forceConfigAuthType();
    // Both values must be set. With just one of them, the stored URL and the stored type are used.
    if (!forceAuth.isEmpty() && !overrideUrl.isEmpty()) {
        // A branded client talks to its own server only.
        authType = forceAuth;
        acc->setUrl(QUrl(overrideUrl));
    } else {
        acc->setUrl(urlConfig.toUrl());
    }

    // Password logins became app-password (web-flow) logins.
    if (authType == QLatin1String("http")) {
        // The new type is stored at once, so the next start finds "webflow" and skips this step.
        authType = QStringLiteral("webflow");
        settings.setValue(QLatin1String(authTypeC), authType);
        const auto keys = settings.childKeys();
        for (const QString &key : keys) {
            if (!key.startsWith(QLatin1String("http_")))
                continue;
            // mid(5) drops "http_", so "http_user" becomes "webflow_user". childKeys() returned a
            // separate list, so adding and removing keys does not disturb the loop.
            settings.setValue(QStringLiteral("webflow_") + key.mid(5), settings.value(key));
            settings.remove(key);
        }
    }

    qCInfo(lcAccountManager) << "Account for" << acc->url().toString(QUrl::RemoveUserInfo) << "using auth type" << authType;

    // Nothing listens yet: no change signal reaches anyone, and the WebDAV user goes in as stored.
    acc->setServerVersion(settings.value(QLatin1String(serverVersionC)).toString());
    acc->setProperty("davUser", settings.value(QLatin1String(davUserC), QString()).toString());

    QVariantMap credentialSettings;
    credentialSettings.insert(QLatin1String(userC), settings.value(QLatin1String(userC)));
    // Collects only the keys of the chosen type, such as "webflow_user" for "webflow". The
    // renaming above must therefore come first, or a migrated account would lose its user.
    const QString prefix = authType + QLatin1Char('_');
    const auto childKeys = settings.childKeys();
    for (const QString &key : childKeys) {
        if (key.startsWith(prefix))
            credentialSettings.insert(key, settings.value(key));
    }
    acc->setCredentialSettings(credentialSettings);
    acc->setCredentials(CredentialsFactory::create(authType));

    // The approved certificates live in a nested group; closing it puts settings back in the
    // account's group, as the caller expects. A missing value gives an empty list.
    settings.beginGroup(QLatin1String(generalC));
    const auto certs = QSslCertificate::fromData(settings.value(QLatin1String(caCertsKeyC)).toByteArray());
    qCInfo(lcAccountManager) << "Restored: " << certs.count() << " unknown certs.";
    acc->setApprovedCerts(certs);
    settings.endGroup();

    return acc;
}

// Compares the names exactly and returns a null pointer when none matches.
AccountStatePtr AccountManager::account(const QString &name)
{
    for (const auto &acc : qAsConst(_accounts)) {
        if (acc->account()->displayName() == name)
            return acc;
    }
    return AccountStatePtr();
}

// Keeps an id that is already set and free. The id is settled before the state is listed, because
// a second account with the same id would share its settings group. The returned state is held by
// the list.
AccountState *AccountManager::addAccount(const AccountPtr &newAccount)
{
    const QString id = newAccount->id();
    if (id.isEmpty() || !isAccountIdAvailable(id))
        newAccount->setId(generateFreeAccountId());

    auto newAccountState = new AccountState(newAccount);
    addAccountState(newAccountState);
    return newAccountState;
}

// Does nothing for a state that is not in the list, so a second call for the same account has no
// effect. The order of the steps matters: the token is revoked before the credentials are
// forgotten, and listeners are told last.
void AccountManager::deleteAccount(AccountState *account)
{
    auto it = std::find(_accounts.begin(), _accounts.end(), account);
    if (it == _accounts.end())
        return;
    const AccountStatePtr copy = *it; // keep it alive until the end
    // Taken out before any signal, so listeners that call accounts() no longer see it. Its id
    // becomes free again with this.
    _accounts.erase(it);

    const AccountPtr acc = account->account();
    // A wipe still needs the app token for telling the server, and the folders for wiping them.
    const bool wiping = acc->isRemoteWipeRequested();

    // Revoked while the credentials are still there to authenticate the request.
    if (!wiping)
        acc->deleteAppToken();
    if (AbstractCredentials *creds = acc->credentials())
        creds->forgetSensitiveData();
    // Signing out keeps the client certificate for the next login; a removed
    // account needs it no more (a wipe has deleted it already).
    auto webFlow = qobject_cast<WebFlowCredentials *>(acc->credentials());
    if (webFlow && !wiping)
        webFlow->deleteCertificateEntries();

    QFile::remove(acc->cookieJarPath());

    std::unique_ptr<QSettings> settings(ConfigFile::settingsWithGroup(accountsGroup()));
    // Removes the whole group of the account, nested groups included.
    settings->remove(acc->id());

    acc->e2e()->forgetSensitiveData(acc);

    emit accountSyncConnectionRemoved(account);
    // Folders of a forgotten account must not go on syncing without credentials.
    if (!wiping)
        emit removeAccountFolders(account);
    emit accountRemoved(account);
}

// Used for loaded and new accounts alike, so both get the TLS error handler and the proxy login.
// The account is not in the list until its state is added.
AccountPtr AccountManager::createAccount()
{
    AccountPtr acc = Account::create();
    acc->setSslErrorHandler(new SslDialogErrorHandler);
    connect(acc.data(), &Account::proxyAuthenticationRequired, ProxyAuthHandler::instance(),
        &ProxyAuthHandler::handleProxyAuthenticationRequired);
    return acc;
}

void AccountManager::displayMnemonic(const QString &mnemonic)
{
    QDialog *dialog = makeMnemonicDialog(mnemonic);
    // Shown only; the answer changes nothing.
    Prompter::instance()->askDialog(dialog, this, [dialog](int) { dialog->deleteLater(); });
}

// The list is emptied before the signals, so listeners find no accounts left, while the copy keeps
// each state alive until its signals are done. Stored settings are not touched.
void AccountManager::shutdown()
{
    const auto accountsCopy = _accounts;
    _accounts.clear();
    for (const auto &acc : accountsCopy) {
        emit accountRemoved(acc.data());
        emit removeAccountFolders(acc.data());
    }
}

// An id is taken if a listed account uses it or a newer version's group has it.
bool AccountManager::isAccountIdAvailable(const QString &id) const
{
    if (_additionalBlockedAccountIds.contains(id))
        return false;
    for (const auto &acc : _accounts) {
        if (acc->account()->id() == id)
            return false;
    }
    return true;
}

// Returns the lowest free number as text. With "0" and "2" in use and "1" blocked, the result is
// "3".
QString AccountManager::generateFreeAccountId() const
{
    for (int i = 0;; ++i) {
        const QString id = QString::number(i);
        if (isAccountIdAvailable(id))
            return id;
    }
}

void AccountManager::addAccountState(AccountState *accountState)
{
    // Connected only here, after loading, so the setters called in loadAccountHelper() cannot
    // trigger a save of a half-filled account.
    connect(accountState->account().data(), &Account::wantsAccountSaved, this, &AccountManager::saveAccount);

    AccountStatePtr ptr(accountState);
    // Listed before the signal, so a listener of accountAdded already finds the account in
    // accounts().
    _accounts << ptr;
    emit accountAdded(accountState);
}

} // namespace FHC
