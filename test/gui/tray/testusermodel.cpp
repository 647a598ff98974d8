// The tray's user model over real accounts of the test server: one row per
// account, the current user, the account actions and removal, the rows'
// change signals, the apps model and the avatar images. The model is one per
// process, so the functions run as one story over the same accounts.

#include "fixtures/logindialog.h"
#include "fixtures/scriptedprompter.h"
#include "fixtures/trayfixture.h"
#include "tray/imageprovider.h"
#include "tray/user.h"
#include "tray/userappsmodel.h"
#include "tray/usermodel.h"

#include <QSignalSpy>

using namespace FHC;
using namespace TrayTest;

namespace {

QJsonObject navigationApp(const QUrl &server, const QString &id, const QString &name)
{
    return { { QStringLiteral("id"), id }, { QStringLiteral("name"), name }, { QStringLiteral("href"), server.toString() + QStringLiteral("/apps/") + id },
        { QStringLiteral("icon"), QStringLiteral("/apps/") + id + QStringLiteral("/icon.svg") }, { QStringLiteral("order"), 1 } };
}

QImage squareImage(const QColor &color)
{
    QImage image(64, 64, QImage::Format_ARGB32);
    image.fill(color);
    return image;
}

} // namespace

class TestUserModel : public QObject, public TrayTest::Fixture
{
    Q_OBJECT

    QList<AccountStatePtr> _accounts; // in the account manager's order
    OpenedUrls _opened;

    UserModel *model() const { return UserModel::instance(); }
    User *userOf(const AccountStatePtr &state) const { return model()->user(model()->findUserIdForAccount(state.data())); }
    bool isCurrent(int row) const { return model()->data(model()->index(row), UserModel::IsCurrentUserRole).toBool(); }

    /// Answers the removal question with `button` (0 remove, 1 cancel) and waits for the answer to be handled.
    void removeRow(PromptTest::ScopedPrompter &prompter, int row, int button)
    {
        prompter->choices.append(button);
        const int asked = prompter->askedChoices.size();
        model()->removeAccount(row);
        QCOMPARE(prompter->askedChoices.size(), asked + 1);
        QTRY_VERIFY(prompter->choices.isEmpty());
        QCoreApplication::processEvents();
    }

private slots:
    void initTestCase()
    {
        qRegisterMetaType<QVector<int>>();
        QVERIFY(initSocketSuite());
        QVERIFY(initServer());
        _server->setNavigationApps({ navigationApp(_server->url(), QStringLiteral("files"), QStringLiteral("Files")),
            navigationApp(_server->url(), QStringLiteral("hollin"), QStringLiteral("Chat")), navigationApp(_server->url(), QStringLiteral("photos"), QStringLiteral("Photos")) });
        // Three accounts of alice, saved with their secrets in the keychain; the first connected.
        for (const QString &id : { QStringLiteral("1"), QStringLiteral("2") }) {
            FolderTest::writeWebFlowGroup(id, _server->url(), QStringLiteral("alice"));
            QVERIFY(FolderTest::writeTextEntry(FolderTest::passwordKey(_server->url(), QStringLiteral("alice"), id), _server->createAppPassword(QStringLiteral("alice"))));
        }
        _alice = connectedAlice();
        QVERIFY(_alice);
        _accounts = AccountManager::instance()->accounts();
        QCOMPARE(_accounts.size(), 3);
    }
    void cleanupTestCase() { stopAll(); }

    void firstUseMakesOneRowPerAccount()
    {
        QCOMPARE(model()->rowCount(), 3);
        for (int row = 0; row < 3; ++row) {
            QCOMPARE(model()->user(row)->accountState(), _accounts.at(row));
            QCOMPARE(model()->data(model()->index(row), UserModel::IdRole).toInt(), row);
            QCOMPARE(isCurrent(row), row == 0);
        }
        QCOMPARE(model()->currentUser(), model()->user(0));
        QCOMPARE(model()->data(model()->index(0), UserModel::NameRole).toString(), QStringLiteral("Alice A."));
        const QString server = _server->url().toString().remove(QStringLiteral("http://"));
        QCOMPARE(model()->data(model()->index(0), UserModel::ServerRole).toString(), server);
        QCOMPARE(model()->currentUserServer(), server);
        QVERIFY(model()->isUserConnected(0));
        QVERIFY(!model()->isUserConnected(-1));
        QVERIFY(!model()->data(model()->index(0), UserModel::IdRole + 1).isValid());
        QVERIFY(!model()->userStatusConnector(5));
        QVERIFY(model()->userStatusConnector(0));
        QCOMPARE(model()->roleNames().value(UserModel::AvatarRole), QByteArray("avatar"));

        // Rows outside the list are ignored.
        model()->switchCurrentUser(7);
        model()->switchCurrentUser(-1);
        QCOMPARE(model()->currentUserId(), 0);
        QVERIFY(isCurrent(0));
    }

    void laterAccountsBecomeRows()
    {
        QSignalSpy selected(model(), &UserModel::newUserSelected);
        QSignalSpy inserted(model(), &QAbstractItemModel::rowsInserted);
        AccountPtr account = AccountManager::instance()->createAccount();
        account->setUrl(_server->url());
        AccountState *fourth = AccountManager::instance()->addAccount(account);
        _accounts.append(AccountStatePtr(fourth));
        QCOMPARE(model()->rowCount(), 4);
        QCOMPARE(inserted.size(), 1);
        QCOMPARE(inserted.first().at(1).toInt(), 3);
        QCOMPARE(selected.size(), 1);
        QCOMPARE(model()->currentUserId(), 0);
        QVERIFY(!isCurrent(3));
        QCOMPARE(model()->findUserIdForAccount(fourth), 3);
    }

    void userSignalsChangeTheirRow_data()
    {
        QTest::addColumn<int>("signal");
        QTest::addColumn<QVector<int>>("roles");
        QTest::newRow("avatar") << 0 << QVector<int> { UserModel::AvatarRole };
        QTest::newRow("status") << 1 << QVector<int> { UserModel::StatusIconRole, UserModel::StatusEmojiRole, UserModel::StatusMessageRole };
        QTest::newRow("desktop notifications") << 2 << QVector<int> { UserModel::DesktopNotificationsAllowedRole };
        QTest::newRow("connection") << 3 << QVector<int> { UserModel::IsConnectedRole };
    }
    void userSignalsChangeTheirRow()
    {
        QFETCH(int, signal);
        QFETCH(QVector<int>, roles);
        QSignalSpy changed(model(), &QAbstractItemModel::dataChanged);
        User *user = model()->user(2);
        switch (signal) {
        case 0:
            emit user->account()->accountChangedAvatar();
            break;
        case 1:
            emit user->account()->userStatusChanged();
            break;
        case 2:
            user->accountState()->setDesktopNotificationsAllowed(!user->isDesktopNotificationsAllowed());
            break;
        case 3:
            emit user->accountState()->stateChanged(user->accountState()->state());
            break;
        }
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.first().at(0).toModelIndex().row(), 2);
        QCOMPARE(changed.first().at(1).toModelIndex().row(), 2);
        QCOMPARE(changed.first().at(2).value<QVector<int>>(), roles);
    }

    void appsLeaveOutTheChatApp()
    {
        UserAppsModel *apps = UserAppsModel::instance();
        model()->switchCurrentUser(0);
        // The connection fetched the apps already, maybe before the tray user existed; a second fetch
        // can answer "not modified". The tray rebuilds the menu for a newly selected user the same way.
        QTRY_COMPARE(_alice->appList().size(), 3);
        apps->buildAppList();
        QCOMPARE(apps->rowCount(), 2);
        QCOMPARE(apps->data(apps->index(0), UserAppsModel::NameRole).toString(), QStringLiteral("Files"));
        QCOMPARE(apps->data(apps->index(1), UserAppsModel::NameRole).toString(), QStringLiteral("Photos"));
        QCOMPARE(apps->roleNames().value(UserAppsModel::IconUrlRole), QByteArray("appIconUrl"));
        QVERIFY(model()->currentUser()->serverHasParlance());

        // The chat button opens the chat app; the menu entries their own URL.
        model()->openCurrentAccountParlance();
        QCOMPARE(_opened.urls.size(), 1);
        QCOMPARE(_opened.urls.last().path(), QStringLiteral("/apps/hollin"));
        apps->openAppUrl(apps->data(apps->index(1), UserAppsModel::UrlRole).toUrl());
        QCOMPARE(_opened.urls.last().path(), QStringLiteral("/apps/photos"));

        // A user whose server sent no apps empties the menu.
        model()->switchCurrentUser(3);
        apps->buildAppList();
        QCOMPARE(apps->rowCount(), 0);
        model()->switchCurrentUser(0);
        // Fetched apps of any user rebuild the menu for the current one.
        emit _alice->hasFetchedNavigationApps();
        QCOMPARE(apps->rowCount(), 2);
    }

    void avatarsComeByAccountId()
    {
        ImageProvider provider;
        const QImage white = provider.requestImage(QStringLiteral("fallbackWhite"), nullptr, QSize(16, 16));
        QCOMPARE(white.size(), QSize(128, 128));
        QCOMPARE(white.pixelColor(0, 0).alpha(), 0);
        QVERIFY(white.pixelColor(64, 30).alpha() > 0);
        QCOMPARE(white.pixelColor(64, 30).rgb(), QColor(Qt::white).rgb());
        QCOMPARE(provider.requestImage(QStringLiteral("fallbackBlack"), nullptr, QSize()).pixelColor(64, 30).rgb(), QColor(Qt::black).rgb());

        User *second = model()->user(1);
        QVERIFY(second->avatarUrl().isEmpty());
        QVERIFY(provider.requestImage(second->account()->id(), nullptr, QSize()).isNull());
        second->account()->setAvatar(squareImage(Qt::red));
        model()->user(2)->account()->setAvatar(squareImage(Qt::blue));
        QCOMPARE(second->avatarUrl(), QStringLiteral("image://avatars/") + second->account()->id());
        const QImage red = provider.requestImage(second->account()->id(), nullptr, QSize());
        QCOMPARE(red.pixelColor(32, 32).rgb(), QColor(Qt::red).rgb());
        QCOMPARE(red.pixelColor(0, 0).alpha(), 0); // drawn as a circle
        QVERIFY(provider.requestImage(QStringLiteral("99"), nullptr, QSize()).isNull());
    }

    void openingTheServer()
    {
        const int before = _opened.urls.size();
        model()->openCurrentAccountServer();
        QCOMPARE(_opened.urls.size(), before + 1);
        QCOMPARE(_opened.urls.last(), _server->url());
    }

    // Logged out from the tray, the user no longer reads as connected, so its menu offers
    // "Log in"; logging in asks for the credentials, as after a restart.
    void loggedOutUserCanLogInAgain()
    {
        const int row = 1; // connecting fetches its avatar: row 2 keeps the one the removal checks
        const AccountStatePtr state = model()->user(row)->accountState();
        QVERIFY(connectAndSettle(state));
        QVERIFY(model()->isUserConnected(row));

        QSignalSpy changed(model(), &QAbstractItemModel::dataChanged);
        model()->logout(row);
        QVERIFY(state->isSignedOut());
        QVERIFY(!model()->isUserConnected(row));
        QVERIFY(!model()->data(model()->index(row), UserModel::IsConnectedRole).toBool());
        QVERIFY(!changed.isEmpty());
        QCOMPARE(changed.last().at(0).toModelIndex().row(), row);
        QCOMPARE(changed.last().at(2).value<QVector<int>>(), QVector<int> { UserModel::IsConnectedRole });

        // The password went with the sign-out: the account asks through the re-login dialog.
        model()->login(row);
        QVERIFY(!state->isSignedOut());
        QTRY_VERIFY_WITH_TIMEOUT(visibleLoginDialog(), 20000);
        QCOMPARE(state->state(), AccountState::AskingCredentials);
        QVERIFY(!model()->isUserConnected(row));

        // Closed without a login: signed out again, and still offering "Log in".
        visibleLoginDialog()->close();
        QTRY_VERIFY(state->isSignedOut());
        QVERIFY(!model()->isUserConnected(row));
    }

    void removalAsksAndKeepsTheCurrentUser()
    {
        PromptTest::ScopedPrompter prompter;
        const int fourRows = model()->rowCount();
        QCOMPARE(fourRows, 4);
        // The name comes from the server: escaped in the rich-text question.
        model()->user(0)->account()->setDavDisplayName(QStringLiteral("<b>Alice</b> & co"));

        removeRow(prompter, 0, 1);
        QCOMPARE(model()->rowCount(), 4);
        const Prompter::ChoiceRequest question = prompter->askedChoices.last();
        QCOMPARE(question.title, QStringLiteral("Confirm Account Removal"));
        QVERIFY(question.richText);
        QVERIFY(question.text.contains(QStringLiteral("<i>&lt;b&gt;Alice&lt;/b&gt; &amp; co</i>")));
        QCOMPARE(question.buttons, (QStringList { QStringLiteral("Remove connection"), QStringLiteral("Cancel") }));

        // The current user at row 0: row 1 becomes current first, and is row 0 afterwards.
        User *next = model()->user(1);
        QPointer<User> removed = model()->user(0);
        const AccountPtr removedAccount = removed->account();
        const int logBefore = _server->requests().size();
        QSignalSpy selected(model(), &UserModel::newUserSelected);
        removeRow(prompter, 0, 0);
        QCOMPARE(model()->rowCount(), 3);
        QCOMPARE(model()->currentUser(), next);
        QCOMPARE(model()->currentUserId(), 0);
        QVERIFY(isCurrent(0));
        QVERIFY(selected.size() >= 1);
        QVERIFY(!AccountManager::instance()->accounts().contains(_accounts.at(0)));
        // Not signed out first: the app token was revoked with the credentials.
        QTRY_VERIFY(!_server->requests("DELETE", QStringLiteral("core/apppassword")).isEmpty());
        const auto revoke = _server->requests("DELETE", QStringLiteral("core/apppassword")).last();
        QCOMPARE(revoke.status, 200);
        QVERIFY(!revoke.headers.value("Authorization").isEmpty());
        QVERIFY(_server->requests().size() > logBefore);
        // The user taken out is deleted; its timers went with it.
        QTRY_VERIFY(!removed);

        // A removal above the current user moves the index with it.
        model()->switchCurrentUser(2);
        User *current = model()->currentUser();
        removeRow(prompter, 0, 0);
        QCOMPARE(model()->rowCount(), 2);
        QCOMPARE(model()->currentUserId(), 1);
        QCOMPARE(model()->currentUser(), current);

        // The row of a later signal is the user's row now.
        QSignalSpy changed(model(), &QAbstractItemModel::dataChanged);
        emit current->account()->userStatusChanged();
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.first().at(0).toModelIndex().row(), 1);

        // Avatars follow the account id, not the row: the blue user kept its own.
        ImageProvider provider;
        QCOMPARE(model()->user(0)->account()->avatar().pixelColor(1, 1).rgb(), QColor(Qt::blue).rgb());
        QCOMPARE(provider.requestImage(model()->user(0)->account()->id(), nullptr, QSize()).pixelColor(32, 32).rgb(), QColor(Qt::blue).rgb());
    }

    void removingTheLastUserLeavesNothingToOpen()
    {
        PromptTest::ScopedPrompter prompter;
        removeRow(prompter, 1, 0);
        removeRow(prompter, 0, 0);
        QCOMPARE(model()->rowCount(), 0);
        QVERIFY(!model()->currentUser());
        QVERIFY(!model()->currentActivityModel());
        QCOMPARE(model()->currentUserServer(), QString());
        const int before = _opened.urls.size();
        model()->openCurrentAccountServer();
        model()->openCurrentAccountLocalFolder();
        model()->openCurrentAccountParlance();
        model()->fetchCurrentActivityModel();
        QCOMPARE(_opened.urls.size(), before);
        model()->removeAccount(0);
        QCOMPARE(prompter->askedChoices.size(), 2);
    }
};

QTEST_MAIN(TestUserModel)
#include "testusermodel.moc"
