// The user-status dialog as the tray opens it: the account's status, the
// server's predefined statuses, the emoji picker, the clear-after menu and
// an error from the server.

#include "screenshots/userstatusshots.h"

#include "accounts/accountmanager.h"
#include "accounts/accountstate.h"
#include "fixtures/netjobfixture.h"
#include "fixtures/quickitems.h"
#include "screenshots/shooter.h"
#include "server/testserver.h"
#include "tray/qmltypes.h"
#include "tray/usermodel.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

using namespace FHC;
using QuickItems::click;
using QuickItems::itemAtIndex;

namespace {

/// Saves the window as the screen shows it, pop-ups included, once it has settled.
bool grab(QQuickWindow *window, const QString &path)
{
    // qWait() keeps the event loop running, so pop-ups finish opening and the scene is drawn
    // before the grab.
    QTest::qWait(400);
    const QImage picture = window->grabWindow();
    return !picture.isNull() && picture.save(path);
}

// A null time to clear stands for a status that stays until it is changed.
QJsonObject predefined(const QString &id, const QString &icon, const QString &message, const QJsonValue &clearAt)
{
    return { { QStringLiteral("id"), id }, { QStringLiteral("icon"), icon }, { QStringLiteral("message"), message }, { QStringLiteral("clearAt"), clearAt } };
}

// The time's kind depends on the type: seconds as a number for "period", so 3600 is an hour, but a
// word such as "day" for "end-of".
QJsonObject clearAt(const QString &type, const QJsonValue &time)
{
    return { { QStringLiteral("type"), type }, { QStringLiteral("time"), time } };
}

} // namespace

// Works with a server and an account of its own. If the server or the dialog cannot be had, all
// five names are returned as failed; after that each scene fails by itself.
QStringList shootUserStatus(Shooter &shooter)
{
    // The scenes refer to these names by index, so their order must not change.
    const QStringList all { "userstatus-dialog", "userstatus-emoji-people", "userstatus-emoji-flags", "userstatus-clear-after", "userstatus-error" };
    TestServer::Server server;
    if (!server.start())
        return all;
    server.addUser(QStringLiteral("alice"), QStringLiteral("pw"));
    server.mergeCapabilities(QJsonObject { { QStringLiteral("user_status"),
        QJsonObject { { QStringLiteral("enabled"), true }, { QStringLiteral("supports_emoji"), true } } } });
    // Four entries, the number the first shot waits for. The last has markup in its icon and
    // message and no time to clear, so the picture shows how the dialog treats both.
    server.userStatus().setPredefinedStatuses(QJsonArray {
        predefined(QStringLiteral("meeting"), QStringLiteral("\U0001F4C5"), QStringLiteral("In a meeting"), clearAt(QStringLiteral("period"), 3600)),
        predefined(QStringLiteral("commuting"), QStringLiteral("\U0001F68C"), QStringLiteral("Commuting"), clearAt(QStringLiteral("period"), 1800)),
        predefined(QStringLiteral("remote"), QStringLiteral("\U0001F3E1"), QStringLiteral("Working remotely"), clearAt(QStringLiteral("end-of"), QStringLiteral("day"))),
        predefined(QStringLiteral("focus"), QStringLiteral("<img src=\"x\">"), QStringLiteral("<b>Focus</b> & quiet"), QJsonValue()),
    });
    // Here the time to clear is a point in time, in seconds since 1970, three hours (10800
    // seconds) from now.
    server.userStatus().mergeStatus(QStringLiteral("alice"), QJsonObject {
        { QStringLiteral("status"), QStringLiteral("online") },
        { QStringLiteral("message"), QStringLiteral("Reviewing the Q3 plan") },
        { QStringLiteral("icon"), QStringLiteral("\U0001F4DD") },
        { QStringLiteral("clearAt"), QDateTime::currentSecsSinceEpoch() + 3 * 3600 },
    });

    const AccountPtr account = NetJobTest::makeAccount(server);
    // Handed over directly, as no connection check is run here that would fetch them.
    account->setCapabilities(server.capabilities().toVariantMap());
    AccountState *state = AccountManager::instance()->addAccount(account);
    const int row = UserModel::instance()->findUserIdForAccount(state);

    registerTrayQmlTypes();
    QQmlApplicationEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qml/theme")); // the error box's style
    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qml/src/gui/UserStatusSelectorDialog.qml")));
    // create() leaves the object to its caller. Declared after the engine, the dialog is also
    // destroyed before it.
    std::unique_ptr<QQuickWindow> dialog(qobject_cast<QQuickWindow *>(component.create()));
    if (!dialog) {
        qWarning("%s", qPrintable(component.errorString()));
        return all;
    }
    QObject *model = dialog->property("model").value<QObject *>();
    // Searches anew at each call, because the items of a pop-up may come and go.
    const auto item = [&dialog](const QString &name) { return QuickItems::find(dialog->contentItem(), name); };
    const auto path = [&shooter](const QString &name) { return shooter.directory() + QLatin1Char('/') + name + QStringLiteral(".png"); };
    QStringList failed;

    dialog->setTitle(QStringLiteral("Set user status"));
    QMetaObject::invokeMethod(model, "load", Q_ARG(int, row));
    dialog->show();
    // The predefined statuses and the user's own message are two separate conditions, and the
    // dialog is complete only with both. If they do not come, no picture is taken.
    const bool loaded = waitUntil([&] { return model->property("predefinedStatusesCount").toInt() == 4
                                           && !model->property("userStatusMessage").toString().isEmpty(); });
    if (!loaded || !grab(dialog.get(), path(all.at(0))))
        failed.append(all.at(0));

    // The picker on two categories.
    click(item(QStringLiteral("emojiButton")));
    QQuickItem *categories = nullptr;
    // The assignment inside the condition is meant: it keeps the list as soon as it exists.
    // Waiting for entry 8, the highest index clicked below, makes sure both categories are there.
    waitUntil([&] { return (categories = item(QStringLiteral("emojiCategories"))) && itemAtIndex(categories, 8); });
    click(itemAtIndex(categories, 1));
    if (!categories || !grab(dialog.get(), path(all.at(1))))
        failed.append(all.at(1));
    click(itemAtIndex(categories, 8));
    if (!categories || !grab(dialog.get(), path(all.at(2))))
        failed.append(all.at(2));
    QTest::keyClick(dialog.get(), Qt::Key_Escape);
    // Gone or merely hidden both count as closed. The picker must be out of the way before the
    // next click, which it could otherwise catch.
    waitUntil([&] { return !item(QStringLiteral("emojiCategories")) || !item(QStringLiteral("emojiCategories"))->isVisible(); });

    // The clear-after menu, open.
    click(item(QStringLiteral("clearAtCombo")));
    if (!grab(dialog.get(), path(all.at(3))))
        failed.append(all.at(3));
    QTest::keyClick(dialog.get(), Qt::Key_Escape);
    QTest::qWait(200);

    // The server refusing the new message.
    TestServer::Fault fault;
    // Only requests whose path ends in "/message/custom" are refused, so the dialog fails at
    // setting the message and nowhere else.
    fault.path = QRegularExpression(QStringLiteral("/message/custom$"));
    fault.status = 500;
    server.addFault(fault);
    click(item(QStringLiteral("setStatusButton")));
    QQuickItem *errorBox = item(QStringLiteral("errorBox"));
    if (!waitUntil([&] { return errorBox && errorBox->isVisible(); }) || !grab(dialog.get(), path(all.at(4))))
        failed.append(all.at(4));

    // The dialog goes before the accounts do, as its model works on one of them.
    dialog.reset();
    AccountManager::instance()->shutdown();
    return failed;
}
