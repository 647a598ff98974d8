// One public-link row against the test server, over file and folder links:
// the options menu and its checked entries, the rights each entry sends
// (switching editing off included), the note, password and expiry options
// sending only what the user chose, enforced options locked, the link name,
// copying, the deletion question, and errors that leave no option spinning.

#include "desktop/qprogressindicator.h"
#include "fixtures/scriptedprompter.h"
#include "fixtures/sharefixture.h"
#include "settings/elidedlabel.h"
#include "sharing/sharelinkwidget.h"

#include <QClipboard>
#include <QDateEdit>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTextEdit>
#include <QToolButton>

using namespace FHC;
using namespace FolderTest;
using namespace PromptTest;

namespace {
// The file lies inside the folder; a test picks one of the two by its isFile flag, and the row
// then offers file or folder rights.
const QString docFile = QStringLiteral("/Docs/a.txt");
const QString docFolder = QStringLiteral("/Docs");

// Searches all descendants by object name, so it works whether an action belongs to the row or to
// its menu. It returns null when nothing matches, and the callers use the result unchecked.
QAction *act(QWidget *row, const QString &name)
{
    return row->findChild<QAction *>(name);
}

// Turns the menu into a list that can be compared in one step, order included. A separator becomes
// "-" and the entry that holds the name editor "[name]", since that one is recognised by its
// object name and not by its text.
QStringList entryTexts(QMenu *menu)
{
    QStringList texts;
    for (auto action : menu->actions())
        texts << (action->isSeparator() ? QStringLiteral("-") : action->objectName() == QLatin1String("linkNameAction") ? QStringLiteral("[name]") : action->text());
    return texts;
}
}

class TestShareLinkWidget : public QObject, public ShareTest::Fixture
{
    Q_OBJECT

    std::unique_ptr<ShareLinkWidget> makeRow(const QSharedPointer<LinkShare> &link, bool isFile)
    {
        // 31 is the sum of all five rights (1 + 2 + 4 + 8 + 16), so the item itself does not limit
        // what the row may offer.
        auto row = std::make_unique<ShareLinkWidget>(_alice->account(), isFile ? docFile : docFolder, localItem(isFile), SharePermissions(31));
        // The link is set before setupUiOptions(), so that the options are set up from the link's
        // rights, note, password and date.
        row->setLinkShare(link);
        // The share's failures reach the row as the dialog wires them.
        connect(link.data(), &Share::serverError, row.get(), &ShareLinkWidget::slotServerError);
        // The row is the receiver, so the connection ends with it even if the test still holds the
        // link.
        connect(link.data(), &Share::shareDeleted, row.get(), &ShareLinkWidget::slotDeleteShareFetched);
        row->setupUiOptions();
        // A widget inside a window that is not shown counts as invisible, so the isVisible()
        // checks in the tests need this.
        row->show();
        return row;
    }

    template <typename T>
    T *child(QWidget *row, const char *name)
    {
        // Matches on type and object name together and returns null if either differs, so T has to
        // fit the class used in the row.
        return row->findChild<T *>(QLatin1String(name));
    }

private slots:
    void initTestCase() { QVERIFY(initShareSuite()); }
    void init()
    {
        QVERIFY(initAlice());
        // Links are allowed and nothing is enforced. Tests that need enforced options or several
        // links per item replace this before they create their row.
        setSharingCapabilities({ { QStringLiteral("public"), QVariantMap { { QStringLiteral("enabled"), true } } } });
    }
    void cleanup() { cleanupAlice(); }

    void menuByPermissions_data()
    {
        QTest::addColumn<bool>("isFile");
        QTest::addColumn<int>("permissions");
        QTest::addColumn<QString>("checked");

        QTest::newRow("folder 1") << false << 1 << "View only";
        // 15 is read 1, update 2, create 4 and delete 8. The next row adds share (16) and must
        // still select the same entry, so that right plays no part in the choice.
        QTest::newRow("folder 15") << false << 15 << "Allow upload and editing";
        QTest::newRow("folder 31") << false << 31 << "Allow upload and editing";
        QTest::newRow("folder 4") << false << 4 << "File drop (upload only)";
        // Read and create (1 + 4) fit none of the three folder entries, so none may be checked,
        // not even the closest one.
        QTest::newRow("folder 5") << false << 5 << "";
        QTest::newRow("file 3") << true << 3 << "Allow editing";
        // For a file the update right decides: 19 is 16 + 2 + 1 and contains it, while 1 does not.
        QTest::newRow("file 19") << true << 19 << "Allow editing";
        QTest::newRow("file 1") << true << 1 << "";
    }

    void menuByPermissions()
    {
        QFETCH(bool, isFile);
        QFETCH(int, permissions);
        QFETCH(QString, checked);
        auto row = makeRow(seedLink(isFile ? docFile : docFolder, SharePermissions(permissions)), isFile);
        QMenu *menu = row->optionsMenu();
        QVERIFY(menu);
        const QStringList rights = isFile ? QStringList { QStringLiteral("Allow editing") }
                                          : QStringList { QStringLiteral("View only"), QStringLiteral("Allow upload and editing"), QStringLiteral("File drop (upload only)") };
        // The rights differ between file and folder; the entries around them and their order are
        // the same for both.
        const QStringList expected = QStringList { QStringLiteral("[name]") } + rights
            + QStringList { QStringLiteral("Note to recipient"), QStringLiteral("Password protect"), QStringLiteral("Set expiration date"),
                QStringLiteral("Delete link"), QStringLiteral("-"), QStringLiteral("Add another link") };
        QCOMPARE(entryTexts(menu), expected);
        QStringList checkedRights;
        for (auto action : menu->actions()) {
            // The note, password and expiry entries can be checked as well, so just the rights are
            // collected. Two checked rights would be joined by a comma and match no expected text.
            if (rights.contains(action->text()) && action->isChecked())
                checkedRights << action->text();
        }
        QCOMPARE(checkedRights.join(QLatin1Char(',')), checked);
        QVERIFY(child<QToolButton>(row.get(), "shareLinkToolButton")->isVisible());
        QVERIFY(child<QToolButton>(row.get(), "shareLinkToolButton")->isEnabled());
    }

    void rightsSent_data()
    {
        QTest::addColumn<bool>("isFile");
        QTest::addColumn<int>("initial");
        QTest::addColumn<QString>("entry");
        QTest::addColumn<int>("sent");

        // Editing adds update (2) to the read right (1), which gives 3.
        QTest::newRow("file: allow editing") << true << 1 << "allowEditingAction" << 3;
        // Unchecking keeps no right the user switched off.
        QTest::newRow("file: editing off") << true << 3 << "allowEditingAction" << 1;
        // File drop replaces the rights instead of adding to them: the read right goes and 4 is
        // sent alone, not 5.
        QTest::newRow("folder: file drop") << false << 1 << "fileDropAction" << 4;
        QTest::newRow("folder: upload and editing") << false << 1 << "uploadEditingAction" << 15;
        // Choosing the entry that is already in force sends its rights again.
        QTest::newRow("folder: view only again") << false << 1 << "viewOnlyAction" << 1;
        QTest::newRow("folder: view only from 15") << false << 15 << "viewOnlyAction" << 1;
    }

    void rightsSent()
    {
        QFETCH(bool, isFile);
        QFETCH(int, initial);
        QFETCH(QString, entry);
        QFETCH(int, sent);
        const auto link = seedLink(isFile ? docFile : docFolder, SharePermissions(initial));
        auto row = makeRow(link, isFile);
        // Created before the trigger; the wait below then ends when the link reports its new
        // rights.
        QSignalSpy set(link.data(), &Share::permissionsSet);
        act(row.get(), entry)->trigger();
        QVERIFY(set.wait(10000));
        // First what went over the wire, then what the link object holds afterwards: the two could
        // differ if the answer were not applied.
        QCOMPARE(lastShareChange().queryItemValue(QStringLiteral("permissions")).toInt(), sent);
        QCOMPARE(int(link->getPermissions()), sent);
        // The entry is looked up anew and must follow the rights that were set: 3 & 2 gives
        // checked, 1 & 2 gives unchecked.
        if (isFile)
            QCOMPARE(row->findChild<QAction *>(QStringLiteral("allowEditingAction"))->isChecked(), bool(sent & SharePermissionUpdate));
    }

    // Switching an option off clears it only when there is something to clear; switching on sends nothing.
    void optionToggles_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<bool>("withValue");
        QTest::addColumn<QString>("field"); // what is sent, empty: nothing

        QTest::newRow("note off with a note") << "noteAction" << true << "note";
        QTest::newRow("note off without one") << "noteAction" << false << "";
        QTest::newRow("password off with one") << "passwordAction" << true << "password";
        QTest::newRow("password off without one") << "passwordAction" << false << "";
        QTest::newRow("expiry off with a date") << "expiryAction" << true << "expireDate";
        QTest::newRow("expiry off without one") << "expiryAction" << false << "";
    }

    void optionToggles()
    {
        QFETCH(QString, entry);
        QFETCH(bool, withValue);
        QFETCH(QString, field);
        // Only the option under test gets a value, so a field of another option cannot appear in
        // the request by accident. The expiry lies four days ahead to be a valid future date.
        const QString note = withValue && entry == QLatin1String("noteAction") ? QStringLiteral("hi") : QString();
        const bool password = withValue && entry == QLatin1String("passwordAction");
        const QDate expiry = withValue && entry == QLatin1String("expiryAction") ? QDate::currentDate().addDays(4) : QDate();
        const auto link = seedLink(docFile, SharePermissionRead, password, expiry, note);
        auto row = makeRow(link, true);
        QAction *action = row->optionsMenu()->findChild<QAction *>(entry);
        // An option starts out checked exactly when the link has a value for it.
        QCOMPARE(action->isChecked(), withValue);
        if (!withValue) {
            action->trigger(); // on: opens the editor, sends nothing
            QVERIFY(action->isChecked());
        }
        action->trigger(); // off
        QVERIFY(!action->isChecked());
        if (field.isEmpty()) {
            // Anything sent would be answered before a later request of the same row.
            QSignalSpy labelSet(link.data(), &LinkShare::labelSet);
            // Renaming the link is the probe: its label request follows whatever the toggles may
            // have sent, so once labelSet arrives, an earlier change would have been counted too.
            child<QLineEdit>(row->optionsMenu(), "linkNameLineEdit")->setText(QStringLiteral("probe"));
            QTest::keyClick(child<QLineEdit>(row->optionsMenu(), "linkNameLineEdit"), Qt::Key_Return);
            QVERIFY(labelSet.wait(10000));
            // The one change is the probe itself. A request caused by the toggles would make it 2.
            QCOMPARE(shareChanges(), 1);
            QVERIFY(lastShareChange().hasQueryItem(QStringLiteral("label")));
            return;
        }
        // trigger() returns before the server has seen the request, so the count is polled.
        QTRY_COMPARE_WITH_TIMEOUT(shareChanges(), 1, 10000);
        // Checked apart from the value, because queryItemValue() gives an empty string for a
        // missing key as well. Clearing means that the key is sent with nothing in it.
        QVERIFY(lastShareChange().hasQueryItem(field));
        QCOMPARE(lastShareChange().queryItemValue(field), QString());
    }

    // The Latin note is the control: both links are seeded the same way, so the hidden editor in
    // the second row follows from the script of the text alone.
    void notesInComplexScriptsAreNotShown()
    {
        auto latin = makeRow(seedLink(docFile, SharePermissionRead, false, QDate(), QStringLiteral("see you")), true);
        QVERIFY(act(latin.get(), QStringLiteral("noteAction"))->isChecked());
        QVERIFY(child<QTextEdit>(latin.get(), "textEdit_note")->isVisible());
        auto hebrew = makeRow(seedLink(docFile, SharePermissionRead, false, QDate(), QStringLiteral("שלום")), true);
        QVERIFY(!act(hebrew.get(), QStringLiteral("noteAction"))->isChecked());
        QVERIFY(!child<QTextEdit>(hebrew.get(), "textEdit_note")->isVisible());
    }

    // The date the user picks is sent; dates the row sets itself are not.
    void expiryEditorSendsTheUsersChoiceOnly()
    {
        setSharingCapabilities({ { QStringLiteral("public"), QVariantMap { { QStringLiteral("enabled"), true } } } });
        const auto link = seedLink(docFile, SharePermissionRead);
        auto row = makeRow(link, true);
        auto calendar = child<QDateEdit>(row.get(), "calendar");
        act(row.get(), QStringLiteral("expiryAction"))->trigger();
        QVERIFY(calendar->isVisible());
        // A link cannot be set to expire today; the first date on offer is tomorrow.
        QCOMPARE(calendar->minimumDate(), QDate::currentDate().addDays(1));
        QVERIFY(calendar->maximumDate() > QDate::currentDate().addYears(100)); // no day count: no upper limit
        // Opening the editor fills in a date of its own, and this must not reach the server before
        // the user has touched it.
        QCOMPARE(shareChanges(), 0);

        QSignalSpy set(link.data(), &LinkShare::expireDateSet);
        calendar->setFocus();
        // A key press takes the path of real input, which setDate() would not. It needs the focus
        // set above.
        QTest::keyClick(calendar, Qt::Key_Up); // the user moves the date
        QVERIFY(set.wait(10000));
        QCOMPARE(shareChanges(), 1);
        // Compared with the date the editor shows after the key press, so the test does not depend
        // on which part of the date the key moved.
        QCOMPARE(lastShareChange().queryItemValue(QStringLiteral("expireDate")), calendar->date().toString(Qt::ISODate));
        QVERIFY(!child<QProgressIndicator>(row.get(), "expirationDateProgressIndicator")->isAnimated());
    }

    void enforcedOptionsAreLocked()
    {
        setSharingCapabilities({ { QStringLiteral("public"),
            QVariantMap { { QStringLiteral("enabled"), true },
                { QStringLiteral("password"), QVariantMap { { QStringLiteral("enforced"), true } } },
                { QStringLiteral("expire_date"), QVariantMap { { QStringLiteral("enforced"), true }, { QStringLiteral("days"), 7 } } } } } });
        // Three days ahead lies between tomorrow and the limit of seven days, so the calendar has
        // to show the link's own date unchanged.
        const QDate in3 = QDate::currentDate().addDays(3);
        auto row = makeRow(seedLink(docFile, SharePermissionRead, true, in3), true);
        auto password = act(row.get(), QStringLiteral("passwordAction"));
        auto expiry = act(row.get(), QStringLiteral("expiryAction"));
        QVERIFY(password->isChecked());
        // An enforced option that is set cannot be switched off, so its entry is checked but
        // disabled.
        QVERIFY(!password->isEnabled());
        QVERIFY(expiry->isChecked());
        QVERIFY(!expiry->isEnabled());
        auto calendar = child<QDateEdit>(row.get(), "calendar");
        QVERIFY(calendar->isVisible());
        QCOMPARE(calendar->date(), in3);
        QCOMPARE(calendar->minimumDate(), QDate::currentDate().addDays(1));
        QCOMPARE(calendar->maximumDate(), QDate::currentDate().addDays(7));
        auto field = child<QLineEdit>(row.get(), "lineEdit_password");
        QVERIFY(field->isVisible());
        QCOMPARE(field->text(), QString());
        // Eight dots stand in as the placeholder for a password that is set. The text itself stays
        // empty, so the dots cannot be sent as a new password.
        QCOMPARE(field->placeholderText(), QString(8, QChar(0x25CF)));
        // Setting up the locked row, with its date and its limits, must not count as a change by
        // the user.
        QCOMPARE(shareChanges(), 0);

        // Without a password the entry stays free.
        auto other = makeRow(seedLink(docFile, SharePermissionRead), true);
        // The password is enforced here too, but this link has none. A disabled entry would leave
        // the user no way to open the field and set one.
        QVERIFY(act(other.get(), QStringLiteral("passwordAction"))->isEnabled());
    }

    void linkName()
    {
        const auto link = seedLink(docFile, SharePermissionRead);
        auto row = makeRow(link, true);
        auto nameLabel = child<ElidedLabel>(row.get(), "shareLinkNameLabel");
        QCOMPARE(nameLabel->fullText(), QString());
        // The name editor sits inside the options menu, so it is searched from there and not from
        // the row.
        auto field = child<QLineEdit>(row->optionsMenu(), "linkNameLineEdit");
        QSignalSpy set(link.data(), &LinkShare::labelSet);
        // The markup in the name shows whether the label treats it as text: it must come out
        // literally, wrapped in parentheses, in a label set to plain text.
        field->setText(QStringLiteral("<b>For Bob</b>"));
        QTest::mouseClick(child<QToolButton>(row->optionsMenu(), "linkNameConfirmButton"), Qt::LeftButton);
        QVERIFY(set.wait(10000));
        QCOMPARE(nameLabel->fullText(), QStringLiteral("(<b>For Bob</b>)"));
        QCOMPARE(nameLabel->textFormat(), Qt::PlainText);
        QTest::keyClick(field, Qt::Key_Return); // the same name again
        // Still the one request from the first confirmation: an unchanged name is not sent again.
        QCOMPARE(shareChanges(), 1);
    }

    void copying()
    {
        const auto link = seedLink(docFile, SharePermissionRead);
        auto row = makeRow(link, true);
        // Emptied first, so that a text left from earlier cannot pass for the copied link.
        QGuiApplication::clipboard()->clear();
        QTest::mouseClick(child<QPushButton>(row.get(), "enableShareLink"), Qt::LeftButton);
        QCOMPARE(QGuiApplication::clipboard()->text(), link->getLink().toString());
        // Copying uses the address the link already holds and asks the server for nothing. The
        // same button requests a new link when the row has none, as creationRow() shows.
        QCOMPARE(_server->requests(QByteArray(), QStringLiteral("files_sharing")).size(), 0);

        // A link that is no absolute web address is not copied.
        auto odd = QSharedPointer<LinkShare>::create(_alice->account(), QStringLiteral("99"), QStringLiteral("alice"), QStringLiteral("Alice"), docFile,
            QString(), QStringLiteral("t"), SharePermissionRead, false, QUrl(QStringLiteral("javascript:alert(1)")), QDate(), QString(), QString());
        auto oddRow = makeRow(odd, true);
        // The first half left a valid link in the clipboard, so it has to be emptied again before
        // the second click.
        QGuiApplication::clipboard()->clear();
        QTest::mouseClick(child<QPushButton>(oddRow.get(), "enableShareLink"), Qt::LeftButton);
        QCOMPARE(QGuiApplication::clipboard()->text(), QString());
    }

    void deletionQuestion_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("multiple");
        // The index of the scripted answer in the question's buttons: 0 is Delete, 1 is Cancel,
        // and -1 picks neither.
        QTest::addColumn<int>("button");
        QTest::addColumn<QString>("shown"); // TOKEN for the link's token

        // The question is rich text, so a name with markup has to be escaped, or it would be
        // rendered as an image instead of being read.
        QTest::newRow("by name, escaped") << "<img src=x>" << true << 0 << "&lt;img src=x&gt;";
        // The token is known only once the link has been seeded, so the row holds a marker that
        // the test replaces.
        QTest::newRow("by token") << "" << true << 1 << "TOKEN";
        // Where an item can have just one link, there is nothing to tell apart, and a general
        // wording takes the place of the token.
        QTest::newRow("one link per item") << "" << false << -1 << "Public link";
    }

    void deletionQuestion()
    {
        QFETCH(QString, name);
        QFETCH(bool, multiple);
        QFETCH(int, button);
        QFETCH(QString, shown);
        setSharingCapabilities({ { QStringLiteral("public"), QVariantMap { { QStringLiteral("enabled"), true }, { QStringLiteral("multiple"), multiple } } } });
        ScopedPrompter prompter;
        // The answer has to be in place before the entry is triggered, since the prompter replies
        // from this list.
        prompter->choices = { button };
        const auto link = seedLink(docFile, SharePermissionRead, false, QDate(), QString(), QString(), name);
        auto row = makeRow(link, true);
        QSignalSpy gone(row.get(), &ShareLinkWidget::deleteLinkShare);
        act(row.get(), QStringLiteral("deleteLinkAction"))->trigger();
        // Polled, because the question need not have been asked by the time trigger() returns.
        QTRY_COMPARE(prompter->askedChoices.size(), 1);
        const auto question = prompter->askedChoices.first();
        QCOMPARE(question.title, QStringLiteral("Confirm Link Share Deletion"));
        QVERIFY(question.richText);
        QCOMPARE(question.buttons, (QStringList { QStringLiteral("Delete"), QStringLiteral("Cancel") }));
        QVERIFY2(question.text.contains(QStringLiteral("<i>%1</i>").arg(shown == QLatin1String("TOKEN") ? link->getToken() : shown)), qPrintable(question.text));
        if (button == 0) {
            // After the confirmed deletion the row signals it, gives up its link, and the server
            // holds no share of the user any more; all three are checked.
            QVERIFY(gone.wait(10000));
            QVERIFY(!row->getLinkShare());
            QVERIFY(_server->shares().shares(QStringLiteral("alice")).isEmpty());
        } else {
            // Lets pending events run once, so a deletion that was queued in spite of the answer
            // gets its chance to show up in the two counts below.
            QTest::qWait(0);
            QCOMPARE(_server->requests("DELETE").size(), 0);
            QCOMPARE(gone.size(), 0);
        }
    }

    // The message stays until the next confirmed change; the refused option stops spinning.
    void errorsKeptUntilTheNextChange()
    {
        const auto link = seedLink(docFile, SharePermissionRead, false, QDate(), QStringLiteral("old"));
        auto row = makeRow(link, true);
        // The refusal applies to the note field alone, so the password and the other options are
        // not affected. The text contains markup to prove that a server message is shown
        // literally.
        _server->shares().refuseField(QStringLiteral("note"), 400, QStringLiteral("Note <refused>"));
        QSignalSpy error(link.data(), &Share::serverError);
        // Changing the text sends nothing by itself; the click on the confirm button does.
        child<QTextEdit>(row.get(), "textEdit_note")->setPlainText(QStringLiteral("new"));
        QTest::mouseClick(child<QToolButton>(row.get(), "confirmNote"), Qt::LeftButton);
        // Checked before the event loop runs again, so the indicator must start with the click and
        // not with the answer.
        QVERIFY(child<QProgressIndicator>(row.get(), "noteProgressIndicator")->isAnimated());
        QVERIFY(error.wait(10000));
        auto errorLabel = child<QLabel>(row.get(), "errorLabel");
        QVERIFY(errorLabel->isVisible());
        QCOMPARE(errorLabel->text(), QStringLiteral("Note <refused>"));
        QCOMPARE(errorLabel->textFormat(), Qt::PlainText);
        QVERIFY(!child<QProgressIndicator>(row.get(), "noteProgressIndicator")->isAnimated());
        // The button is back after the failure, so the user can send the same text again.
        QVERIFY(child<QToolButton>(row.get(), "confirmNote")->isVisible());

        // An unconfirmed change (an empty password) keeps the message; a confirmed one hides it.
        QTest::keyClick(child<QLineEdit>(row.get(), "lineEdit_password"), Qt::Key_Return);
        QVERIFY(errorLabel->isVisible());
        // From here the server accepts the note, so the second click succeeds with the text that
        // is still in the editor.
        _server->shares().clearRefusals();
        QSignalSpy noteSet(link.data(), &LinkShare::noteSet);
        QTest::mouseClick(child<QToolButton>(row.get(), "confirmNote"), Qt::LeftButton);
        // Placed before the wait on purpose: the old message goes away as soon as the new change
        // is sent, not when it is answered.
        QVERIFY(!errorLabel->isVisible());
        QVERIFY(noteSet.wait(10000));
        // The link takes over the new note only after the server has accepted it; the refused
        // attempt came with the same text.
        QCOMPARE(link->getNote(), QStringLiteral("new"));
    }

    void creationRow()
    {
        // A row without a link: neither setLinkShare() nor setupUiOptions() is called, so it has
        // no options menu and its menu button stays hidden.
        ShareLinkWidget row(_alice->account(), docFile, localItem(true), SharePermissions(31));
        row.show();
        QVERIFY(!row.optionsMenu());
        QVERIFY(!child<QToolButton>(&row, "shareLinkToolButton")->isVisible());
        QSignalSpy create(&row, &ShareLinkWidget::createLinkShare);
        // Without a link this button asks for one to be created through createLinkShare, where a
        // row with a link would copy its address. The signal is emitted during the click, so no
        // wait is needed.
        QTest::mouseClick(child<QPushButton>(&row, "enableShareLink"), Qt::LeftButton);
        QCOMPARE(create.size(), 1);
        // The row cannot finish the creation itself, so the indicator runs until it is told of a
        // result from outside.
        QVERIFY(child<QProgressIndicator>(&row, "sharelinkProgressIndicator")->isAnimated());
        // Called directly, because there is no share yet whose serverError signal could reach the
        // row. The failure must stop the indicator and show its text.
        row.slotServerError(403, QStringLiteral("Links are off"));
        QVERIFY(!child<QProgressIndicator>(&row, "sharelinkProgressIndicator")->isAnimated());
        QCOMPARE(child<QLabel>(&row, "errorLabel")->text(), QStringLiteral("Links are off"));
    }
};

QTEST_MAIN(TestShareLinkWidget)
#include "testsharelinkwidget.moc"
