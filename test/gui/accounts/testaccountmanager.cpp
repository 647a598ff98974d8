// The account manager on a configuration directory of its own: restore of
// every layout another version may have written, saving, ids, deleting and
// shutting down.

#include "creds/webflowcredentials.h"
#include "fixtures/accountfixture.h"
#include "network/cookiejar.h"

#include <QUuid>

#include <functional>

using namespace FHC;
using namespace AccountTest;

using ConfigWriter = std::function<void(QSettings &)>;
// Registers the function type with QVariant, which Qt Test needs to carry it as a column from
// addColumn() to QFETCH().
Q_DECLARE_METATYPE(ConfigWriter)

namespace {
// Puts an account group into the file key by key, without the account manager, so that restore
// meets layouts that save() would not write. A version of 0 leaves the version key out. The
// address belongs to no test server, and restore() still has to succeed with it.
void writeGroup(QSettings &s, const QString &group, int version, const QString &authType = QStringLiteral("webflow"),
    const QVariantMap &extra = QVariantMap())
{
    s.beginGroup(group);
    if (version > 0)
        s.setValue(QStringLiteral("version"), version);
    s.setValue(QStringLiteral("url"), QStringLiteral("http://127.0.0.1:1/"));
    s.setValue(QStringLiteral("authType"), authType);
    // Written last, so an entry in extra replaces the url or authType set above if it has the same
    // key.
    for (auto it = extra.constBegin(); it != extra.constEnd(); ++it)
        s.setValue(it.key(), it.value());
    s.endGroup();
}

// Keeps the order of accounts(), so a comparison with the result checks the order of the restored
// accounts as well as their ids.
QStringList ids()
{
    QStringList out;
    for (const auto &state : AccountManager::instance()->accounts())
        out.append(state->account()->id());
    return out;
}
}

// The manager is one instance for the whole process, while init() and cleanup() run around every
// data row. Without resetAccounts() the accounts of one row would hold ids that the next row
// expects to be free.
class TestAccountManager : public QObject, public Fixture
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(initSuite()); }
    void init() { QVERIFY(initServer()); }
    void cleanup() { resetAccounts(); }

    void restoreLayouts_data()
    {
        // A row's write fills the file. The next three columns are what must come of it: the ids
        // restored, and the keys reported for deletion and for being ignored. nextId is the first
        // id free after the restore.
        QTest::addColumn<ConfigWriter>("write");
        QTest::addColumn<QStringList>("restored");
        QTest::addColumn<QStringList>("deleteKeys");
        QTest::addColumn<QStringList>("ignoreKeys");
        QTest::addColumn<QString>("nextId");

        QTest::newRow("empty configuration") << ConfigWriter([](QSettings &) { }) << QStringList() << QStringList()
                                             << QStringList() << QStringLiteral("0");
        // Structure version 3 is above the 2 that save() writes, so the whole Accounts group is
        // reported for deletion. Group 0 is not restored although its own version 1 would do, and
        // id 0 remains free.
        QTest::newRow("structure too new") << ConfigWriter([](QSettings &s) {
            s.setValue(QStringLiteral("Accounts/version"), 3);
            writeGroup(s, QStringLiteral("Accounts/0"), 1);
        }) << QStringList() << QStringList { QStringLiteral("Accounts") } << QStringList() << QStringLiteral("0");
        // Here the structure version fits and only group 5 is above the group version 1 that
        // save() writes. That blocks this group alone: 0 is restored and the next id is 1.
        QTest::newRow("one group too new") << ConfigWriter([](QSettings &s) {
            s.setValue(QStringLiteral("Accounts/version"), 2);
            writeGroup(s, QStringLiteral("Accounts/0"), 1);
            writeGroup(s, QStringLiteral("Accounts/5"), 2); // blocked for the rest of the process
        }) << QStringList { QStringLiteral("0") } << QStringList() << QStringList { QStringLiteral("Accounts/5") }
           << QStringLiteral("1");
        // Group 0 has no version key and is restored all the same. With 0 and 2 taken the next id
        // is 1: the lowest gap is filled, not the highest id raised.
        QTest::newRow("gap in the ids") << ConfigWriter([](QSettings &s) {
            s.setValue(QStringLiteral("Accounts/version"), 2);
            writeGroup(s, QStringLiteral("Accounts/0"), 0);
            writeGroup(s, QStringLiteral("Accounts/2"), 1);
        }) << QStringList { QStringLiteral("0"), QStringLiteral("2") } << QStringList() << QStringList() << QStringLiteral("1");
        // An authType alone does not make an account. Only 1 is restored, and the next id is 0
        // although a group of that name exists in the file.
        QTest::newRow("group without url is skipped, its id stays free") << ConfigWriter([](QSettings &s) {
            s.setValue(QStringLiteral("Accounts/version"), 2);
            s.setValue(QStringLiteral("Accounts/0/authType"), QStringLiteral("webflow"));
            writeGroup(s, QStringLiteral("Accounts/1"), 1);
        }) << QStringList { QStringLiteral("1") } << QStringList() << QStringList() << QStringLiteral("0");
        // The account sits in a top-level group named after the application, with no Accounts
        // group at all. It has to come back under id 0.
        QTest::newRow("legacy single-account group") << ConfigWriter([](QSettings &s) {
            writeGroup(s, Theme::instance()->appName(), 0, QStringLiteral("webflow"),
                { { QStringLiteral("webflow_user"), QStringLiteral("alice") } });
        }) << QStringList { QStringLiteral("0") } << QStringList() << QStringList() << QStringLiteral("1");
    }

    void restoreLayouts()
    {
        QFETCH(ConfigWriter, write);
        QFETCH(QStringList, restored);
        QFETCH(QStringList, deleteKeys);
        QFETCH(QStringList, ignoreKeys);
        QFETCH(QString, nextId);

        {
            // The block ends the life of the settings object before the manager looks at the file,
            // so no value is still waiting to be written.
            auto settings = configFile();
            write(*settings);
        }
        QStringList deletes, ignores;
        // Asked before restore(), while the file is still as the row wrote it.
        AccountManager::instance()->backwardMigrationSettingsKeys(&deletes, &ignores);
        QCOMPARE(deletes, deleteKeys);
        QCOMPARE(ignores, ignoreKeys);

        QVERIFY(AccountManager::instance()->restore());
        QCOMPARE(ids(), restored);
        // Asking for a free id does not reserve it: addAccount() in the loop below still has to
        // give out this same nextId.
        QCOMPARE(AccountManager::instance()->generateFreeAccountId(), nextId);

        // A blocked group is never saved over, nor its id handed out.
        for (const QString &key : ignoreKeys) {
            auto account = AccountManager::instance()->createAccount();
            // Takes what follows the first slash, so "Accounts/5" asks for id "5". No account
            // holds that id, yet addAccount() must answer with nextId, here "1", because the group
            // in the file is blocked.
            account->setId(key.section(QLatin1Char('/'), 1));
            QCOMPARE(AccountManager::instance()->addAccount(account)->account()->id(), nextId);
        }
        // Saves the restored and the added accounts next to the blocked group. Had that group been
        // written over, its version would now read 1 instead of 2.
        AccountManager::instance()->save(false);
        for (const QString &key : ignoreKeys)
            QCOMPARE(configFile()->value(key + QStringLiteral("/version")).toInt(), 2);
    }

    void authTypeMigration_data()
    {
        // storedType and userKey go into the file before the restore. fileType is the authType
        // found there afterwards, and credentialsType is what the account really runs with; the
        // two can differ.
        QTest::addColumn<QString>("storedType");
        QTest::addColumn<QString>("userKey");
        QTest::addColumn<QString>("fileType");
        QTest::addColumn<QString>("credentialsType");

        QTest::newRow("http") << "http" << "http_user" << "webflow" << "webflow";
        // For "dummy" the user key decides: http_user turns the account into webflow, while a
        // shibboleth user leaves it as it is.
        QTest::newRow("dummy with http user") << "dummy" << "http_user" << "webflow" << "webflow";
        QTest::newRow("dummy with shibboleth user") << "dummy" << "shibboleth_shib_user" << "dummy" << "dummy";
        // An unknown type stays in the file under its own name, and only the account in memory
        // falls back to dummy. Restoring therefore does not destroy a setting that it cannot use.
        QTest::newRow("unknown type") << "kerberos" << "kerberos_user" << "kerberos" << "dummy";
    }

    void authTypeMigration()
    {
        QFETCH(QString, storedType);
        QFETCH(QString, userKey);
        QFETCH(QString, fileType);
        QFETCH(QString, credentialsType);

        {
            auto settings = configFile();
            settings->setValue(QStringLiteral("Accounts/version"), 2);
            // http_oauth goes in as a second http_ key, so that the check at the end covers more
            // than the user key that gets renamed.
            writeGroup(*settings, QStringLiteral("Accounts/0"), 1, storedType,
                { { userKey, QStringLiteral("alice") }, { QStringLiteral("http_oauth"), false } });
        }
        QVERIFY(AccountManager::instance()->restore());
        QCOMPARE(AccountManager::instance()->accounts().size(), 1);
        const AccountPtr account = AccountManager::instance()->accounts().first()->account();
        QCOMPARE(account->credentials()->authType(), credentialsType);

        // No save() was called since the restore, so whatever has changed in the file was written
        // by restore() itself.
        auto settings = configFile();
        settings->beginGroup(QStringLiteral("Accounts/0"));
        QCOMPARE(settings->value(QStringLiteral("authType")).toString(), fileType);
        if (fileType == QLatin1String("webflow")) {
            QCOMPARE(settings->value(QStringLiteral("webflow_user")).toString(), QStringLiteral("alice"));
            QCOMPARE(account->credentials()->user(), QStringLiteral("alice"));
            // After the move to webflow no http_ key may be left in the group: http_user lives on
            // as webflow_user, and http_oauth has to be gone.
            for (const QString &key : settings->childKeys())
                QVERIFY2(!key.startsWith(QLatin1String("http_")), qPrintable(key));
        }
    }

    // Goes through the three ways to an id: a free one asked for, a taken one asked for, and none
    // asked for. A clash is settled by giving the newcomer another id, so callers must read the id
    // from the state that addAccount() returns.
    void accountIds()
    {
        auto manager = AccountManager::instance();
        auto first = manager->createAccount();
        first->setId(QStringLiteral("0"));
        QCOMPARE(manager->addAccount(first)->account()->id(), QStringLiteral("0")); // free: kept
        auto second = manager->createAccount();
        second->setId(QStringLiteral("0"));
        QCOMPARE(manager->addAccount(second)->account()->id(), QStringLiteral("1")); // taken: the first free one
        // No id was set on this account. 0 and 1 are taken by now, so it gets 2.
        QCOMPARE(manager->addAccount(manager->createAccount())->account()->id(), QStringLiteral("2"));
        QVERIFY(!manager->isAccountIdAvailable(QStringLiteral("1")));
        QVERIFY(manager->isAccountIdAvailable(QStringLiteral("3")));
    }

    void saveWithAndWithoutCredentials_data()
    {
        QTest::addColumn<bool>("withCredentials");
        QTest::newRow("with credentials") << true;
        QTest::newRow("without credentials") << false;
    }

    // The flag of save() decides only about the secret in the keychain. The keys of the account
    // group are expected in the file either way.
    void saveWithAndWithoutCredentials()
    {
        QFETCH(bool, withCredentials);
        auto manager = AccountManager::instance();
        const AccountPtr account = manager->createAccount();
        account->setUrl(_server->url());
        account->setCredentials(new WebFlowCredentials(QStringLiteral("alice"), _appPassword));
        // An id no other test uses: a later server may get this one's port.
        account->setId(QUuid::createUuid().toString(QUuid::WithoutBraces));
        manager->addAccount(account);
        // The keychain key contains the account id, so it is built after addAccount(), which may
        // have replaced the id.
        const QString key = passwordKey(_server->url(), QStringLiteral("alice"), account->id());
        // The entry has to be missing at the start; one left from earlier would satisfy the first
        // row without anything having been saved.
        QVERIFY(waitForEntry(key, QKeychain::EntryNotFound));

        manager->save(withCredentials);

        auto settings = configFile();
        QCOMPARE(settings->value(QStringLiteral("Accounts/version")).toInt(), 2);
        settings->beginGroup(QStringLiteral("Accounts/") + account->id());
        QCOMPARE(settings->value(QStringLiteral("version")).toInt(), 1);
        QCOMPARE(settings->value(QStringLiteral("url")).toString(), _server->url().toString());
        QCOMPARE(settings->value(QStringLiteral("authType")).toString(), QStringLiteral("webflow"));
        // Read relative to the open group, this is Accounts/<id>/General/CaCertificates. The
        // account was given no CA certificates, so the key must not appear.
        QVERIFY(!settings->contains(QStringLiteral("General/CaCertificates")));
        if (withCredentials) {
            QCOMPARE(settings->value(QStringLiteral("webflow_user")).toString(), QStringLiteral("alice"));
            QVERIFY(waitForEntry(key, QKeychain::NoError, _appPassword.toUtf8()));
        } else {
            // Only the keychain holds the secret, and it was not touched.
            QCOMPARE(readEntry(key).error, QKeychain::EntryNotFound);
        }
        // Reads the file as plain text instead of through QSettings, so that the password would be
        // found under whatever key or group it had been written.
        const QString file = [] {
            QFile f(ConfigFile().configFile());
            f.open(QIODevice::ReadOnly);
            return QString::fromUtf8(f.readAll());
        }();
        QVERIFY(!file.contains(_appPassword));
        QVERIFY(CredsTest::deleteEntry(key)); // leave nothing behind for other tests
    }

    void deleteAccount_data()
    {
        QTest::addColumn<bool>("wiping");
        QTest::newRow("removed by the user") << false;
        QTest::newRow("remote wipe") << true;
    }

    // Follows one deletion through the signals, the configuration, the cookie file, the keychain
    // and the server. A remote wipe differs in two points: the folders are not announced for
    // removal, and the app password stays valid on the server.
    void deleteAccount()
    {
        QFETCH(bool, wiping);
        // Created before the account is restored, so that the log check at the end covers signing
        // in and connecting as well as the deletion.
        LogRecorder log;
        const AccountStatePtr state = restoreAlice();
        QVERIFY(state);
        QVERIFY(connectAndSettle(state));
        // Held beyond deleteAccount(), because the checks afterwards still ask the account for its
        // cookie jar path and its credentials.
        const AccountPtr account = state->account();
        const QString key = passwordKey(_server->url(), QStringLiteral("alice"), QStringLiteral("0"));
        {
            auto settings = configFile();
            // A key two groups below the account, to show that the deletion takes the nested
            // groups along.
            settings->setValue(QStringLiteral("Accounts/0/Folders/1/localPath"), QStringLiteral("/tmp/x"));
        }
        // Saved by hand so that the file certainly exists; otherwise its absence after the
        // deletion would prove nothing.
        QVERIFY(qobject_cast<CookieJar *>(account->networkAccessManager()->cookieJar())->save(account->cookieJarPath()));
        QVERIFY(QFile::exists(account->cookieJarPath()));
        QStringList e2eKeys;
        // The end-to-end entries have keys of their own, built from the user name and a suffix
        // such as "alice_e2e-private". Deleting the app password's entry does not cover them, so
        // each is written here and looked for again later.
        for (const char *suffix : { "_e2e-private", "_e2e-certificate", "_e2e-mnemonic" }) {
            e2eKeys << keyOf(account, QStringLiteral("alice") + QLatin1String(suffix));
            QVERIFY(writeTextEntry(e2eKeys.last(), QStringLiteral("key material")));
        }
        account->setRemoteWipeRequested(wiping);

        QStringList signalOrder;
        auto manager = AccountManager::instance();
        // Declared after signalOrder and so destroyed before it. The connections end with this
        // object, and no lambda can write into a list that is gone, even if a check returns early.
        QObject context;
        QObject::connect(manager, &AccountManager::accountSyncConnectionRemoved, &context, [&] { signalOrder << "syncConnectionRemoved"; });
        QObject::connect(manager, &AccountManager::removeAccountFolders, &context, [&] { signalOrder << "removeFolders"; });
        QObject::connect(manager, &AccountManager::accountRemoved, &context, [&] { signalOrder << "removed"; });
        const int mark = _server->requests().size();

        manager->deleteAccount(state.data());
        manager->save();

        const QStringList expectedSignals = wiping ? QStringList { "syncConnectionRemoved", "removed" }
                                                   : QStringList { "syncConnectionRemoved", "removeFolders", "removed" };
        // The order counts: on removal by the user the folders are announced before the account
        // itself is reported as removed.
        QCOMPARE(signalOrder, expectedSignals);
        QVERIFY(manager->accounts().isEmpty());
        // Passes when the Accounts group has vanished altogether and also when it remains without
        // this account's url.
        QVERIFY(!configFile()->childGroups().contains(QStringLiteral("Accounts")) || !configFile()->contains(QStringLiteral("Accounts/0/url")));
        QVERIFY(!configFile()->contains(QStringLiteral("Accounts/0/Folders/1/localPath")));
        QVERIFY(!QFile::exists(account->cookieJarPath()));
        // Keychain jobs finish later, through the event loop, so the entries are waited for
        // instead of read once.
        QVERIFY(waitForEntry(key, QKeychain::EntryNotFound));
        for (const QString &e2eKey : qAsConst(e2eKeys))
            QVERIFY2(waitForEntry(e2eKey, QKeychain::EntryNotFound), qPrintable(e2eKey));
        QVERIFY(!state->account()->credentials()->ready());

        if (wiping) {
            // The wipe's success report still needs the app password.
            QVERIFY(!requestsSince(mark).contains(QStringLiteral("DELETE /ocs/v2.php/core/apppassword")));
            QVERIFY(_server->authenticator().appPasswords(QStringLiteral("alice")).contains(_appPassword));
        } else {
            // Revoked with the credentials that were still there.
            QTRY_VERIFY(!_server->authenticator().appPasswords(QStringLiteral("alice")).contains(_appPassword));
        }
        QVERIFY2(!log.text().contains(_appPassword), "the app password reached the log");
    }

    void shutdownAnnouncesEveryAccount()
    {
        {
            auto settings = configFile();
            settings->setValue(QStringLiteral("Accounts/version"), 2);
            writeGroup(*settings, QStringLiteral("Accounts/0"), 1);
            writeGroup(*settings, QStringLiteral("Accounts/1"), 1);
        }
        auto manager = AccountManager::instance();
        QVERIFY(manager->restore());
        // QPointer does not keep a state alive and turns null when it is destroyed. Shared
        // pointers in this list would themselves keep the states and make the last check fail.
        QList<QPointer<AccountState>> states;
        for (const auto &state : manager->accounts())
            states.append(state.data());

        QStringList seen;
        QObject context;
        // The handlers read the id through the state, so each state and its account must still be
        // alive while the signals are sent.
        QObject::connect(manager, &AccountManager::accountRemoved, &context, [&](AccountState *s) { seen << "removed " + s->account()->id(); });
        QObject::connect(manager, &AccountManager::removeAccountFolders, &context, [&](AccountState *s) { seen << "folders " + s->account()->id(); });
        manager->shutdown();

        // Each account is finished before the next one starts, and "removed" comes before
        // "folders", the reverse of deleteAccount(). The extra parentheses keep the commas of the
        // list from splitting the macro's arguments.
        QCOMPARE(seen, (QStringList { "removed 0", "folders 0", "removed 1", "folders 1" }));
        QVERIFY(manager->accounts().isEmpty());
        // Nobody else held them.
        for (const auto &state : states)
            QVERIFY(state.isNull());
    }
};

QTEST_MAIN(TestAccountManager)
#include "testaccountmanager.moc"
