// One user share row against the test server: what it shows for each share
// type and permission set, the permission values it sends (a folder keeps the
// reshare right it shows), refused changes that leave the row usable, the
// expiry limits by type, the password panel of e-mail shares, the default
// avatar and the profile menu, and the fold-away after a deletion.

#include "desktop/qprogressindicator.h"
#include "fixtures/openedurls.h"
#include "fixtures/sharefixture.h"
#include "settings/elidedlabel.h"
#include "sharing/avatareventfilter.h"
#include "sharing/shareuserline.h"

#include <QCheckBox>
#include <QContextMenuEvent>
#include <QCryptographicHash>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QTextEdit>
#include <QToolButton>

using namespace FHC;
using namespace FolderTest;

namespace {
// Each test seeds one share on the server, builds a row around the returned share object and works
// the row's own controls. A change then travels from the control through the share to the server,
// and the share's signal brings the result back to the row, so tests wait on those signals with a
// QSignalSpy created before the control is used. Permissions are sums of bits: 1 read, 2 change, 4
// create, 8 delete and 16 reshare. Capabilities and refusals are set before the action that they
// should affect.
const QString docFile = QStringLiteral("/Docs/a.txt");
const QString docFolder = QStringLiteral("/Docs");
// 1 + 2 + 4 + 8 + 16: every permission can be granted, so the row's controls are not limited by
// it.
const SharePermissions all = SharePermissions(31);

// Returns null when the row has no entry of that name. Several tests use this to check that an
// entry is left out, so compare with nullptr before using the result where it may be.
QAction *entry(QWidget *row, const char *name)
{
    return row->findChild<QAction *>(QLatin1String(name));
}
}

// QObject stays the first base, as moc requires; the server, the account and the share helpers
// come from the fixture.
class TestShareUserLine : public QObject, public ShareTest::Fixture
{
    Q_OBJECT

    std::unique_ptr<ShareUserLine> makeRow(const QSharedPointer<UserGroupShare> &share, SharePermissions max, bool isFile)
    {
        auto row = std::make_unique<ShareUserLine>(_alice->account(), share, max, isFile);
        row->show();
        return row;
    }

    QCheckBox *editBox(QWidget *row) { return row->findChild<QCheckBox *>(QStringLiteral("permissionsEdit")); }

private slots:
    void initTestCase()
    {
        QVERIFY(initShareSuite());
        // A static setting for the whole process, set once here so that the deletion test need not
        // wait for the normal animation.
        ShareUserLine::setFoldAwayDuration(50);
    }
    void init()
    {
        QVERIFY(initAlice());
        // The folder tests share this directory, so it must exist on the server before a share is
        // seeded for it.
        _server->createDirectory(QStringLiteral("alice"), QStringLiteral("/Docs"));
        setSharingCapabilities({ { QStringLiteral("resharing"), true } });
    }
    void cleanup() { cleanupAlice(); }

    void permissionsShown_data()
    {
        QTest::addColumn<bool>("isFile");
        QTest::addColumn<int>("permissions");
        // The box has three states: for a folder it can stand for some of the editing rights as
        // well as for all or none.
        QTest::addColumn<int>("box");
        QTest::addColumn<bool>("reshare");
        QTest::addColumn<QString>("folderEntries"); // create, change, delete checked

        // 3 is 1 + 2: of the three editing rights only change is held, so the box is partly
        // checked and just the middle entry is set.
        QTest::newRow("folder 3") << false << 3 << int(Qt::PartiallyChecked) << false << "-c-";
        // 15 is 1 + 2 + 4 + 8, every editing right, so the box is fully checked. The reshare bit,
        // 16, plays no part in the box.
        QTest::newRow("folder 15") << false << 15 << int(Qt::Checked) << false << "ccd";
        QTest::newRow("folder 1") << false << 1 << int(Qt::Unchecked) << false << "---";
        QTest::newRow("folder 31") << false << 31 << int(Qt::Checked) << true << "ccd";
        // The same value as in the first row, but for a file change is the only editing right, so
        // 3 already checks the box fully.
        QTest::newRow("file 3") << true << 3 << int(Qt::Checked) << false << "";
        // 17 is 1 + 16: the file may be reshared but not edited, so the two controls disagree and
        // must be read from separate bits.
        QTest::newRow("file 17") << true << 17 << int(Qt::Unchecked) << true << "";
    }

    void permissionsShown()
    {
        QFETCH(bool, isFile);
        QFETCH(int, permissions);
        QFETCH(int, box);
        QFETCH(bool, reshare);
        QFETCH(QString, folderEntries);

        const auto share = seedUserShare(isFile ? docFile : docFolder, Share::TypeUser, QStringLiteral("bob"), QStringLiteral("Bob"),
            SharePermissions(permissions));
        auto row = makeRow(share, all, isFile);
        QCOMPARE(int(editBox(row.get())->checkState()), box);
        QCOMPARE(entry(row.get(), "reshareAction")->isChecked(), reshare);
        // The create, change and delete entries exist for folders only; for a file the lookup must
        // return null.
        QCOMPARE(entry(row.get(), "createAction") != nullptr, !isFile);
        if (!isFile) {
            // One character per entry in the order create, change, delete. Both of the first two
            // use "c", so the position tells them apart.
            const QString shown = QString(entry(row.get(), "createAction")->isChecked() ? QLatin1Char('c') : QLatin1Char('-'))
                + (entry(row.get(), "changeAction")->isChecked() ? QLatin1Char('c') : QLatin1Char('-'))
                + (entry(row.get(), "deleteAction")->isChecked() ? QLatin1Char('d') : QLatin1Char('-'));
            QCOMPARE(shown, folderEntries);
        }
    }

    // What each control sends; the value the server then holds is shown again, reshare entry included.
    void valuesSent_data()
    {
        QTest::addColumn<bool>("isFile");
        QTest::addColumn<int>("max");
        QTest::addColumn<int>("initial");
        QTest::addColumn<QString>("control");
        QTest::addColumn<int>("sent");

        // 1 + 2 = 3: for a file the box adds only the change bit.
        QTest::newRow("file: box on") << true << 31 << 1 << "box" << 3;
        // 17 + 2 = 19, so the held reshare bit, 16, survives; the next row takes the 2 away again
        // and returns to 17.
        QTest::newRow("file: box on, reshare held") << true << 31 << 17 << "box" << 19;
        QTest::newRow("file: box off, reshare held") << true << 31 << 19 << "box" << 17;
        QTest::newRow("file: reshare on with editing") << true << 31 << 3 << "reshareAction" << 19;
        QTest::newRow("file: reshare off") << true << 31 << 19 << "reshareAction" << 3;
        // For a folder the box adds all three editing rights at once: 1 + 2 + 4 + 8 = 15.
        QTest::newRow("folder: box on") << false << 31 << 1 << "box" << 15;
        QTest::newRow("folder: box off") << false << 31 << 15 << "box" << 1;
        // A change of "Can edit" keeps the reshare right the entry shows.
        QTest::newRow("folder: box on, reshare held") << false << 31 << 17 << "box" << 31;
        // 31 - 2 - 4 - 8 = 17: the box clears the editing bits and leaves read and reshare.
        QTest::newRow("folder: box off, reshare held") << false << 31 << 31 << "box" << 17;
        // The maximum of 15 has no reshare bit and the share holds none, so the full editing set
        // goes out as 15 and not 31.
        QTest::newRow("folder: reshare without a grant to give") << false << 15 << 1 << "box" << 15;
        // 17 + 4 = 21: a single menu entry changes its own bit and nothing else.
        QTest::newRow("folder: create from the menu, reshare held") << false << 31 << 17 << "createAction" << 21;
        // From the partly checked 3 a click goes up to the full 15, not down to 1.
        QTest::newRow("folder: partly checked box becomes checked") << false << 31 << 3 << "box" << 15;
    }

    void valuesSent()
    {
        QFETCH(bool, isFile);
        QFETCH(int, max);
        QFETCH(int, initial);
        QFETCH(QString, control);
        QFETCH(int, sent);

        const auto share = seedUserShare(isFile ? docFile : docFolder, Share::TypeUser, QStringLiteral("bob"), QStringLiteral("Bob"),
            SharePermissions(initial));
        auto row = makeRow(share, SharePermissions(max), isFile);
        // Created before the control is used, so that the signal cannot be missed; wait() fails if
        // it does not come within ten seconds.
        QSignalSpy set(share.data(), &Share::permissionsSet);
        // A check box reacts only over its indicator and label, and a wide one may have neither at
        // its centre, so the click goes near the left edge.
        if (control == QLatin1String("box"))
            QTest::mouseClick(editBox(row.get()), Qt::LeftButton, {}, QPoint(4, editBox(row.get())->height() / 2));
        else
            entry(row.get(), qPrintable(control))->trigger();
        // Checked before the event loop can deliver the answer: the row is locked while the change
        // is under way, so a second change cannot overlap it.
        QVERIFY(!row->isEnabled());
        QVERIFY(set.wait(10000));
        QCOMPARE(lastShareChange().queryItemValue(QStringLiteral("permissions")).toInt(), sent);
        QVERIFY(row->isEnabled());
        // The entry must follow the reshare bit: 21 & 16 is set, so it is checked; 15 & 16 is 0,
        // so it is not.
        QCOMPARE(entry(row.get(), "reshareAction")->isChecked(), bool(sent & SharePermissionShare));
    }

    void editBoxNeedsEveryGrantOnAFolder()
    {
        const auto share = seedUserShare(docFolder, Share::TypeUser, QStringLiteral("bob"), QStringLiteral("Bob"), SharePermissionRead);
        // 23 is 1 + 2 + 4 + 16. Without the 8 a checked box would promise more than can be
        // granted, so it is disabled.
        auto folderRow = makeRow(share, SharePermissions(23), false); // no delete grant
        QVERIFY(!editBox(folderRow.get())->isEnabled());
        // The same share, but treated as a file: 3 contains the change bit, and that alone is
        // enough to enable the box.
        auto fileRow = makeRow(share, SharePermissions(3), true);
        QVERIFY(editBox(fileRow.get())->isEnabled());
    }

    // A refused change, unshare, expiry or note never leaves the row disabled or spinning, and shows why.
    void refusalsLeaveTheRowUsable_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("control");
        QTest::newRow("permissions") << "permissions" << "box";
        // "DELETE" is no form field but a marker for the test body, which then makes the request
        // itself fail.
        QTest::newRow("unshare") << "DELETE" << "unshareAction";
        QTest::newRow("expiry") << "expireDate" << "calendar";
        QTest::newRow("note") << "note" << "note";
    }

    void refusalsLeaveTheRowUsable()
    {
        QFETCH(QString, field);
        QFETCH(QString, control);
        // The expiry date and the note are seeded so that their panels already have content and
        // the calendar and note cases can work them directly.
        const auto share = seedUserShare(docFile, Share::TypeUser, QStringLiteral("bob"), QStringLiteral("Bob"), SharePermissionRead,
            false, QDate::currentDate().addDays(5), QStringLiteral("hello"));
        // The unshare refusal comes with HTTP status 200 and a failure code in the body, so the
        // row has to judge the body and not only the transport.
        if (field == QLatin1String("DELETE"))
            _server->addFault(TestServer::Fault::respond("DELETE", QStringLiteral("files_sharing/api/v1/shares/"), 200,
                R"({"ocs":{"meta":{"statuscode":403,"message":"Not <b>yours</b>"},"data":[]}})"));
        else
            _server->shares().refuseField(field, 400, QStringLiteral("Not <b>yours</b>"));
        auto row = makeRow(share, all, true);
        // A refused note has a signal of its own; it carries the server's message too.
        QSignalSpy error(share.data(), field == QLatin1String("note") ? SIGNAL(noteSetError(int, QString)) : SIGNAL(serverError(int, QString)));
        if (control == QLatin1String("box")) {
            QTest::mouseClick(editBox(row.get()), Qt::LeftButton, {}, QPoint(4, editBox(row.get())->height() / 2));
        } else if (control == QLatin1String("calendar")) {
            auto calendar = row->findChild<QDateEdit *>(QStringLiteral("calendar"));
            calendar->setFocus();
            // Three days instead of the seeded five: QDateEdit reports a change only when the date
            // really differs, and without one nothing would be sent.
            calendar->setDate(QDate::currentDate().addDays(3));
        } else if (control == QLatin1String("note")) {
            // The seeded note is confirmed unchanged; the click alone is enough to send it and
            // meet the refusal.
            QTest::mouseClick(row->findChild<QToolButton *>(QStringLiteral("noteConfirmButton")), Qt::LeftButton);
        } else {
            entry(row.get(), qPrintable(control))->trigger();
        }
        QVERIFY(error.wait(10000));
        // Enabled again and the spinner stopped: both have to be undone on failure as well as on
        // success, or the row could no longer be used.
        QVERIFY(row->isEnabled());
        QVERIFY(!row->findChild<QProgressIndicator *>(QStringLiteral("progressIndicator"))->isAnimated());
        auto errorLabel = row->findChild<QLabel *>(QStringLiteral("errorLabel"));
        QTRY_VERIFY(errorLabel->isVisible());
        // The message arrives with tags in it and must appear letter for letter, which the plain
        // text format ensures.
        QCOMPARE(errorLabel->text(), QStringLiteral("Not <b>yours</b>"));
        QCOMPARE(errorLabel->textFormat(), Qt::PlainText);
        // In the permissions case the click had already checked the box. The share still holds
        // read only, so the box has to go back.
        QCOMPARE(int(editBox(row.get())->checkState()), int(Qt::Unchecked)); // what the share still holds
    }

    void entriesByType_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("isFile");
        QTest::addColumn<bool>("emailPasswords");
        QTest::addColumn<QString>("entries"); // n(ote) e(xpiry) p(assword) f(older entries)

        QTest::newRow("user, file") << int(Share::TypeUser) << true << false << "ne";
        QTest::newRow("group, folder") << int(Share::TypeGroup) << false << false << "nef";
        // An e-mail share gets neither the note nor the expiry entry, so without password support
        // only the entries common to all types remain.
        QTest::newRow("email without passwords") << int(Share::TypeEmail) << true << false << "";
        QTest::newRow("email with passwords") << int(Share::TypeEmail) << true << true << "p";
        // Passwords are offered for e-mail shares here, yet a conversation gets no password entry:
        // the capability counts only together with the type.
        QTest::newRow("conversation") << int(Share::TypeRoom) << true << true << "e";
        QTest::newRow("remote, folder") << int(Share::TypeRemote) << false << false << "nef";
    }

    void entriesByType()
    {
        QFETCH(int, type);
        QFETCH(bool, isFile);
        QFETCH(bool, emailPasswords);
        QFETCH(QString, entries);
        // Only the e-mail password switch varies between rows; resharing stays on for all of them.
        setSharingCapabilities({ { QStringLiteral("resharing"), true },
            { QStringLiteral("sharebymail"), QVariantMap { { QStringLiteral("password"), QVariantMap { { QStringLiteral("enabled"), emailPasswords } } } } } });
        const auto share = seedUserShare(isFile ? docFile : docFolder, Share::ShareType(type), QStringLiteral("x@example.org"), QStringLiteral("X"),
            SharePermissionRead);
        auto row = makeRow(share, all, isFile);
        QCOMPARE(entry(row.get(), "noteAction") != nullptr, entries.contains(QLatin1Char('n')));
        QCOMPARE(entry(row.get(), "expiryAction") != nullptr, entries.contains(QLatin1Char('e')));
        QCOMPARE(entry(row.get(), "passwordAction") != nullptr, entries.contains(QLatin1Char('p')));
        // deleteAction stands for the three folder entries, which a file share does not get.
        QCOMPARE(entry(row.get(), "deleteAction") != nullptr, entries.contains(QLatin1Char('f')));
        // Every type can be unshared, so this check does not depend on the data row.
        QVERIFY(entry(row.get(), "unshareAction"));
        // The share has no password yet, so the field is hidden even where the entry for it
        // exists.
        QVERIFY(!row->findChild<QLineEdit *>(QStringLiteral("lineEdit_password"))->isVisible());
    }

    void expiryLimitsByType_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("capability");
        QTest::addColumn<int>("days");
        // True when the enforced limit applies to the share's type, which takes away the choice of
        // having no expiry date.
        QTest::addColumn<bool>("locked");
        QTest::newRow("user, internal 7 days") << int(Share::TypeUser) << "expire_date_internal" << 7 << true;
        QTest::newRow("remote, remote 3 days") << int(Share::TypeRemote) << "expire_date_remote" << 3 << true;
        // A limit for remote shares leaves a user share alone: the calendar keeps its default
        // maximum and the entry can be switched off.
        QTest::newRow("user, remote limit does not apply") << int(Share::TypeUser) << "expire_date_remote" << 3 << false;
        // Enforced with 0 days still demands a date but gives no last day, so the entry is locked
        // while the maximum stays at its default.
        QTest::newRow("user, enforced without days") << int(Share::TypeUser) << "expire_date_internal" << 0 << true;
    }

    void expiryLimitsByType()
    {
        QFETCH(int, type);
        QFETCH(QString, capability);
        QFETCH(int, days);
        QFETCH(bool, locked);
        setSharingCapabilities({ { QStringLiteral("public"),
            QVariantMap { { capability, QVariantMap { { QStringLiteral("enforced"), true }, { QStringLiteral("days"), days } } } } } });
        const auto share = seedUserShare(docFile, Share::ShareType(type), QStringLiteral("bob"), QStringLiteral("Bob"), SharePermissionRead);
        auto row = makeRow(share, all, true);
        auto calendar = row->findChild<QDateEdit *>(QStringLiteral("calendar"));
        // Read before the expiry is switched on, to compare with afterwards in the rows where no
        // limit in days applies.
        const QDate defaultMaximum = calendar->maximumDate();
        QSignalSpy set(share.data(), &UserGroupShare::expireDateSet);
        entry(row.get(), "expiryAction")->trigger();
        QVERIFY(set.wait(10000));
        // The earliest date is tomorrow for every type, whatever the limit.
        QCOMPARE(calendar->minimumDate(), QDate::currentDate().addDays(1));
        // For 7 days the latest date is today + 7; with 0 days, or with a limit for another type,
        // it is the calendar's own default.
        QCOMPARE(calendar->maximumDate(), locked && days > 0 ? QDate::currentDate().addDays(days) : defaultMaximum);
        QCOMPARE(entry(row.get(), "expiryAction")->isChecked(), true);
        // Where expiry is enforced the entry stays checked and is disabled, so the date can be
        // moved but not removed.
        QCOMPARE(entry(row.get(), "expiryAction")->isEnabled(), !locked);
        // Switching on sends tomorrow, once.
        QCOMPARE(shareChanges(), 1);
        QCOMPARE(lastShareChange().queryItemValue(QStringLiteral("expireDate")), QDate::currentDate().addDays(1).toString(Qt::ISODate));
    }

    void expiryPanelSendsOnlyWhatChanges()
    {
        const QDate in30 = QDate::currentDate().addDays(30);
        const auto share = seedUserShare(docFile, Share::TypeUser, QStringLiteral("bob"), QStringLiteral("Bob"), SharePermissionRead, false, in30);
        auto row = makeRow(share, all, true);
        // A share that has a date opens its panel with that date. Filling the calendar must not
        // count as a change by the user, hence the zero requests below.
        QCOMPARE(row->findChild<QDateEdit *>(QStringLiteral("calendar"))->date(), in30);
        QCOMPARE(shareChanges(), 0); // opening the panel for the share's own date
        QSignalSpy set(share.data(), &UserGroupShare::expireDateSet);
        entry(row.get(), "expiryAction")->trigger(); // off: clears the date
        QVERIFY(set.wait(10000));
        QCOMPARE(shareChanges(), 1);
        // An empty value is what clears the date on the server. The count of 1 above shows that a
        // request did go out.
        QCOMPARE(lastShareChange().queryItemValue(QStringLiteral("expireDate")), QString());
        QVERIFY(!share->getExpireDate().isValid());
    }

    void notePanel()
    {
        const auto share = seedUserShare(docFile, Share::TypeUser, QStringLiteral("bob"), QStringLiteral("Bob"), SharePermissionRead, false, QDate(),
            QStringLiteral("read me"));
        auto row = makeRow(share, all, true);
        auto note = row->findChild<QTextEdit *>(QStringLiteral("noteTextEdit"));
        // A share with a note shows its panel from the start, so the trigger below switches it
        // off.
        QVERIFY(note->isVisible());
        QCOMPARE(note->toPlainText(), QStringLiteral("read me"));
        QSignalSpy set(share.data(), &UserGroupShare::noteSet);
        entry(row.get(), "noteAction")->trigger();
        QVERIFY(set.wait(10000));
        QVERIFY(!note->isVisible());
        // The presence of the field is checked separately, because queryItemValue() returns an
        // empty string for an absent field as well as for an empty one.
        QVERIFY(lastShareChange().hasQueryItem(QStringLiteral("note")));
        QCOMPARE(share->getNote(), QString());
    }

    void emailPasswordPanel()
    {
        // Recording starts before the password is typed, so both the refused and the accepted
        // attempt are covered by the check at the end.
        LogRecorder log;
        setSharingCapabilities({ { QStringLiteral("sharebymail"), QVariantMap { { QStringLiteral("password"), QVariantMap { { QStringLiteral("enabled"), true } } } } } });
        // Seeded without a password, so the field is hidden at first and has to be opened through
        // its entry.
        const auto share = seedUserShare(docFile, Share::TypeEmail, QStringLiteral("x@example.org"), QStringLiteral("x@example.org"), SharePermissionRead);
        auto row = makeRow(share, all, true);
        auto field = row->findChild<QLineEdit *>(QStringLiteral("lineEdit_password"));
        auto errorLabel = row->findChild<QLabel *>(QStringLiteral("errorLabel"));
        QVERIFY(!field->isVisible());
        entry(row.get(), "passwordAction")->trigger();
        QVERIFY(field->isVisible());
        QCOMPARE(field->echoMode(), QLineEdit::Password);

        // Refused: the message shows, the typed text stays, the field is usable again.
        _server->shares().refuseField(QStringLiteral("password"), 400, QStringLiteral("Password too short"));
        // The error and the success have separate signals, so each attempt is awaited on its own
        // spy.
        QSignalSpy refused(share.data(), &Share::passwordSetError);
        QTest::keyClicks(field, QStringLiteral("s3cr3t-one"));
        QTest::keyClick(field, Qt::Key_Return);
        // Locked as soon as Return is pressed, before any answer, so the text cannot change while
        // it is being sent.
        QVERIFY(!field->isEnabled());
        QVERIFY(refused.wait(10000));
        QVERIFY(field->isEnabled());
        // Keeping the text lets the user correct it, and here it also lets the second attempt be
        // sent without typing again.
        QCOMPARE(field->text(), QStringLiteral("s3cr3t-one"));
        QCOMPARE(errorLabel->text(), QStringLiteral("Password too short"));
        QVERIFY(errorLabel->isVisible());

        // Accepted: the field empties and shows the placeholder.
        _server->shares().clearRefusals();
        QSignalSpy set(share.data(), &Share::passwordSet);
        // This attempt goes through the button instead of Return, so both ways of confirming are
        // used; the text left from the refusal is what it sends.
        QTest::mouseClick(row->findChild<QToolButton *>(QStringLiteral("confirmPassword")), Qt::LeftButton);
        QVERIFY(set.wait(10000));
        QCOMPARE(field->text(), QString());
        // Eight filled circles whatever the password's length: the one just set has ten
        // characters, so the placeholder shows that there is a password but not how long it is.
        QCOMPARE(field->placeholderText(), QString(8, QChar(0x25CF)));
        QVERIFY(errorLabel->isHidden());
        QVERIFY(!log.text().contains(QStringLiteral("s3cr3t-one")));
    }

    void enforcedEmailPasswordLocksTheEntry()
    {
        setSharingCapabilities({ { QStringLiteral("sharebymail"),
            QVariantMap { { QStringLiteral("password"), QVariantMap { { QStringLiteral("enabled"), true }, { QStringLiteral("enforced"), true } } } } } });
        // The last argument gives the share a password already, as one made under enforcement
        // would have.
        const auto share = seedUserShare(docFile, Share::TypeEmail, QStringLiteral("x@example.org"), QStringLiteral("x@example.org"), SharePermissionRead, true);
        auto row = makeRow(share, all, true);
        QVERIFY(entry(row.get(), "passwordAction")->isChecked());
        // Checked and disabled together: the password is in use and cannot be switched off.
        QVERIFY(!entry(row.get(), "passwordAction")->isEnabled());
        QCOMPARE(row->findChild<QLineEdit *>(QStringLiteral("lineEdit_password"))->placeholderText(), QString(8, QChar(0x25CF)));
    }

    void defaultAvatar_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("formatted");
        QTest::addColumn<QString>("letter"); // empty: an icon
        // The letter is the first of the name in upper case, "abc" giving "A"; types without a
        // letter get an icon.
        QTest::newRow("user abc") << int(Share::TypeUser) << "abc" << "abc" << "A";
        // The suffix is part of the formatted name, and the background colour is computed from
        // that name, not from "Staff" alone.
        QTest::newRow("group Staff") << int(Share::TypeGroup) << "Staff" << "Staff (group)" << "S";
        QTest::newRow("email") << int(Share::TypeEmail) << "x@example.org" << "x@example.org (email)" << "";
        QTest::newRow("conversation") << int(Share::TypeRoom) << "Team" << "Team (conversation)" << "";
    }

    void defaultAvatar()
    {
        QFETCH(int, type);
        QFETCH(QString, name);
        QFETCH(QString, formatted);
        QFETCH(QString, letter);
        // An empty avatar leaves nothing to download in its place, so the default can be examined
        // without racing the answer.
        _server->setAvatar(name, QByteArray()); // none: the default stays
        const auto share = seedUserShare(docFile, Share::ShareType(type), name, name, SharePermissionRead);
        auto row = makeRow(share, all, true);
        auto avatar = row->findChild<QLabel *>(QStringLiteral("avatar"));
        QCOMPARE(row->findChild<ElidedLabel *>(QStringLiteral("sharedWith"))->fullText(), formatted);
        QCOMPARE(avatar->size(), QSize(36, 36));
        QColor colour;
        if (type == Share::TypeEmail) {
            colour = QColor(QStringLiteral("#ffffff"));
        } else if (type == Share::TypeRoom) {
            colour = QColor(QStringLiteral("#FE6540"));
        } else {
            // The first byte of the digest, taken as a fraction of 255, is the hue, so the same
            // name gets the same colour every time. Saturation and lightness are fixed.
            const auto digest = QCryptographicHash::hash(formatted.toUtf8(), QCryptographicHash::Md5);
            // The cast matters because char may be signed: the byte 0x90 would become -112 instead
            // of 144 and give an invalid hue.
            colour = QColor::fromHslF(quint8(digest.at(0)) / 255.0, 0.7, 0.68);
        }
        // A known value guards the calculation: the MD5 digest of "abc" starts with 0x90, which is
        // 144, so the hue is 144 / 255, about 0.565.
        if (name == QLatin1String("abc"))
            QCOMPARE(colour, QColor::fromHslF(144 / 255.0, 0.7, 0.68));
        QVERIFY2(avatar->styleSheet().contains(QStringLiteral("background-color: %1;").arg(colour.name())), qPrintable(avatar->styleSheet()));
        // Half of the 36 pixel side, which turns the square label into a circle.
        QVERIFY(avatar->styleSheet().contains(QStringLiteral("border-radius: 18px;")));
        QCOMPARE(avatar->text(), letter);
        // Letter and icon exclude each other: a pixmap is set exactly when the letter is empty.
        QCOMPARE(avatar->pixmap() && !avatar->pixmap()->isNull(), letter.isEmpty());
    }

    void avatarsFetchedForUsersOnly()
    {
        _server->addUser(QStringLiteral("bob"), QStringLiteral("pw"), QStringLiteral("Bob"));
        const auto group = seedUserShare(docFile, Share::TypeGroup, QStringLiteral("staff"), QStringLiteral("Staff"), SharePermissionRead);
        // The group's row is built first, so a request for its avatar would have had its chance by
        // the time the user's avatar has arrived.
        auto groupRow = makeRow(group, all, true);
        const auto user = seedUserShare(docFile, Share::TypeUser, QStringLiteral("bob"), QStringLiteral("Bob"), SharePermissionRead);
        auto userRow = makeRow(user, all, true);
        auto avatar = userRow->findChild<QLabel *>(QStringLiteral("avatar"));
        // The style sheet carries the default's background, so its becoming empty is the sign that
        // the downloaded picture has taken over.
        QTRY_VERIFY_WITH_TIMEOUT(avatar->styleSheet().isEmpty(), 10000); // the downloaded avatar replaces the default
        QVERIFY(avatar->pixmap() && !avatar->pixmap()->isNull());
        // The path ends in the pixel size, 36, matching the label. One request is enough for one
        // row.
        QCOMPARE(_server->requests("GET", QStringLiteral("avatar.*/bob/36")).size(), 1);
        QCOMPARE(_server->requests("GET", QStringLiteral("avatar.*/staff/")).size(), 0);
        QVERIFY(!groupRow->findChild<QLabel *>(QStringLiteral("avatar"))->styleSheet().isEmpty());
    }

    void avatarFilter()
    {
        QLabel label;
        // The label is the parent and deletes the filter when it goes out of scope.
        auto filter = new AvatarEventFilter(&label);
        label.installEventFilter(filter);
        QSignalSpy menu(filter, &AvatarEventFilter::contextMenu);
        QContextMenuEvent contextEvent(QContextMenuEvent::Mouse, QPoint(3, 4), QPoint(103, 204));
        // Calling the filter directly exposes its return value: true means that the event is
        // consumed and does not reach the label.
        QVERIFY(filter->eventFilter(&label, &contextEvent));
        QCOMPARE(menu.size(), 1);
        // The signal carries the global position, (103, 204), and not the local (3, 4), because a
        // menu is placed in screen coordinates.
        QCOMPARE(menu.first().first().toPoint(), QPoint(103, 204));
        QMouseEvent click(QEvent::MouseButtonPress, QPointF(3, 4), Qt::LeftButton, Qt::LeftButton, {});
        // Other events return false and so go on to the label; the count stays at 1.
        QVERIFY(!filter->eventFilter(&label, &click));
        QCOMPARE(menu.size(), 1);
    }

    // The hovercard's actions in the server's order; only absolute web links are opened.
    void profileMenu()
    {
        // Set before the row is created, so that whatever the row decides from the server's
        // version sees this value.
        _alice->account()->setServerVersion(QStringLiteral("25.0.0"));
        _server->addUser(QStringLiteral("bob"), QStringLiteral("pw"), QStringLiteral("Bob"));
        // The icons come from the test server, so nothing leaves the machine.
        const QString icon = _server->url().resolved(QUrl(QStringLiteral("/icons/x.svg"))).toString();
        // Builds one action as the server describes it. The icon address is captured by reference,
        // so the lambda must not outlive it.
        const auto action = [&icon](const QString &title, const QString &link) {
            return QJsonObject { { QStringLiteral("title"), title }, { QStringLiteral("icon"), icon },
                { QStringLiteral("hyperlink"), link }, { QStringLiteral("appId"), QStringLiteral("app") } };
        };
        _server->hovercards().setActions(QStringLiteral("bob"), QJsonArray { action(QStringLiteral("Profile"), QStringLiteral("https://example.org/u/bob")),
                                                                     action(QStringLiteral("Mail"), QStringLiteral("mailto:bob@example.org")),
                                                                     action(QStringLiteral("Relative"), QStringLiteral("/u/bob")) });
        const auto share = seedUserShare(docFile, Share::TypeUser, QStringLiteral("bob"), QStringLiteral("Bob"), SharePermissionRead);
        auto row = makeRow(share, all, true);
        QMenu *menu = row->profilePageMenu()->menu();
        // The actions come from the server after the row is built, so the menu has to be waited
        // for before its entries are indexed.
        QTRY_COMPARE_WITH_TIMEOUT(menu->actions().size(), 3, 10000);
        QCOMPARE(menu->actions().at(0)->text(), QStringLiteral("Profile"));
        QCOMPARE(menu->actions().at(1)->text(), QStringLiteral("Mail"));
        QCOMPARE(menu->actions().at(2)->text(), QStringLiteral("Relative"));
        OpenedUrls opened;
        // All three are triggered but one address is opened: the mailto link has no web scheme and
        // "/u/bob" is not absolute. Their entries are still listed.
        for (auto entry : menu->actions())
            entry->trigger();
        QCOMPARE(opened.urls, QList<QUrl> { QUrl(QStringLiteral("https://example.org/u/bob")) });
        QVERIFY(_server->requests(QByteArray(), QStringLiteral("hovercard")).size() == 1);
    }

    void profileMenuForUserSharesOnly()
    {
        _alice->account()->setServerVersion(QStringLiteral("25.0.0"));
        const auto group = seedUserShare(docFile, Share::TypeGroup, QStringLiteral("staff"), QStringLiteral("Staff"), SharePermissionRead);
        auto row = makeRow(group, all, true);
        QMenu *menu = row->profilePageMenu()->menu();
        QSignalSpy shown(menu, &QMenu::aboutToShow);
        auto avatar = row->findChild<QLabel *>(QStringLiteral("avatar"));
        // Sent straight to the avatar, so the event passes through whatever filter is installed on
        // it, as a real right click would.
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(3, 3), avatar->mapToGlobal(QPoint(3, 3)));
        QCoreApplication::sendEvent(avatar, &event);
        // sendEvent() delivers at once, so a menu opened by the event would already have been
        // counted here.
        QCOMPARE(shown.size(), 0);

        const auto user = seedUserShare(docFile, Share::TypeUser, QStringLiteral("bob"), QStringLiteral("Bob"), SharePermissionRead);
        auto userRow = makeRow(user, all, true);
        QMenu *userMenu = userRow->profilePageMenu()->menu();
        QSignalSpy userShown(userMenu, &QMenu::aboutToShow);
        // Queued before the event is sent: if the menu opens with an event loop of its own,
        // sendEvent() returns only after it closes, and this timer is what closes it.
        QTimer::singleShot(0, userMenu, [userMenu] { userMenu->close(); });
        auto userAvatar = userRow->findChild<QLabel *>(QStringLiteral("avatar"));
        QContextMenuEvent userEvent(QContextMenuEvent::Mouse, QPoint(3, 3), userAvatar->mapToGlobal(QPoint(3, 3)));
        QCoreApplication::sendEvent(userAvatar, &userEvent);
        // The same event on a user's avatar does open the menu, which shows that the zero for the
        // group comes from the share type and not from the way the event is sent.
        QCOMPARE(userShown.size(), 1);
    }

    void unshareFoldsAway()
    {
        const auto share = seedUserShare(docFile, Share::TypeUser, QStringLiteral("bob"), QStringLiteral("Bob"), SharePermissionRead);
        // A plain pointer instead of makeRow(), because the row deletes itself after folding away
        // and a unique_ptr would then delete it a second time.
        auto row = new ShareUserLine(_alice->account(), share, all, true);
        row->show();
        // Becomes null when the row is destroyed, which makes the deletion observable without
        // touching freed memory.
        QPointer<ShareUserLine> guard(row);
        QSignalSpy done(row, &ShareUserLine::visualDeletionDone);
        QSignalSpy resized(row, &ShareUserLine::resizeRequested);
        entry(row, "unshareAction")->trigger();
        // Locked from the moment of the request, so nothing else can be changed on a share that is
        // about to go.
        QVERIFY(!row->isEnabled());
        QVERIFY(done.wait(10000));
        // More than one request to resize means that the surrounding list is told repeatedly while
        // the row shrinks, not just once.
        QVERIFY(resized.size() >= 2);
        // Read straight after the signal, while the row still exists; the wait below lets the
        // event loop carry out its deletion.
        QCOMPARE(row->maximumHeight(), 0);
        QTRY_VERIFY(!guard);
        // The row's disappearance reflects a real deletion: the server no longer holds the share
        // either.
        QVERIFY(_server->shares().shares(QStringLiteral("alice")).isEmpty());
    }
};

// Supplies main() with a QApplication, without which no widget could be created; the moc output
// follows because the class lives in this source file.
QTEST_MAIN(TestShareUserLine)
#include "testshareuserline.moc"
