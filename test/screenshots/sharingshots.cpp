/*
 * Sets up a test server with users, files, shares and search recipients, then brings the share
 * dialog into one state after another and saves a PNG of each. Single windows go through
 * Shooter::shoot; a dialog with its pop-up is composed by grabWithPopup, and the dialog without
 * permission is taken from the screen. The steps share one server and one account state, so their
 * order matters: the password rule is on just for the prompt, and the account is disconnected last
 * because nothing connects it again.
 */
#include "screenshots/sharingshots.h"

#include "accounts/accountstate.h"
#include "app/farhavengui.h"
#include "config/configfile.h"
#include "fixtures/netjobfixture.h"
#include "screenshots/shooter.h"
#include "server/testserver.h"
#include "sharing/passwordinputdialog.h"
#include "sharing/sharedialog.h"
#include "sharing/sharelinkwidget.h"
#include "sharing/shareusergroupwidget.h"

#include <QAbstractItemView>
#include <QBuffer>
#include <QCompleter>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace FHC;

namespace {

using Share = TestServer::ShareService::Share;

// Draws the picture the server hands out as the report's thumbnail. It is made here because the
// report's own content is a single "x", not an image.
QByteArray thumbnailPng()
{
    QImage image(150, 150, QImage::Format_RGB32);
    image.fill(QColor(0x2e, 0x7d, 0x32));
    QPainter painter(&image);
    painter.setPen(Qt::white);
    painter.setFont(QFont(QStringLiteral("Sans"), 28, QFont::Bold));
    painter.drawText(image.rect(), Qt::AlignCenter, QStringLiteral("Q3"));
    // Painting has to be finished before the image is read for saving.
    painter.end();
    QByteArray bytes;
    // The buffer writes straight into bytes, which therefore holds the whole PNG once save()
    // returns.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Adds a share that alice both owns and made. The type decides what shareWith holds: in the calls
// below, 0 comes with a user id, 1 with a group, 4 with a mail address, and 3, a public link, with
// nothing. Arguments left out stay null, such as an invalid date for a share without expiry.
void addShare(TestServer::Server &server, const QString &path, int type, const QString &shareWith, int permissions,
    const QString &note = QString(), const QDate &expiry = QDate(), const QString &label = QString(), const QString &password = QString())
{
    Share share;
    share.user = share.owner = QStringLiteral("alice");
    share.path = path;
    share.shareType = type;
    share.shareWith = shareWith;
    share.permissions = permissions;
    share.note = note;
    share.expiration = expiry;
    share.label = label;
    share.password = password;
    server.shares().addShare(share);
}

/**
 * The dialog together with the pop-up it opened, each drawn where the screen
 * shows it. Composed from the two windows rather than grabbed from the
 * screen, so nothing outside them (the bare desktop beside a menu that
 * reaches past the dialog) gets into the picture: that part stays transparent.
 */
bool grabWithPopup(const QString &path, QWidget *dialog, QWidget *popup)
{
    const bool withPopup = popup && popup->isVisible();
    // Position and size without the window frame, which matches what grab() draws.
    const QRect dialogArea(dialog->mapToGlobal(QPoint(0, 0)), dialog->size());
    const QRect popupArea = withPopup ? QRect(popup->mapToGlobal(QPoint(0, 0)), popup->size()) : QRect();
    // A null popupArea adds nothing to the union. With a dialog of 400x300 at (100,100) and a
    // pop-up of 200x150 at (450,350), the area is 550x400 at (100,100).
    const QRect area = dialogArea.united(popupArea);
    QImage picture(area.size(), QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so the parts covered by neither window must be cleared
    // first.
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    // Subtracting the area's corner turns screen positions into picture positions: in the example
    // above, the dialog lands at (0,0) and the pop-up at (350,250). The pop-up is drawn second, so
    // it lies on top.
    painter.drawPixmap(dialogArea.topLeft() - area.topLeft(), dialog->grab());
    if (withPopup)
        painter.drawPixmap(popupArea.topLeft() - area.topLeft(), popup->grab());
    painter.end();
    return picture.save(path);
}

} // namespace

QStringList shootSharing(Shooter &shooter)
{
    QStringList failed;
    // Holds the local counterparts of the server files and removes them when the function returns.
    QTemporaryDir dir;
    TestServer::Server server;
    server.start();
    server.addUser(QStringLiteral("alice"), QStringLiteral("pw"), QStringLiteral("Alice Archer"));
    for (const auto &user : { QStringLiteral("bob"), QStringLiteral("carol") })
        server.addUser(user, QStringLiteral("pw"), user == QLatin1String("bob") ? QStringLiteral("Bob Baker") : QStringLiteral("Carol Chen"));
    server.createFile(QStringLiteral("alice"), QStringLiteral("/Projects/Q3 report.png"), "x");
    server.createDirectory(QStringLiteral("alice"), QStringLiteral("/Projects/Plans"));
    server.createFile(QStringLiteral("alice"), QStringLiteral("/Projects/notes.txt"), "n");
    server.thumbnails().setThumbnail(QStringLiteral("alice"), QStringLiteral("/Projects/Q3 report.png"), thumbnailPng());

    const QString report = QStringLiteral("/Projects/Q3 report.png");
    const QString plans = QStringLiteral("/Projects/Plans");
    // The label contains markup, so the picture shows how the dialog displays such text.
    addShare(server, report, 3, QString(), 1, QString(), QDate(), QStringLiteral("For the <b>board</b>"));
    // The only link with a password; the options menu step below finds its row by that.
    addShare(server, report, 3, QString(), 3, QStringLiteral("Final numbers"), QDate::currentDate().addDays(14), QString(), QStringLiteral("pw"));
    addShare(server, report, 0, QStringLiteral("bob"), 19);
    addShare(server, report, 1, QStringLiteral("staff"), 1);
    addShare(server, report, 4, QStringLiteral("dana@example.org"), 1);
    addShare(server, plans, 3, QString(), 15);
    addShare(server, plans, 0, QStringLiteral("carol"), 31, QStringLiteral("Please review by Friday"), QDate::currentDate().addDays(7));
    // All four recipients have "bob" in their name and id, so one search brings up users, a group
    // and a mail address together, while "zebra" fits none of them.
    TestServer::ShareService::Recipient bob { QStringLiteral("users"), QStringLiteral("Bob Baker"), QStringLiteral("bob"), 0, QString(), false };
    TestServer::ShareService::Recipient bobby { QStringLiteral("users"), QStringLiteral("Bobby Tables"), QStringLiteral("bobby"), 0, QString(), false };
    TestServer::ShareService::Recipient team { QStringLiteral("groups"), QStringLiteral("Bob's team"), QStringLiteral("bobteam"), 1, QString(), false };
    TestServer::ShareService::Recipient mail { QStringLiteral("emails"), QStringLiteral("bob@example.org"), QStringLiteral("bob@example.org"), 4, QString(), false };
    for (const auto &recipient : { bob, bobby, team, mail })
        server.shares().addRecipient(recipient);

    const AccountPtr account = NetJobTest::makeAccount(server);
    account->setServerVersion(QStringLiteral("30.0.0"));
    // The sharing features are declared here, before the first dialog is built from this account.
    account->setCapabilities({ { QStringLiteral("files_sharing"),
        QVariantMap { { QStringLiteral("resharing"), true },
            { QStringLiteral("public"), QVariantMap { { QStringLiteral("enabled"), true }, { QStringLiteral("multiple"), true } } },
            { QStringLiteral("sharebymail"), QVariantMap { { QStringLiteral("password"), QVariantMap { { QStringLiteral("enabled"), true } } } } } } } });
    // The dialogs get the bare pointer from state.data(), so this owner must outlive them.
    AccountStatePtr state(new AccountState(account));
    state->setState(AccountState::Connected);

    const QString localFile = dir.path() + QStringLiteral("/Q3 report.png");
    // Opening for writing creates the empty file; the temporary QFile closes it again at the end
    // of the statement.
    QFile(localFile).open(QIODevice::WriteOnly);
    const QString localFolder = dir.path() + QStringLiteral("/Plans");
    QDir().mkpath(localFolder);

    // Opens a dialog and returns it once its first link row has a label, or after the ten seconds
    // waitUntil allows. The result of the wait is not passed on, so callers check for the parts
    // they need.
    const auto openDialog = [&](const QString &path, const QString &local) {
        auto dialog = new ShareDialog(state.data(), path, local, SharePermissions(31), "42", ShareDialogStartPage::UsersAndGroups);
        dialog->show();
        waitUntil([dialog] {
            const auto rows = dialog->findChildren<ShareLinkWidget *>();
            return !rows.isEmpty() && rows.first()->findChild<QLabel *>(QStringLiteral("shareLinkLabel"));
        });
        QTest::qWait(700); // rows, avatars and the thumbnail settle
        return dialog;
    };
    const auto closeDialog = [](ShareDialog *dialog) { dialog->close(); };

    // A file with two public links and three user shares, its thumbnail in the header.
    if (!shooter.shoot<ShareDialog>(QStringLiteral("share-dialog-file.png"), [&] { openDialog(report, localFile); }, closeDialog))
        failed << QStringLiteral("share-dialog-file");

    // A folder: its link, and a share line with its note and expiry panels open.
    if (!shooter.shoot<ShareDialog>(QStringLiteral("share-dialog-folder.png"), [&] { openDialog(plans, localFolder); }, closeDialog))
        failed << QStringLiteral("share-dialog-folder");

    // A link row's options menu, open below its button.
    {
        // Opened without shoot(), because the same dialog serves the next three pictures: the
        // menu, the search results and the empty search.
        auto dialog = openDialog(report, localFile);
        ShareLinkWidget *row = nullptr;
        for (auto candidate : dialog->findChildren<ShareLinkWidget *>()) {
            // Rows without a link share are skipped. If no row matches, row stays null, and so
            // does the menu, which counts as a failed shot.
            if (candidate->getLinkShare() && candidate->getLinkShare()->isPasswordSet())
                row = candidate;
        }
        QMenu *menu = row ? row->optionsMenu() : nullptr;
        if (!menu) {
            failed << QStringLiteral("share-link-menu");
        } else {
            auto button = row->findChild<QWidget *>(QStringLiteral("shareLinkToolButton"));
            // The point (0, height) is the button's lower left corner. popup() returns at once,
            // unlike exec(), so the code can go on to take the picture.
            menu->popup(button->mapToGlobal(QPoint(0, button->height())));
            QTest::qWait(500);
            if (!grabWithPopup(QDir(shooter.directory()).filePath(QStringLiteral("share-link-menu.png")), dialog, menu))
                failed << QStringLiteral("share-link-menu");
            // The menu must be gone before the search step types into the dialog behind it.
            menu->close();
        }

        // The user search with its results.
        auto field = dialog->findChild<QLineEdit *>(QStringLiteral("shareeLineEdit"));
        auto widget = dialog->findChild<ShareUserGroupWidget *>();
        // Key events make the field report edited text, as a person's typing does; setText() would
        // not emit textEdited.
        QTest::keyClicks(field, QStringLiteral("bob"));
        QWidget *popup = widget ? widget->completer()->popup() : nullptr;
        if (!popup || !waitUntil([popup] { return popup->isVisible(); })) {
            failed << QStringLiteral("share-user-search");
        } else {
            QTest::qWait(300);
            if (!grabWithPopup(QDir(shooter.directory()).filePath(QStringLiteral("share-user-search.png")), dialog, popup))
                failed << QStringLiteral("share-user-search");
            // Hidden so that the result list does not stay open over the dialog during the next
            // search.
            popup->hide();
        }

        // A search that finds no one.
        field->clear();
        // Typing adds to what the field holds, so without the clear() above the search would be
        // for "bobzebra".
        QTest::keyClicks(field, QStringLiteral("zebra"));
        auto error = widget ? widget->findChild<QLabel *>(QStringLiteral("errorLabel")) : nullptr;
        if (!error || !waitUntil([error] { return error->isVisible(); })) {
            failed << QStringLiteral("share-no-results");
        } else {
            QTest::qWait(200);
            // No pop-up is passed, so the picture is the dialog alone.
            if (!grabWithPopup(QDir(shooter.directory()).filePath(QStringLiteral("share-no-results.png")), dialog, nullptr))
                failed << QStringLiteral("share-no-results");
        }
        // shoot() takes the first visible window of the wanted type, so a dialog left open here
        // could be taken for a later one.
        dialog->close();
    }

    // The password prompt when the server demands one for a new link.
    server.shares().setLinkPasswordRequired(true);
    // shoot() looks for the prompt's type and passes over the share dialog opened on the way. The
    // setup gives notes.txt no share, so its row offers the button that creates a first link.
    if (!shooter.shoot<PasswordInputDialog>(QStringLiteral("share-password-prompt.png"), [&] {
            auto dialog = openDialog(QStringLiteral("/Projects/notes.txt"), localFile);
            dialog->findChild<ShareLinkWidget *>()->findChild<QPushButton *>(QStringLiteral("enableShareLink"))->click();
        }, [](PasswordInputDialog *prompt) { prompt->reject(); }))
        failed << QStringLiteral("share-password-prompt");
    server.shares().setLinkPasswordRequired(false);
    // The step above rejects just the prompt, so the share dialog behind it is closed here.
    // topLevelWidgets() returns its own list, which closing a window does not disturb.
    for (auto widget : QApplication::topLevelWidgets()) {
        if (qobject_cast<ShareDialog *>(widget))
            widget->close();
    }

    // A file without sharing permission, opened as the program opens it the first time (no saved
    // geometry): the message alone, shot with the whole screen around the dialog to show its place.
    QSettings(ConfigFile().configFile(), QSettings::IniFormat).remove(QStringLiteral("SharingDialog"));
    {
        // The QPointer turns null if the dialog is deleted while the event loop runs, which the
        // checks below rely on. openDialog does not fit here, since it waits for a link row.
        QPointer<ShareDialog> dialog =
            new ShareDialog(state.data(), report, localFile, SharePermissions(), "42", ShareDialogStartPage::UsersAndGroups);
        farHavenGui::raiseDialog(dialog);
        const bool shown = waitUntil([dialog] {
            return dialog && dialog->findChild<QLabel *>(QStringLiteral("noSharingPermissionLabel")) && dialog->windowHandle()->isExposed();
        });
        QTest::qWait(500); // the dialog lays itself out around the message
        // When shown is false the rest is not evaluated, so a dialog that is gone is not touched.
        // Window 0 stands for the whole screen.
        if (!shown || !dialog->screen()->grabWindow(0).save(QDir(shooter.directory()).filePath(QStringLiteral("share-no-permission.png"))))
            failed << QStringLiteral("share-no-permission");
        if (dialog)
            dialog->close();
    }

    // Opened while the account is disconnected: everything below the header is disabled.
    state->setState(AccountState::Disconnected);
    if (!shooter.shoot<ShareDialog>(QStringLiteral("share-dialog-disconnected.png"), [&] { openDialog(report, localFile); }, closeDialog))
        failed << QStringLiteral("share-dialog-disconnected");

    // Lets the event loop deal with what the closed windows left pending while the server and the
    // account state still exist; both are destroyed on return.
    QTest::qWait(100);
    return failed;
}
