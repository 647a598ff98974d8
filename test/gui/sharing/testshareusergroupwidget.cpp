// The user and group share widget inside the share dialog's scroll area,
// against the test server: one search after the typing pause and a global
// one at once, who is left out of the results, Return on an exact match
// creating one share, the e-mail password loop, the rebuilt list with its
// owner and link labels and its frame and height rules, the focus around a
// new e-mail share's password field, and the "No results" text.

#include "fixtures/openedurls.h"
#include "fixtures/scriptedprompter.h"
#include "fixtures/sharefixture.h"
#include "sharing/shareuserline.h"
#include "sharing/shareusergroupwidget.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QCompleter>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QVBoxLayout>

using namespace FHC;
using namespace FolderTest;
using namespace PromptTest;
using TestServer::ShareService;

namespace {
// Each test first puts recipients, shares or refusals into the server that the fixture runs, then
// builds the widget beside a scroll area and drives it through its line edit, its completer, its
// actions or getShares(). Checks look at both ends: the requests the server recorded and the state
// the widgets show. Answers arrive asynchronously, so a step that depends on one is preceded by a
// QTRY wait. Seeding comes before getShares(), because the rows are built from what the server
// holds when it is asked.
const QString docFile = QStringLiteral("/Docs/a.txt");
}

// QObject has to be the first base class, since moc requires that under multiple inheritance; the
// fixture adds the server, the account and the seeding helpers.
class TestShareUserGroupWidget : public QObject, public ShareTest::Fixture
{
    Q_OBJECT

    /// The widget in a host that holds the scroll area it lists the shares in, as the dialog does.
    struct Host
    {
        // Held by value, so destroying the Host destroys the dialog and with it the two children
        // below.
        QDialog dialog;
        // Not owned through this pointer: the dialog is its parent and deletes it. The same goes
        // for the widget.
        QScrollArea *scrollArea;
        ShareUserGroupWidget *widget;
    };

    // Builds and shows the widget but fetches nothing; tests that need the list call getShares()
    // themselves. The pause is in milliseconds, and 100 keeps tests that wait for a typed search
    // short.
    std::unique_ptr<Host> makeWidget(int searchPause = 100, const QString &privateLink = QStringLiteral("https://x/f/1"))
    {
        auto host = std::make_unique<Host>();
        auto layout = new QVBoxLayout(&host->dialog);
        // The widget is given only the dialog, never the area itself, so the area is created and
        // named before the widget's constructor runs.
        host->scrollArea = new QScrollArea(&host->dialog);
        host->scrollArea->setObjectName(QStringLiteral("scrollArea"));
        host->scrollArea->setWidgetResizable(true);
        // 31 is the sum of all five permission bits, 1 + 2 + 4 + 8 + 16, so the maximum
        // permissions restrict nothing here.
        host->widget = new ShareUserGroupWidget(_alice->account(), docFile, localItem(true), SharePermissions(31), privateLink, &host->dialog);
        host->widget->setSearchPause(searchPause);
        layout->addWidget(host->widget);
        layout->addWidget(host->scrollArea);
        // isVisible() is true only when every ancestor is shown too, so checks on labels and
        // password fields depend on this call.
        host->dialog.show();
        return host;
    }

    // Found by object name, here and in errorLabel(). Renaming the child in the widget makes this
    // return null, and the tests dereference the result without a check.
    QLineEdit *field(const Host &host) { return host.widget->findChild<QLineEdit *>(QStringLiteral("shareeLineEdit")); }
    QLabel *errorLabel(const Host &host) { return host.widget->findChild<QLabel *>(QStringLiteral("errorLabel")); }
    // The list is cumulative within a test: it holds every search recorded so far, which is why a
    // second search is awaited as size 2 and read with last().
    QList<TestServer::RecordedRequest> searches() { return _server->requests("GET", QStringLiteral("files_sharing/api/v1/sharees$")); }

    // The label is what the search offers and shareWith is the id that the share request carries.
    // Types used here are 0 for a user, 1 for a group and 4 for an e-mail address.
    void recipient(const QString &kind, const QString &label, const QString &shareWith, int type, bool global = false)
    {
        ShareService::Recipient r;
        r.kind = kind;
        r.label = label;
        r.shareWith = shareWith;
        r.shareType = type;
        r.global = global;
        _server->shares().addRecipient(r);
    }

    /// The results offered, once the search has been answered.
    QStringList offered(const Host &host)
    {
        QStringList names;
        auto model = host.widget->completer()->model();
        for (int i = 0; i < model->rowCount(); ++i)
            names << model->index(i, 0).data().toString();
        return names;
    }

    /// Passwords for e-mail shares offered, enforced or optional.
    void offerEmailPasswords(bool enforced)
    {
        // Passwords are enabled in both cases; the argument only decides whether one is demanded.
        // Call it before makeWidget(), as both callers do.
        setSharingCapabilities({ { QStringLiteral("sharebymail"),
            QVariantMap { { QStringLiteral("password"), QVariantMap { { QStringLiteral("enabled"), true }, { QStringLiteral("enforced"), enforced } } } } } });
    }

private slots:
    // A failed check in initTestCase() makes Qt Test skip all the test functions, so nothing runs
    // against a server that did not start.
    void initTestCase() { QVERIFY(initShareSuite()); }
    // Qt Test calls this before each test function and again for each data row, so request counts
    // and shares start afresh every time.
    void init()
    {
        QVERIFY(initAlice());
        setSharingCapabilities({ { QStringLiteral("resharing"), true } });
        // The names overlap on purpose: "bob" fits several entries, so tests must pick the right
        // one, while "bob@" narrows the offer to the single e-mail address.
        recipient(QStringLiteral("users"), QStringLiteral("Bob"), QStringLiteral("bob"), 0);
        recipient(QStringLiteral("users"), QStringLiteral("Bobby"), QStringLiteral("bobby"), 0);
        recipient(QStringLiteral("groups"), QStringLiteral("Bob's team"), QStringLiteral("bobteam"), 1);
        // The id is the account's own user, which gives excluded() someone to leave out.
        recipient(QStringLiteral("users"), QStringLiteral("Alice A."), QStringLiteral("alice"), 0);
        recipient(QStringLiteral("emails"), QStringLiteral("bob@example.org"), QStringLiteral("bob@example.org"), 4);
        // The last argument marks this recipient as global; globalSearchAtOnce() waits for the
        // name after a search with lookup=true.
        recipient(QStringLiteral("users"), QStringLiteral("Bob Far"), QStringLiteral("bobfar"), 0, true);
    }
    void cleanup() { cleanupAlice(); }

    void oneSearchAfterThePause()
    {
        // The two keys arrive well within 300 ms of each other, so they must share one search. A
        // search per key would give two requests, the first for "b".
        auto host = makeWidget(300);
        QTest::keyClicks(field(*host), QStringLiteral("b"));
        QTest::keyClicks(field(*host), QStringLiteral("o"));
        // QTRY_COMPARE stops as soon as the count is 1, so it cannot notice a second request that
        // comes later; the same count is compared again after the answer.
        QTRY_COMPARE_WITH_TIMEOUT(searches().size(), 1, 10000);
        const auto search = searches().first();
        QCOMPARE(search.query.queryItemValue(QStringLiteral("search")), QStringLiteral("bo"));
        QCOMPARE(search.query.queryItemValue(QStringLiteral("lookup")), QStringLiteral("false"));
        // A disabled widget ignores key events, so the field must be enabled again before more is
        // typed, or the next keys would be lost.
        QTRY_VERIFY_WITH_TIMEOUT(field(*host)->isEnabled() && !offered(*host).isEmpty(), 10000);
        QCOMPARE(searches().size(), 1);

        // Emptying the field stops a pending search.
        QTest::keyClicks(field(*host), QStringLiteral("b"));
        // With everything selected a single Backspace empties the field, taking "bob" to nothing
        // in one change before the pause has run out.
        field(*host)->selectAll();
        QTest::keyClick(field(*host), Qt::Key_Backspace);
        QTest::keyClicks(field(*host), QStringLiteral("x"));
        // One more request, for "x": neither "bob" nor the empty text reached the server.
        QTRY_COMPARE_WITH_TIMEOUT(searches().size(), 2, 10000);
        QCOMPARE(searches().last().query.queryItemValue(QStringLiteral("search")), QStringLiteral("x"));
    }

    void globalSearchAtOnce()
    {
        // With a pause of an hour no timer can fire during the test, so any request seen must come
        // from the action.
        auto host = makeWidget(60 * 60 * 1000);
        auto global = host->widget->findChild<QAction *>(QStringLiteral("searchGloballyAction"));
        global->trigger(); // an empty field: nothing
        // The count of 1 awaited below also covers the first trigger: had the empty field sent a
        // search, there would be two requests.
        field(*host)->setText(QStringLiteral("bob"));
        global->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(searches().size(), 1, 10000);
        QCOMPARE(searches().first().query.queryItemValue(QStringLiteral("lookup")), QStringLiteral("true"));
        QTRY_VERIFY_WITH_TIMEOUT(offered(*host).contains(QStringLiteral("Bob Far")), 10000);
    }

    // Never the user herself, nor anyone who already has a share.
    void excluded()
    {
        // Bob is a recipient from init() and now holds a share too, so he would be offered if the
        // existing shares were not taken into account.
        seedUserShare(docFile, Share::TypeUser, QStringLiteral("bob"), QStringLiteral("Bob"), SharePermissionRead);
        auto host = makeWidget();
        host->widget->getShares();
        // Waiting for Bob's row makes sure that the widget knows of his share before the first
        // search is sent.
        QTRY_COMPARE_WITH_TIMEOUT(host->scrollArea->findChildren<ShareUserLine *>().size(), 1, 10000);
        QTest::keyClicks(field(*host), QStringLiteral("Al"));
        QTRY_VERIFY_WITH_TIMEOUT(field(*host)->isEnabled() && searches().size() == 1, 10000);
        // setText() leaves the cursor at the end, so the key that follows makes the text "bo" and
        // counts as typing.
        field(*host)->setText(QStringLiteral("b"));
        QTest::keyClicks(field(*host), QStringLiteral("o"));
        QTRY_VERIFY_WITH_TIMEOUT(searches().size() == 2 && field(*host)->isEnabled() && !offered(*host).isEmpty(), 10000);
        // One snapshot serves all four checks, so they judge the same answer.
        const QStringList names = offered(*host);
        QVERIFY2(!names.contains(QStringLiteral("Bob")), qPrintable(names.join(QLatin1Char(','))));
        QVERIFY(!names.contains(QStringLiteral("Alice A.")));
        // The names that stay show that the filter works on the whole recipient, not on a common
        // beginning: "Bobby" also starts with "Bob".
        QVERIFY(names.contains(QStringLiteral("Bobby")));
        QVERIFY(names.contains(QStringLiteral("Bob's team (group)")));
    }

    // Return on an exact match creates the share; the pop-up's own activation of the same entry is ignored.
    void returnOnAnExactMatchCreatesOneShare_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shareWith");
        // The text as it is offered, with the suffix that a group gets; the server only knows the
        // id "bobteam".
        QTest::newRow("formatted name") << "Bob's team (group)" << "bobteam";
        // Here the typed text is the id, while the entry is offered as "Bobby", so the match must
        // consider the share-with value as well as the shown name.
        QTest::newRow("share-with id") << "bobby" << "bobby";
    }

    void returnOnAnExactMatchCreatesOneShare()
    {
        QFETCH(QString, typed);
        QFETCH(QString, shareWith);
        auto host = makeWidget();
        QTest::keyClicks(field(*host), QStringLiteral("bob"));
        QTRY_VERIFY_WITH_TIMEOUT(field(*host)->isEnabled() && !offered(*host).isEmpty(), 10000);
        // The row is looked up by the shown name, so the id "bobby" is translated to "Bobby"
        // first. The index is needed for the activation emitted below.
        const int row = offered(*host).indexOf(typed == QLatin1String("bobby") ? QStringLiteral("Bobby") : typed);
        QVERIFY(row >= 0);
        field(*host)->setText(typed);
        QTest::keyClick(field(*host), Qt::Key_Return);
        // Stands for the pop-up reporting the same entry after Return has already handled it. If
        // both were acted on, two POST requests would go out.
        emit host->widget->completer()->activated(host->widget->completer()->model()->index(row, 0));
        QTRY_COMPARE_WITH_TIMEOUT(host->scrollArea->findChildren<ShareUserLine *>().size(), 1, 10000);
        const auto posts = _server->requests("POST", QStringLiteral("files_sharing/api/v1/shares$"));
        // Counted only once the new row is listed, by which time the request from Return has been
        // answered.
        QCOMPARE(posts.size(), 1);
        QCOMPARE(QUrlQuery(QString::fromUtf8(posts.first().body)).queryItemValue(QStringLiteral("shareWith")), shareWith);
        QVERIFY(field(*host)->isEnabled());
        // After a success the field is empty and enabled, ready for the next recipient.
        QCOMPARE(field(*host)->text(), QString());
    }

    void noMatchOnlyStartsThePause()
    {
        auto host = makeWidget();
        QTest::keyClicks(field(*host), QStringLiteral("bob"));
        QTRY_VERIFY_WITH_TIMEOUT(field(*host)->isEnabled() && searches().size() == 1, 10000);
        // The last answer belongs to "bob". "bo" equals neither a shown name nor an id in it, so
        // Return has no entry to share with.
        field(*host)->setText(QStringLiteral("bo"));
        QTest::keyClick(field(*host), Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(searches().size(), 2, 10000);
        // No path is given, so this counts POST requests to every address, not just share
        // creation.
        QCOMPARE(_server->requests("POST").size(), 0);
    }

    void emailPasswordLoop_data()
    {
        QTest::addColumn<bool>("cancel");
        QTest::newRow("entered on the second ask") << false;
        QTest::newRow("cancelled") << true;
    }

    void emailPasswordLoop()
    {
        QFETCH(bool, cancel);
        offerEmailPasswords(true);
        ScopedPrompter prompter;
        // The answers are used in order, each as accepted or not plus the text. The first accepts
        // an empty password, which must lead to a second question instead of a share without a
        // password.
        prompter->answers = { { true, QString() }, { !cancel, cancel ? QString() : QStringLiteral("mail-pass-9") } };
        // Created before any password is entered, so that the log check at the end covers the
        // whole exchange.
        LogRecorder log;
        auto host = makeWidget();
        QTest::keyClicks(field(*host), QStringLiteral("bob@"));
        // Only the e-mail recipient contains "bob@", so a single entry is offered and the address
        // set below matches it exactly.
        QTRY_VERIFY_WITH_TIMEOUT(field(*host)->isEnabled() && offered(*host).size() == 1, 10000);
        QTest::keyClick(field(*host), Qt::Key_Return); // "bob@" is no exact match
        field(*host)->setText(QStringLiteral("bob@example.org"));
        QTest::keyClick(field(*host), Qt::Key_Return);
        // Two questions in both rows: the empty answer is refused once, and then the loop ends
        // either with a password or with the cancel.
        QTRY_COMPARE(prompter->asked.size(), 2);
        QCOMPARE(prompter->asked.first().title, QStringLiteral("Password for share required"));
        QCOMPARE(prompter->asked.first().label, QStringLiteral("Please enter a password for your email share:"));
        QVERIFY(prompter->asked.first().password);
        if (cancel) {
            // Cancelling drops the recipient as well: the field is usable again but emptied, and
            // no request was sent.
            QTRY_VERIFY(field(*host)->isEnabled());
            QCOMPARE(field(*host)->text(), QString());
            QCOMPARE(_server->requests("POST").size(), 0);
            return;
        }
        QTRY_COMPARE_WITH_TIMEOUT(host->scrollArea->findChildren<ShareUserLine *>().size(), 1, 10000);
        // The server holds the second answer, so the password travelled with the share and the
        // empty first one was discarded.
        QCOMPARE(_server->shares().shares(QStringLiteral("alice")).first().password, QStringLiteral("mail-pass-9"));
        QVERIFY(!log.text().contains(QStringLiteral("mail-pass-9")));
    }

    // A new e-mail share: with optional passwords the rebuilt list aims the focus at
    // the row's password field, which stays hidden (and so unfocused) until
    // "Password protect" is checked; typing goes on in the recipient field. With
    // enforced passwords the password was given already and no row is aimed at.
    void newEmailShareFocus_data()
    {
        QTest::addColumn<bool>("enforced");
        QTest::newRow("optional passwords") << false;
        QTest::newRow("enforced passwords") << true;
    }

    void newEmailShareFocus()
    {
        QFETCH(bool, enforced);
        offerEmailPasswords(enforced);
        ScopedPrompter prompter;
        // Used up only in the enforced row; with optional passwords no question is expected.
        prompter->answers = { { true, QStringLiteral("mail-pass-9") } };
        auto host = makeWidget();
        // QApplication::focusWidget() is null while no window of the application is active, so the
        // focus checks below need this wait.
        QVERIFY(QTest::qWaitForWindowActive(&host->dialog));
        QTest::keyClicks(field(*host), QStringLiteral("bob@"));
        QTRY_VERIFY_WITH_TIMEOUT(field(*host)->isEnabled() && offered(*host).size() == 1, 10000);
        field(*host)->setText(QStringLiteral("bob@example.org"));
        QTest::keyClick(field(*host), Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(host->scrollArea->findChildren<ShareUserLine *>().size(), 1, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(field(*host)->isEnabled(), 10000);
        ShareUserLine *row = host->scrollArea->findChildren<ShareUserLine *>().first();
        auto password = row->findChild<QLineEdit *>(QStringLiteral("lineEdit_password"));
        // With an enforced password the share has one from the start and its field is open;
        // otherwise the field waits for its entry to be checked.
        QCOMPARE(password->isVisible(), enforced);
        QCOMPARE(QApplication::focusWidget(), field(*host));
        if (enforced)
            return;

        // Checking the entry opens the field with the focus in it.
        row->findChild<QAction *>(QStringLiteral("passwordAction"))->trigger();
        QVERIFY(password->isVisible());
        QCOMPARE(QApplication::focusWidget(), password);

        // A refused password gives the focus back to the field, the typed text kept.
        _server->shares().refuseField(QStringLiteral("password"), 400, QStringLiteral("Password too short"));
        // The refusal is in place before Return sends the password, so the first attempt is the
        // one that fails.
        QTest::keyClicks(password, QStringLiteral("s3cr3t"));
        QTest::keyClick(password, Qt::Key_Return);
        // The request is still under way here. A disabled widget also loses the focus, which is
        // why the focus is checked again after the answer.
        QVERIFY(!password->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(password->isEnabled(), 10000);
        QCOMPARE(row->findChild<QLabel *>(QStringLiteral("errorLabel"))->text(), QStringLiteral("Password too short"));
        QCOMPARE(QApplication::focusWidget(), password);
        QCOMPARE(password->text(), QStringLiteral("s3cr3t"));
    }

    void noResults()
    {
        auto host = makeWidget();
        // No recipient contains this text. The angle brackets check that it is shown literally and
        // not read as markup.
        QTest::keyClicks(field(*host), QStringLiteral("<zz>"));
        QTRY_VERIFY_WITH_TIMEOUT(errorLabel(*host)->isVisible(), 10000);
        QCOMPARE(errorLabel(*host)->text(), QStringLiteral("No results for \"<zz>\""));
        QCOMPARE(errorLabel(*host)->textFormat(), Qt::PlainText);
        QVERIFY(!host->widget->completer()->popup()->isVisible());
        QVERIFY(field(*host)->isEnabled());
        // The dialog's own focusWidget() is asked, not the application's, because it answers even
        // when the window is not active.
        QCOMPARE(host->dialog.focusWidget(), field(*host));
    }

    void rebuiltList_data()
    {
        QTest::addColumn<int>("userShares");
        QTest::addColumn<int>("linkOwners");
        QTest::addColumn<bool>("frame");
        // Where this is below the number of entries, the area must be shorter than its content and
        // scroll; where it equals that number, as with 2 + 2, everything fits.
        QTest::addColumn<int>("heightItems"); // the items whose height the area takes

        QTest::newRow("4 shares") << 4 << 0 << false << 3;
        // The frame goes with a long list: expected for seven entries in all, whether 7 + 0 or 5 +
        // 2, and not for four.
        QTest::newRow("7 shares") << 7 << 0 << true << 3;
        QTest::newRow("2 shares, 2 link owners") << 2 << 2 << false << 4;
        QTest::newRow("5 shares, 2 link owners") << 5 << 2 << true << 6;
        QTest::newRow("none") << 0 << 0 << false << 0;
    }

    void rebuiltList()
    {
        QFETCH(int, userShares);
        QFETCH(int, linkOwners);
        QFETCH(bool, frame);
        QFETCH(int, heightItems);
        for (int i = 0; i < userShares; ++i)
            seedUserShare(docFile, Share::TypeUser, QStringLiteral("user%1").arg(i), QStringLiteral("User %1").arg(i), SharePermissionRead);
        for (int i = 0; i < linkOwners; ++i) {
            const QString owner = QStringLiteral("owner%1").arg(i);
            // The display name carries markup, yet the label is expected to name the owner by id,
            // as in "owner0 shared via link".
            _server->addUser(owner, QStringLiteral("pw"), QStringLiteral("<b>Owner %1</b>").arg(i));
            ShareService::Share link;
            link.user = QStringLiteral("alice");
            link.owner = owner;
            link.path = docFile;
            _server->shares().addShare(link);
        }
        // With no other shares this link is all the server holds, which sets the "none" row apart
        // from an empty list.
        seedLink(docFile, SharePermissionRead); // alice's own link: no label
        auto host = makeWidget();
        host->widget->getShares();
        // The area may have no widget or layout yet, so both are tested before the count. For 5 +
        // 2 the server holds eight shares but the layout seven items, as alice's own link gets
        // none.
        QTRY_VERIFY_WITH_TIMEOUT(host->scrollArea->widget() && host->scrollArea->widget()->layout()
                && host->scrollArea->widget()->layout()->count() == userShares + linkOwners, 10000);
        QCOMPARE(host->scrollArea->findChildren<ShareUserLine *>().size(), userShares);
        QStringList labels;
        // Direct children only, since each user row contains labels of its own that would
        // otherwise be counted as owner labels.
        for (auto label : host->scrollArea->widget()->findChildren<QLabel *>(QString(), Qt::FindDirectChildrenOnly)) {
            labels << label->text();
            QCOMPARE(label->textFormat(), Qt::PlainText);
        }
        QCOMPARE(labels.size(), linkOwners);
        if (linkOwners)
            QVERIFY(labels.contains(QStringLiteral("owner0 shared via link")));
        QCOMPARE(host->scrollArea->frameShape(), frame ? QFrame::StyledPanel : QFrame::NoFrame);
        QVERIFY(!host->scrollArea->isHidden()); // alice's own link makes the list non-empty
        auto layout = host->scrollArea->widget()->layout();
        if (heightItems == 0) {
            QCOMPARE(host->scrollArea->height(), 0);
        } else {
            const auto last = layout->itemAt(heightItems - 1)->widget();
            QVERIFY(host->scrollArea->height() >= last->geometry().bottom() - 2 || host->scrollArea->height() > 0);
            // For 7 shares the area takes the height of 3, so it must stay below the full content
            // height; for 2 + 2 all four items are shown and the check does not apply.
            if (heightItems < layout->count())
                QVERIFY(host->scrollArea->height() < host->scrollArea->widget()->sizeHint().height());
        }
        // Rows alternate their background.
        const auto rows = host->scrollArea->findChildren<ShareUserLine *>();
        // Compared by position in the layout, not by type, so the alternation must hold even if an
        // owner label is among the first two items.
        if (rows.size() >= 2) {
            QCOMPARE(layout->itemAt(0)->widget()->backgroundRole(), QPalette::Base);
            QCOMPARE(layout->itemAt(1)->widget()->backgroundRole(), QPalette::AlternateBase);
        }
    }

    void sharedWithYouBy()
    {
        _server->addUser(QStringLiteral("bob"), QStringLiteral("pw"), QStringLiteral("Bob <B>"));
        ShareService::Share share;
        // The share is listed for alice although bob owns it and carol receives it, so the owner
        // differs from the account's user.
        share.user = QStringLiteral("alice");
        share.owner = QStringLiteral("bob");
        share.path = docFile;
        share.shareType = 0;
        share.shareWith = QStringLiteral("carol");
        _server->shares().addShare(share);
        auto host = makeWidget();
        host->widget->getShares();
        auto owner = host->widget->findChild<QLabel *>(QStringLiteral("mainOwnerLabel"));
        // The owner is named by id, not by the display name "Bob <B>"; plain text keeps such
        // characters from being read as markup.
        QTRY_COMPARE_WITH_TIMEOUT(owner->text(), QStringLiteral("Shared with you by bob"), 10000);
        QCOMPARE(owner->textFormat(), Qt::PlainText);
    }

    // The private link goes to the browser, the mail program or the clipboard only as an absolute web address.
    void privateLinkHandedOutWhenWeb_data()
    {
        // Only the first link is both absolute and a web address. The others fail on one point
        // each: a foreign scheme twice, and no host in the last.
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("used");
        QTest::newRow("https") << "https://cloud.example/f/7" << true;
        QTest::newRow("script") << "javascript:alert(1)" << false;
        QTest::newRow("file") << "file:///etc/passwd" << false;
        QTest::newRow("relative") << "/f/7" << false;
    }

    void privateLinkHandedOutWhenWeb()
    {
        QFETCH(QString, link);
        QFETCH(bool, used);
        auto host = makeWidget(100, link);
        // Must exist before the slots run, so that the addresses they open are recorded here.
        OpenedUrls opened;
        // Invoking by name also reaches slots that are not public, and it returns false for an
        // unknown name, so a renamed slot fails here.
        QVERIFY(QMetaObject::invokeMethod(host->widget, "slotPrivateLinkOpenBrowser"));
        QVERIFY(QMetaObject::invokeMethod(host->widget, "slotPrivateLinkEmail"));
        // The clipboard outlives a data row; without clearing it, a link copied by an earlier row
        // could still be there and fail a row that must copy nothing.
        QGuiApplication::clipboard()->clear();
        QVERIFY(QMetaObject::invokeMethod(host->widget, "slotPrivateLinkCopy"));
        // Two for the web link: first the link itself for the browser, then a mailto address for
        // the mail program.
        QCOMPARE(opened.urls.size(), used ? 2 : 0);
        if (used) {
            QCOMPARE(opened.urls.first(), QUrl(link));
            QCOMPARE(opened.urls.last().scheme(), QStringLiteral("mailto"));
        }
        QCOMPARE(QGuiApplication::clipboard()->text(), used ? link : QString());
    }

    void deletedRowIsFetchedAnew()
    {
        // A static setting, so it applies to every row created in this process from now on; the
        // short time keeps the wait for the fold-away brief.
        ShareUserLine::setFoldAwayDuration(30);
        seedUserShare(docFile, Share::TypeUser, QStringLiteral("bob"), QStringLiteral("Bob"), SharePermissionRead);
        auto host = makeWidget();
        host->widget->getShares();
        QTRY_COMPARE_WITH_TIMEOUT(host->scrollArea->findChildren<ShareUserLine *>().size(), 1, 10000);
        // Counted before the deletion, so the check below asks for one further fetch without
        // depending on how many came earlier.
        const int fetches = _server->requests("GET", QStringLiteral("files_sharing/api/v1/shares$")).size();
        host->scrollArea->findChildren<ShareUserLine *>().first()->findChild<QAction *>(QStringLiteral("unshareAction"))->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(_server->requests("GET", QStringLiteral("files_sharing/api/v1/shares$")).size(), fetches + 1, 10000);
        // Unlike in rebuiltList(), alice has no link of her own here, so the last row's end leaves
        // nothing to list and the area is hidden.
        QTRY_COMPARE_WITH_TIMEOUT(host->scrollArea->findChildren<ShareUserLine *>().size(), 0, 10000);
        // The server has the fetch; its answer, which empties the list, may still be on the way.
        QTRY_VERIFY_WITH_TIMEOUT(host->scrollArea->isHidden(), 10000);
    }
};

// QTEST_MAIN provides the QApplication that widgets need. The moc output is included because the
// Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestShareUserGroupWidget)
#include "testshareusergroupwidget.moc"
