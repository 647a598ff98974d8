// The user-status dialog's views, loaded offscreen from the program's
// resources with the real models, the real connector and the test server
// (alice's secret in the real keychain): clicks go through the window, and
// the server's request log shows what was sent.

#include "fixtures/quickitems.h"
#include "fixtures/trayfixture.h"
#include "tray/usermodel.h"
#include "userstatus/emoji.h"
#include "userstatus/emojimodel.h"
#include "tray/qmltypes.h"
#include "userstatus/userstatusselectormodel.h"

#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSettings>

using namespace FHC;
using namespace TrayTest;
using QuickItems::click;
using QuickItems::itemAtIndex;

namespace {

// Common prefix of the requests looked for in the server's log; requestTo() adds the rest of the
// path.
const QString apiBase = QStringLiteral("/ocs/v2.php/apps/user_status/api/v1/user_status");

// Builds one entry as the server would send it. The period of 3600 seconds is what the dialog
// later shows as "1 hour".
QJsonObject predefinedStatus(const QString &id, const QString &icon, const QString &message)
{
    return { { QStringLiteral("id"), id }, { QStringLiteral("icon"), icon }, { QStringLiteral("message"), message },
        { QStringLiteral("clearAt"), QJsonObject { { QStringLiteral("type"), QStringLiteral("period") }, { QStringLiteral("time"), 3600 } } } };
}

} // namespace

// The tests share one dialog, one server and one account, and run in the order they are declared.
// Later ones build on earlier ones: the race car picked in one is the icon sent in another, and
// the message sent there is what the reopened dialog must show. Moving or removing a test can
// therefore break those after it.
class TestUserStatusDialog : public QObject, public TrayTest::Fixture
{
    Q_OBJECT

    QQmlApplicationEngine _engine;
    // Turns null by itself if the window is destroyed, in which case open() creates a new one.
    QPointer<QQuickWindow> _dialog;

    // Reaches the model through the dialog's property, so what is tested is the object the QML
    // uses. Like item(), it needs open() to have run first.
    QObject *model() const { return _dialog->property("model").value<QObject *>(); }
    QQuickItem *item(const QString &name) const { return QuickItems::find(_dialog->contentItem(), name); }
    int aliceRow() const { return UserModel::instance()->findUserIdForAccount(_alice.data()); }

    /// Opens the dialog for alice the way the tray does, and waits for the server's answers.
    void open(int predefinedCount)
    {
        // Only the first call creates the window. Later calls load and show the same one again, as
        // reopenedDialogSendsAPredefinedStatus() checks.
        if (!_dialog) {
            QQmlComponent component(&_engine, QUrl(QStringLiteral("qrc:/qml/src/gui/UserStatusSelectorDialog.qml")));
            QObject *created = component.create();
            QVERIFY2(created, qPrintable(component.errorString()));
            _dialog = qobject_cast<QQuickWindow *>(created);
            QVERIFY(_dialog);
        }
        _dialog->setTitle(QStringLiteral("Set user status"));
        // Calls by name through the meta-object, so a renamed method or another parameter type
        // shows up here as a failure, not at compile time.
        QVERIFY(QMetaObject::invokeMethod(model(), "load", Q_ARG(int, aliceRow())));
        _dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(_dialog));
        // The answers arrive through the event loop after load() has returned, so the count is
        // polled until it matches.
        QTRY_COMPARE(model()->property("predefinedStatusesCount").toInt(), predefinedCount);
    }

    /// Reconnects alice after a capability change, so that her account makes a new connector.
    void reconnect(const QJsonObject &userStatus)
    {
        // Comes before the state change, since the new connection is what reads the capabilities.
        _server->mergeCapabilities(QJsonObject { { QStringLiteral("user_status"), userStatus } });
        _alice->setState(AccountState::Disconnected); // a full check reads the capabilities again
        QVERIFY(connectAndSettle(_alice));
    }

    // "from" is the size of the log noted before an action, so only requests made since then
    // count. Method and path prefix both have to match, which keeps out other traffic of the
    // account.
    QList<TestServer::RecordedRequest> statusRequestsSince(int from, const QByteArray &method) const
    {
        QList<TestServer::RecordedRequest> out;
        const auto all = _server->requests();
        for (int i = from; i < all.size(); ++i) {
            if (all.at(i).method == method && all.at(i).path.startsWith(apiBase))
                out.append(all.at(i));
        }
        return out;
    }

    // Returns the first request with exactly this path. Without a match the result is a
    // default-made request, whose body() is an empty object, so the comparison that follows fails
    // on an empty value.
    static TestServer::RecordedRequest requestTo(const QList<TestServer::RecordedRequest> &requests, const QString &path)
    {
        for (const auto &request : requests) {
            if (request.path == apiBase + path)
                return request;
        }
        return TestServer::RecordedRequest();
    }

    static QJsonObject body(const TestServer::RecordedRequest &request)
    {
        return QJsonDocument::fromJson(request.body).object();
    }

private slots:
    // The order matters: the QML types are registered before any component imports them, and the
    // server has its capabilities and predefined statuses before alice connects and reads them.
    void initTestCase()
    {
        registerTrayQmlTypes();
        _engine.addImportPath(QStringLiteral("qrc:/qml/theme")); // the error box's style
        QVERIFY(initSocketSuite());
        QVERIFY(initServer());
        _server->mergeCapabilities(QJsonObject { { QStringLiteral("user_status"),
            QJsonObject { { QStringLiteral("enabled"), true }, { QStringLiteral("supports_emoji"), true } } } });
        // Both texts contain markup on purpose, so that later tests can tell literal display from
        // rendered text.
        _server->userStatus().setPredefinedStatuses(QJsonArray {
            predefinedStatus(QStringLiteral("meeting"), QStringLiteral("\U0001F4C5"), QStringLiteral("In a <b>meeting</b>")),
            predefinedStatus(QStringLiteral("markup"), QStringLiteral("<img src=\"x\">"), QStringLiteral("<i>Focus</i> & calm")),
        });
        _alice = connectedAlice();
        QVERIFY(_alice);
        QVERIFY(aliceRow() >= 0);
    }
    void cleanupTestCase()
    {
        // The window was created by _engine, so it goes while the engine still exists, and before
        // the server stops. If it is already gone the pointer is null and delete does nothing.
        delete _dialog;
        stopAll();
    }

    // Uses the types from a small QML document of its own, without the dialog, so a missing
    // registration shows as a component error with its text.
    void registrations()
    {
        QQmlComponent component(&_engine);
        component.setData("import QtQuick 2.15\nimport io.quaystone.tray 1.0 as TW\nQtObject {\n"
                          " property var emoji: TW.EmojiModel {}\n property var status: TW.UserStatusSelectorModel {}\n"
                          " property int online: TW.UserStatus.Online\n property int away: TW.UserStatus.Away\n"
                          " property int dnd: TW.UserStatus.DoNotDisturb\n property int invisible: TW.UserStatus.Invisible\n}",
            QUrl());
        std::unique_ptr<QObject> object(component.create());
        QVERIFY2(object, qPrintable(component.errorString()));
        QVERIFY(qobject_cast<EmojiModel *>(object->property("emoji").value<QObject *>()));
        QVERIFY(qobject_cast<UserStatusSelectorModel *>(object->property("status").value<QObject *>()));
        // The numbers follow the C++ enum and not the order of the buttons: away is 2 and
        // do-not-disturb is 1.
        QCOMPARE(object->property("online").toInt(), 0);
        QCOMPARE(object->property("away").toInt(), 2);
        QCOMPARE(object->property("dnd").toInt(), 1);
        QCOMPARE(object->property("invisible").toInt(), 4);
        QVERIFY(QMetaType::type("UserStatus") != QMetaType::UnknownType);

        QQmlComponent refused(&_engine);
        refused.setData("import QtQuick 2.15\nimport io.quaystone.tray 1.0 as TW\nTW.UserStatus {}", QUrl());
        // The enum's type can be named in QML but not created, so create() returns null and the
        // error carries the registered message.
        QVERIFY(!refused.create());
        QVERIFY2(refused.errorString().contains(QLatin1String("Access to Status enum")), qPrintable(refused.errorString()));
    }

    void opensWithTheServersStatus()
    {
        // Set before the dialog opens, because load() is what fetches it.
        _server->userStatus().mergeStatus(QStringLiteral("alice"), QJsonObject { { QStringLiteral("status"), QStringLiteral("away") },
            { QStringLiteral("message"), QStringLiteral("Back soon") }, { QStringLiteral("icon"), QStringLiteral("\U0001F3D6") } });
        open(2);
        // Waits for the message, which shows that the status has arrived; the checks after it then
        // need no waiting.
        QTRY_COMPARE(item(QStringLiteral("messageField"))->property("text").toString(), QStringLiteral("Back soon"));
        QVERIFY(item(QStringLiteral("awayButton"))->property("checked").toBool());
        QVERIFY(!item(QStringLiteral("onlineButton"))->property("checked").toBool());
        QCOMPARE(item(QStringLiteral("emojiButtonText"))->property("text").toString(), QStringLiteral("\U0001F3D6"));
        QCOMPARE(item(QStringLiteral("emojiButtonText"))->property("textFormat").toInt(), 0); // plain text
        QVERIFY(!item(QStringLiteral("errorBox"))->isVisible());
        // Fixed to the content's size.
        QCOMPARE(_dialog->minimumSize(), _dialog->maximumSize());
    }

    void stateButtonsSetTheState()
    {
        // Clicks one button, then checks the model and all four buttons, so exactly the clicked
        // one may be checked.
        const auto expect = [this](const QString &button, UserStatus::OnlineStatus state) {
            click(item(button));
            QCOMPARE(model()->property("onlineStatus").value<UserStatus::OnlineStatus>(), state);
            for (const QString &other : { "onlineButton", "awayButton", "dndButton", "invisibleButton" })
                QCOMPARE(item(other)->property("checked").toBool(), other == button);
        };
        expect(QStringLiteral("dndButton"), UserStatus::OnlineStatus::DoNotDisturb);
        expect(QStringLiteral("dndButton"), UserStatus::OnlineStatus::DoNotDisturb); // a second click keeps it
        expect(QStringLiteral("invisibleButton"), UserStatus::OnlineStatus::Invisible);
        expect(QStringLiteral("onlineButton"), UserStatus::OnlineStatus::Online);
    }

    void pickedEmojiShowsAndHeadsTheHistory()
    {
        click(item(QStringLiteral("emojiButton")));
        QQuickItem *categories = nullptr;
        // The picker's items may not exist until the popup opens, so each retry looks the view up
        // again. The pointer it leaves behind is used for the rest of the test.
        QTRY_VERIFY((categories = item(QStringLiteral("emojiCategories"))) && categories->isVisible());
        // A view creates its delegates some time after it appears, and until then there is nothing
        // at the index to click.
        QTRY_VERIFY(itemAtIndex(categories, 5));
        click(itemAtIndex(categories, 5)); // travel
        QCOMPARE(categories->property("currentIndex").toInt(), 5); // the grey bar marks it
        QQuickItem *grid = item(QStringLiteral("emojiGrid"));
        QTRY_VERIFY(itemAtIndex(grid, 0));
        const QString raceCar = QStringLiteral("\U0001F3CE");
        // With travel chosen, the first cell is the first travel entry, the race car.
        click(itemAtIndex(grid, 0));
        QCOMPARE(item(QStringLiteral("emojiButtonText"))->property("text").toString(), raceCar);
        QCOMPARE(model()->property("userStatusEmoji").toString(), raceCar);
        // Both outcomes count as closed: the popup is no longer found, or its picker is hidden.
        QTRY_VERIFY(!item(QStringLiteral("emojiPopup")) || !item(QStringLiteral("emojiPicker"))->isVisible());
        const QVariantList history = QSettings().value(QStringLiteral("Editor/emojis")).toList();
        QVERIFY(!history.isEmpty());
        QCOMPARE(history.first().value<Emoji>().unicode, raceCar);
        QCOMPARE(history.first().value<Emoji>().shortname, QStringLiteral(":race_car:"));

        // Back on the history, the grid shows the pick first.
        click(item(QStringLiteral("emojiButton")));
        QTRY_VERIFY(item(QStringLiteral("emojiCategories"))->isVisible());
        // Category 0 is the history.
        click(itemAtIndex(categories, 0));
        // The cell's own text item is read here, to show that the list is not only set but also
        // drawn.
        QTRY_COMPARE(itemAtIndex(grid, 0)->property("contentItem").value<QQuickItem *>()->property("text").toString(), raceCar);
        QCOMPARE(grid->property("count").toInt(), history.size());
        QCOMPARE(qvariant_cast<QVariantList>(grid->property("model")).first().value<Emoji>().unicode, raceCar);
        // Escape closes the picker without another pick, so the race car stays chosen for the
        // tests that follow.
        QTest::keyClick(_dialog, Qt::Key_Escape);
        QTRY_VERIFY(!item(QStringLiteral("emojiCategories")) || !item(QStringLiteral("emojiCategories"))->isVisible());
    }

    void comboShowsTheModelsText()
    {
        QQuickItem *combo = item(QStringLiteral("clearAtCombo"));
        QCOMPARE(combo->property("displayText").toString(), model()->property("clearAt").toString());
        QCOMPARE(combo->property("count").toInt(), 6);
        // Emits the combo's signal directly with an index instead of opening its list. Index 2 is
        // one hour and index 0 is no clearing, which is also the state left behind.
        QVERIFY(QMetaObject::invokeMethod(combo, "activated", Q_ARG(int, 2)));
        QCOMPARE(combo->property("displayText").toString(), QStringLiteral("1 hour"));
        QVERIFY(QMetaObject::invokeMethod(combo, "activated", Q_ARG(int, 0)));
        QCOMPARE(combo->property("displayText").toString(), QStringLiteral("Don't clear"));
    }

    void predefinedButtonsShowMarkupLiterally()
    {
        // The buttons come in the order the server sent the statuses: 0 is the meeting, 1 the one
        // full of markup.
        const QList<QQuickItem *> buttons = QuickItems::findAll(_dialog->contentItem(), QStringLiteral("predefinedStatusButton"));
        QCOMPARE(buttons.size(), 2);
        const QString marked = buttons.at(1)->property("text").toString();
        // Icon and message are escaped one by one and then placed in the button's own markup. Only
        // the bold tags around the message are real, and the period of 3600 seconds ends the line
        // as "1 hour".
        QVERIFY2(marked.contains(QLatin1String("&lt;img src=&quot;x&quot;&gt; <b>&lt;i&gt;Focus&lt;/i&gt; &amp; calm</b> - 1 hour")), qPrintable(marked));
        QVERIFY(!marked.contains(QLatin1String("<img")));
        QVERIFY(!marked.contains(QLatin1String("<i>")));
    }

    // A typed message counts even when the field was never confirmed.
    void customMessageWithClearTimeReachesTheServer()
    {
        // Noted before any click, so requests of earlier tests are left out.
        const int from = _server->requests().size();
        // Index 1 is half an hour, the 1800 seconds expected further down.
        QVERIFY(QMetaObject::invokeMethod(item(QStringLiteral("clearAtCombo")), "activated", Q_ARG(int, 1)));
        click(item(QStringLiteral("awayButton")));
        item(QStringLiteral("messageField"))->setProperty("text", QStringLiteral("Writing <docs>"));
        // model() is a plain QObject pointer, so the signal is given by name. The spy exists
        // before the click, so the signal cannot be missed.
        QSignalSpy finished(model(), SIGNAL(finished()));
        click(item(QStringLiteral("setStatusButton")));
        QVERIFY(finished.wait(20000));
        QTRY_VERIFY(!_dialog->isVisible());
        const auto puts = statusRequestsSince(from, "PUT");
        // One click sends two requests, one for the state and one for the message. They are looked
        // up by path, so their order does not matter.
        QCOMPARE(puts.size(), 2);
        const QJsonObject state = body(requestTo(puts, QStringLiteral("/status")));
        const QJsonObject message = body(requestTo(puts, QStringLiteral("/message/custom")));
        QCOMPARE(state.value(QStringLiteral("statusType")).toString(), QStringLiteral("away"));
        QCOMPARE(message.value(QStringLiteral("message")).toString(), QStringLiteral("Writing <docs>"));
        // The icon was picked in pickedEmojiShowsAndHeadsTheHistory(); this test sets none.
        QCOMPARE(message.value(QStringLiteral("statusIcon")).toString(), QStringLiteral("\U0001F3CE"));
        const qint64 clearAt = message.value(QStringLiteral("clearAt")).toVariant().toLongLong();
        // The time sent is absolute, in seconds since the epoch. Sent at T it is T + 1800;
        // compared five seconds later the difference is 5, and up to 119 is accepted for a slow
        // run.
        QVERIFY(qAbs(clearAt - (QDateTime::currentSecsSinceEpoch() + 1800)) < 120);
        const QJsonObject stored = _server->userStatus().status(QStringLiteral("alice"));
        QCOMPARE(stored.value(QStringLiteral("status")).toString(), QStringLiteral("away"));
        QCOMPARE(stored.value(QStringLiteral("message")).toString(), QStringLiteral("Writing <docs>"));
    }

    // Shows that the window is reused and that loading replaces its contents: the message must be
    // the one the test before stored on the server.
    void reopenedDialogSendsAPredefinedStatus()
    {
        QQuickWindow *before = _dialog;
        open(2);
        QCOMPARE(_dialog.data(), before);
        QTRY_COMPARE(item(QStringLiteral("messageField"))->property("text").toString(), QStringLiteral("Writing <docs>"));
        const int from = _server->requests().size();
        click(QuickItems::findAll(_dialog->contentItem(), QStringLiteral("predefinedStatusButton")).at(0));
        // The click fills in the model and the clear time only; nothing is sent until the button
        // below is pressed.
        QCOMPARE(model()->property("userStatusMessage").toString(), QStringLiteral("In a <b>meeting</b>"));
        QCOMPARE(item(QStringLiteral("clearAtCombo"))->property("displayText").toString(), QStringLiteral("1 hour"));
        click(item(QStringLiteral("setStatusButton")));
        QTRY_VERIFY(!_dialog->isVisible());
        const auto puts = statusRequestsSince(from, "PUT");
        QCOMPARE(puts.size(), 2);
        // A predefined status goes to a path of its own and is sent by its id, not by its text.
        QCOMPARE(body(requestTo(puts, QStringLiteral("/message/predefined"))).value(QStringLiteral("messageId")).toString(), QStringLiteral("meeting"));
    }

    void clearingReachesTheServer()
    {
        open(2);
        const int from = _server->requests().size();
        click(item(QStringLiteral("clearStatusButton")));
        QTRY_VERIFY(!_dialog->isVisible());
        QCOMPARE(statusRequestsSince(from, "DELETE").size(), 1);
        // QJsonValue() is null, while a missing key would read as undefined and compare unequal.
        // So the message must still be present, with the value null.
        QCOMPARE(_server->userStatus().status(QStringLiteral("alice")).value(QStringLiteral("message")), QJsonValue());
    }

    void errorBoxFollowsTheError_data()
    {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("text");
        QTest::newRow("user status off") << false << "User status feature is not supported. You will not be able to set your user status.";
        QTest::newRow("no emoji") << true << "Emojis feature is not supported. Some user status functionality may not work.";
    }
    // Without user status, loading alone brings up the error. Without emoji support, loading
    // succeeds and the error appears only when a custom message is sent.
    void errorBoxFollowsTheError()
    {
        QFETCH(bool, enabled);
        QFETCH(QString, text);
        reconnect(QJsonObject { { QStringLiteral("enabled"), enabled }, { QStringLiteral("supports_emoji"), false } });
        // With user status off no predefined statuses are loaded, so the expected count is 0.
        open(enabled ? 2 : 0);
        if (enabled) {
            item(QStringLiteral("messageField"))->setProperty("text", QStringLiteral("Custom"));
            click(item(QStringLiteral("setStatusButton")));
        }
        QQuickItem *errorBox = item(QStringLiteral("errorBox"));
        QTRY_VERIFY(errorBox->isVisible());
        QCOMPARE(QuickItems::find(errorBox, QStringLiteral("errorBoxText"))->property("text").toString(), QStringLiteral("<b>Error:</b> ") + text);
        // After an error the dialog stays open, unlike after a successful change.
        QVERIFY(_dialog->isVisible());
        // Back to a server with everything: a new opening starts without the error.
        reconnect(QJsonObject { { QStringLiteral("enabled"), true }, { QStringLiteral("supports_emoji"), true } });
        open(2);
        // The window is the same one, so the pointer found earlier is still the box on screen.
        QVERIFY(!errorBox->isVisible());
    }
};

// Windows are shown and clicked, so this test needs a full GUI application, unlike the two for the
// catalogue and the models.
QTEST_MAIN(TestUserStatusDialog)
#include "testuserstatusdialog.moc"
