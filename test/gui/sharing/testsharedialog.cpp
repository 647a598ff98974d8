// The share dialog against the test server: the header, the requests it
// makes (none with the sharing API off), the PROPFIND and what is taken from
// its answer, the widgets it builds by permission and server version, the
// link rows and the creation row, the password paths of a new link, the
// account's state and its loss, and the saved geometry; and the password
// input dialog.

#include "config/configfile.h"
#include "config/theme.h"
#include "desktop/qprogressindicator.h"
#include "fixtures/scriptedprompter.h"
#include "fixtures/sharefixture.h"
#include "sharing/passwordinputdialog.h"
#include "sharing/sharedialog.h"
#include "sharing/sharelinkwidget.h"
#include "sharing/shareusergroupwidget.h"

#include <QBuffer>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QVBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QSettings>

using namespace FHC;
using namespace FolderTest;
using namespace PromptTest;
using TestServer::ListingQuirks;

namespace {
const QString docFile = QStringLiteral("/Docs/a.txt");

// Encodes a plain 150 by 100 image in memory: the buffer writes straight into the byte array, so
// no file is needed. The 3:2 shape matters to thumbnail(), which works out the scaled size from
// it.
QByteArray imageBytes(const char *format, QColor colour = Qt::red)
{
    QImage image(150, 100, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// The visible link rows, in child order. Hidden rows are skipped because a replaced row can
// outlive its use: creationRowComesAndGoes() still reads one after the swap. The creation row
// counts too, and is told apart by its null getLinkShare().
QList<ShareLinkWidget *> linkRows(QDialog *dialog)
{
    QList<ShareLinkWidget *> rows;
    for (auto row : dialog->findChildren<ShareLinkWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
        if (!row->isHidden())
            rows.append(row);
    }
    return rows;
}
}

// Qt Test runs init() and cleanup() around every data row, so each row starts with the default
// capabilities and version set there. A test that needs other ones sets them before open(), since
// the dialog is built and shown inside that call.
class TestShareDialog : public QObject, public ShareTest::Fixture
{
    Q_OBJECT

    QPointer<ShareDialog> open(const QString &path = docFile, bool file = true, SharePermissions max = SharePermissions(31),
        const QByteArray &fileId = QByteArrayLiteral("123"))
    {
        // The dialog gets no parent, which makes it a top-level widget that cleanup() can find.
        // The caller holds it through a QPointer, which turns null when the dialog is destroyed;
        // the tests on closing and on account loss rely on that.
        auto dialog = new ShareDialog(_alice.data(), path, localItem(file), max, fileId, ShareDialogStartPage::UsersAndGroups);
        dialog->show();
        return dialog;
    }

    /// Once the dialog has its answer to the PROPFIND: the widgets below the header exist.
    static bool sharingShown(ShareDialog *dialog)
    {
        // Either widget will do: the user and group widget when sharing is allowed, the label when
        // the permission is missing. A wait on this alone therefore does not say which case came
        // up.
        return dialog->findChild<ShareUserGroupWidget *>() || dialog->findChild<QLabel *>(QStringLiteral("noSharingPermissionLabel"));
    }

    /// A request of the test's own, answered: what the dialog sent before it has arrived too.
    void roundTrip()
    {
        // Used as a barrier before requests are counted, above all before a count of zero, which
        // would pass too early otherwise. It adds one GET on the shares endpoint itself, so the
        // counts that follow expect 1 and not 0. A failed check here returns from this helper
        // only, not from its caller.
        ShareManager manager(_alice->account());
        QSignalSpy fetched(&manager, &ShareManager::sharesFetched);
        manager.fetchShares(QStringLiteral("/barrier"));
        QVERIFY(fetched.wait(10000));
    }

    // Changes what the server reports for docFile to alice; other paths keep their normal answer.
    // It hides QObject::setProperty() within this class.
    void setProperty(const QString &name, const QByteArray &raw, const char *ns = "http://farhaven.org/ns")
    {
        ListingQuirks::Property property;
        // Null and empty differ here: QByteArray() leaves the property out of the answer, while
        // QByteArray("") sends it with no content. The rows of propfindAnswer_data() depend on
        // that difference.
        property.mode = raw.isNull() ? ListingQuirks::PropertyMode::Omit : ListingQuirks::PropertyMode::Raw;
        property.raw = raw;
        _server->listingQuirks().setProperty(QStringLiteral("alice"), docFile, QLatin1String(ns), name, property);
    }

private slots:
    void initTestCase() { QVERIFY(initShareSuite()); }
    void init()
    {
        // Comes first because the lines below use both the server and alice's account.
        QVERIFY(initAlice());
        _server->createDirectory(QStringLiteral("alice"), QStringLiteral("/barrier"));
        setSharingCapabilities({ { QStringLiteral("public"), QVariantMap { { QStringLiteral("enabled"), true }, { QStringLiteral("multiple"), true } } } });
        _alice->account()->setServerVersion(QStringLiteral("30.0.0"));
    }
    void cleanup()
    {
        // The dialogs are gathered as QPointers before the first one is deleted, so one that goes
        // away in the meantime reads as null, and deleting null does nothing. This also clears up
        // after a test that stopped at a failed check.
        QList<QPointer<QWidget>> dialogs;
        for (auto widget : QApplication::topLevelWidgets()) {
            if (qobject_cast<ShareDialog *>(widget))
                dialogs.append(widget);
        }
        for (const auto &dialog : qAsConst(dialogs))
            delete dialog.data();
        // Last, because the dialogs were given alice's account state and must be gone before it is
        // torn down.
        cleanupAlice();
    }

    // An empty folder stands for a file at the root, where no folder line is expected. Repeated
    // and leading slashes collapse: "//a/b//report.txt" gives the folder "a/b".
    void header_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("folder");
        QTest::newRow("root") << "/report.txt" << "report.txt" << "";
        QTest::newRow("nested") << "/a/b/report.txt" << "report.txt" << "Folder: a/b";
        QTest::newRow("slash-heavy") << "//a/b//report.txt" << "report.txt" << "Folder: a/b";
        QTest::newRow("markup in the name") << "/<i>a</i>b/<b>x.txt" << "<b>x.txt" << "Folder: <i>a</i>b";
    }

    void header()
    {
        QFETCH(QString, path);
        QFETCH(QString, name);
        QFETCH(QString, folder);
        // With the API off the dialog sends nothing, so these paths need not exist on the server
        // and the labels can be read at once.
        setSharingCapabilities({ { QStringLiteral("api_enabled"), false } });
        auto dialog = open(path);
        auto nameLabel = dialog->findChild<QLabel *>(QStringLiteral("label_name"));
        auto folderLabel = dialog->findChild<QLabel *>(QStringLiteral("label_sharePath"));
        QCOMPARE(nameLabel->text(), name);
        QCOMPARE(folderLabel->text(), folder);
        // A QLabel left on automatic format would render a name such as "<b>x.txt" as rich text.
        // Plain text keeps the characters as they are in the file name.
        QCOMPARE(nameLabel->textFormat(), Qt::PlainText);
        QCOMPARE(folderLabel->textFormat(), Qt::PlainText);
        auto grid = dialog->findChild<QGridLayout *>(QStringLiteral("gridLayout"));
        int row, column, rowSpan, columnSpan;
        // Only the row span is of interest: without a folder line the name takes both rows, with
        // one it takes a single row.
        grid->getItemPosition(grid->indexOf(nameLabel), &row, &column, &rowSpan, &columnSpan);
        QCOMPARE(rowSpan, folder.isEmpty() ? 2 : 1);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("%1 Sharing").arg(Theme::instance()->appNameGUI()));
    }

    void noRequestWithoutTheSharingApi()
    {
        setSharingCapabilities({ { QStringLiteral("api_enabled"), false } });
        auto dialog = open();
        // Gives any request from the dialog time to arrive, so that the zero counts below mean
        // something.
        roundTrip();
        QCOMPARE(_server->requests("PROPFIND", QStringLiteral("Docs")).size(), 0);
        QCOMPARE(_server->requests("GET", QStringLiteral("thumbnail")).size(), 0);
        QCOMPARE(_server->requests(QByteArray(), QStringLiteral("files_sharing")).size(), 1); // the round trip's
        QVERIFY(!dialog->findChild<ShareUserGroupWidget *>());
        QVERIFY(!dialog->findChild<ShareLinkWidget *>());
    }

    void thumbnail_data()
    {
        QTest::addColumn<bool>("file");
        QTest::addColumn<QByteArray>("reply"); // empty: the server's own
        QTest::addColumn<bool>("replaced");
        // The folder row and the row with undecodable bytes both expect the file type icon to
        // stay; they differ in whether a request is made at all.
        QTest::newRow("folder: no request") << false << QByteArray() << false;
        QTest::newRow("file: a JPEG") << true << QByteArray() << true;
        QTest::newRow("file: bytes that do not decode") << true << QByteArray("<html>not an image</html>") << false;
    }

    void thumbnail()
    {
        QFETCH(bool, file);
        QFETCH(QByteArray, reply);
        QFETCH(bool, replaced);
        // Set for the folder row as well, so a missing request there comes from the dialog's
        // choice and not from a lack of a thumbnail.
        _server->thumbnails().setThumbnail(QStringLiteral("alice"), docFile, imageBytes("JPEG"));
        // The status is 200 on purpose: the reply succeeds as HTTP and fails only when its bytes
        // are decoded as an image.
        if (!reply.isEmpty())
            _server->addFault(TestServer::Fault::respond("GET", QStringLiteral("thumbnail"), 200, reply));
        auto dialog = open(docFile, file);
        auto icon = dialog->findChild<QLabel *>(QStringLiteral("label_icon"));
        // Taken before the test waits for anything, so it is the icon from before the thumbnail
        // reply. The pixmap pointer may be null, which is compared as an empty image.
        const QImage fileTypeIcon = icon->pixmap() ? icon->pixmap()->toImage() : QImage();
        QTRY_VERIFY_WITH_TIMEOUT(sharingShown(dialog), 10000);
        roundTrip();
        const auto requests = _server->requests("GET", QStringLiteral("thumbnail/150/150/Docs/a.txt$"));
        QCOMPARE(requests.size(), file ? 1 : 0);
        if (replaced) {
            // The 150 by 100 picture scaled to a height of 40 is 40 * 150 / 100 = 60 wide. The
            // wait is needed because the thumbnail has its own reply, apart from the PROPFIND.
            QTRY_VERIFY(icon->pixmap() && icon->pixmap()->height() == 40 && icon->pixmap()->width() == 60);
            // Samples the centre of the 60 by 40 picture. JPEG is lossy, so red is checked against
            // a threshold and not against exactly 255.
            QCOMPARE(QColor(icon->pixmap()->toImage().pixel(30, 20)).red() > 200, true);
        } else {
            QCOMPARE(icon->pixmap() ? icon->pixmap()->toImage() : QImage(), fileTypeIcon);
        }
    }

    void propfindBody()
    {
        auto dialog = open();
        QTRY_VERIFY_WITH_TIMEOUT(sharingShown(dialog), 10000);
        const auto propfinds = _server->requests("PROPFIND", QStringLiteral("Docs/a.txt$"));
        QCOMPARE(propfinds.size(), 1);
        // Depth 0 limits a PROPFIND to the resource itself, without children.
        QCOMPARE(propfinds.first().headers.value("Depth"), QByteArray("0"));
        const QString body = QString::fromUtf8(propfinds.first().body);
        // In this order, each in its namespace.
        const QStringList expected = { QStringLiteral("<share-permissions xmlns=\"http://tidewell.org/ns\" />"),
            QStringLiteral("<fileid xmlns=\"http://farhaven.org/ns\" />"), QStringLiteral("<privatelink xmlns=\"http://farhaven.org/ns\" />") };
        // Each search starts where the previous property was found, so one that comes earlier than
        // its predecessor gives -1 and fails with the whole body printed.
        int at = 0;
        for (const QString &property : expected) {
            const int found = body.indexOf(property, at);
            QVERIFY2(found >= 0, qPrintable(body));
            at = found;
        }
    }

    // A PROPFIND that never answers gives up after 10 s; the widgets come with the caller's values.
    void propfindTimeout()
    {
        // The gate holds the request on the server without a reply, so only the dialog's own time
        // limit can bring up the widgets.
        const int gate = _server->addGate("PROPFIND", QStringLiteral("Docs/a.txt$"));
        QElapsedTimer timer;
        timer.start();
        auto dialog = open(docFile, true, SharePermissions(31), "77");
        QTRY_VERIFY_WITH_TIMEOUT(sharingShown(dialog), 20000);
        // The clock starts before the dialog is built, so it covers the full wait. The bound sits
        // 5 percent below 10 s, the tolerance Qt gives its coarse timers: 10000 - 500 = 9500.
        QVERIFY(timer.elapsed() >= 9500);
        QVERIFY(dialog->findChild<ShareUserGroupWidget *>());
        // With no answer the id given by the caller, 77, is all there is to build a link from.
        QCOMPARE(dialog->privateLinkUrl(), _alice->account()->deprecatedPrivateLinkUrl("77").toString(QUrl::FullyEncoded));
        _server->releaseGate(gate);
    }

    void propfindAnswer_data()
    {
        QTest::addColumn<QByteArray>("permissions"); // null: left out
        QTest::addColumn<QByteArray>("privateLink");
        QTest::addColumn<QByteArray>("fileId");
        QTest::addColumn<int>("expectedPermissions");
        // Qt Test calls the data function before init(), so the account and its address are not
        // available yet. The placeholder is turned into a real address in the test body.
        QTest::addColumn<QString>("expectedLink"); // LEGACY(id) for the legacy link of that id

        QTest::newRow("permissions and link") << QByteArray("19") << QByteArray("https://cloud.example/f/9") << QByteArray("9") << 19 << "https://cloud.example/f/9";
        // Sent but empty: the value passed to open(), 31, stays.
        QTest::newRow("empty permissions keep the caller's") << QByteArray("") << QByteArray("https://cloud.example/f/9") << QByteArray("9") << 31
                                                            << "https://cloud.example/f/9";
        // Unreadable text counts as 0 and does not fall back to 31, unlike the empty value above.
        // The empty link and the empty id together leave the caller's id, 123, for the legacy
        // link.
        QTest::newRow("not a number") << QByteArray("abc") << QByteArray("") << QByteArray("") << 0 << "LEGACY(123)";
        // Permissions left out altogether keep 31 as well. The id in the answer, 456, takes the
        // place of the caller's 123.
        QTest::newRow("no link: legacy from the id") << QByteArray() << QByteArray("") << QByteArray("456") << 31 << "LEGACY(456)";
        // Here the legacy link carries 123 although the answer holds id 456: a refused link does
        // not lead to the answer's id being used, as an empty link does.
        QTest::newRow("a link that is no web address is ignored") << QByteArray() << QByteArray("javascript:alert(1)") << QByteArray("456") << 31 << "LEGACY(123)";
        QTest::newRow("a relative link is ignored") << QByteArray() << QByteArray("/f/9") << QByteArray("456") << 31 << "LEGACY(123)";
    }

    void propfindAnswer()
    {
        QFETCH(QByteArray, permissions);
        QFETCH(QByteArray, privateLink);
        QFETCH(QByteArray, fileId);
        QFETCH(int, expectedPermissions);
        QFETCH(QString, expectedLink);
        // The properties have to be in place before open(), because the dialog asks once, when it
        // is created.
        setProperty(QStringLiteral("share-permissions"), permissions, "http://tidewell.org/ns");
        setProperty(QStringLiteral("privatelink"), privateLink);
        setProperty(QStringLiteral("fileid"), fileId);
        auto dialog = open();
        QTRY_VERIFY_WITH_TIMEOUT(sharingShown(dialog), 10000);
        QCOMPARE(dialog->maxSharingPermissions(), expectedPermissions);
        // Takes the id out of the placeholder: "LEGACY(456)" captures "456", and the account then
        // builds the expected address from it. Other expected links are compared as they stand.
        static const QRegularExpression legacy(QStringLiteral("^LEGACY\\((\\d+)\\)$"));
        const auto match = legacy.match(expectedLink);
        if (match.hasMatch())
            expectedLink = _alice->account()->deprecatedPrivateLinkUrl(match.captured(1).toUtf8()).toString(QUrl::FullyEncoded);
        QCOMPARE(dialog->privateLinkUrl(), expectedLink);
    }

    void withoutSharePermission()
    {
        // 15 is the full 31 less 16, and the dialog must treat the missing 16 as no permission to
        // share, whatever the caller passed in.
        setProperty(QStringLiteral("share-permissions"), "15", "http://tidewell.org/ns");
        auto dialog = open();
        QTRY_VERIFY_WITH_TIMEOUT(sharingShown(dialog), 10000);
        auto label = dialog->findChild<QLabel *>(QStringLiteral("noSharingPermissionLabel"));
        QVERIFY(label);
        QCOMPARE(label->text(), QStringLiteral("The file cannot be shared because it does not have sharing permission."));
        QVERIFY(!dialog->findChild<ShareUserGroupWidget *>());
        roundTrip();
        // The count stays at the one request of roundTrip(), which shows that the dialog does not
        // even fetch the existing shares in this case.
        QCOMPARE(_server->requests("GET", QStringLiteral("files_sharing/api/v1/shares$")).size(), 1); // the round trip's
        QVERIFY(linkRows(dialog).isEmpty());
    }

    void userGroupWidgetByServerVersion_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("widget");
        // The two versions lie on either side of the limit: 8.1.9 is still without the widget,
        // 8.2.0 is the first tried that has it.
        QTest::newRow("8.1.9") << "8.1.9" << false;
        QTest::newRow("8.2.0") << "8.2.0" << true;
    }

    void userGroupWidgetByServerVersion()
    {
        QFETCH(QString, version);
        QFETCH(bool, widget);
        _alice->account()->setServerVersion(version);
        auto dialog = open();
        // Waits for a link row and not for sharingShown(), which would stay false on 8.1.9, where
        // neither of the widgets it looks for appears.
        QTRY_VERIFY_WITH_TIMEOUT(!linkRows(dialog).isEmpty(), 10000);
        QCOMPARE(dialog->findChild<ShareUserGroupWidget *>() != nullptr, widget);
    }

    void rowsForOwnLinksOnly()
    {
        _server->addUser(QStringLiteral("bob"), QStringLiteral("pw"), QStringLiteral("Bob"));
        const auto first = seedLink(docFile, SharePermissionRead);
        // This share has the same path but belongs to bob, and the user share seeded below is
        // alice's but not a link. Neither may produce a row, so four shares lead to two rows.
        TestServer::ShareService::Share other;
        other.user = QStringLiteral("alice");
        other.owner = QStringLiteral("bob");
        other.path = docFile;
        _server->shares().addShare(other);
        seedUserShare(docFile, Share::TypeUser, QStringLiteral("bob"), QStringLiteral("Bob"), SharePermissionRead);
        const auto second = seedLink(docFile, SharePermissionRead);
        auto dialog = open();
        QTRY_COMPARE_WITH_TIMEOUT(linkRows(dialog).size(), 2, 10000);
        const auto rows = linkRows(dialog);
        QCOMPARE(rows.at(0)->getLinkShare()->getId(), first->getId());
        QCOMPARE(rows.at(1)->getLinkShare()->getId(), second->getId());
        // Both outcomes are accepted: with links present the creation row may be missing or merely
        // hidden.
        QVERIFY(!dialog->findChild<ShareLinkWidget *>(QStringLiteral("linkCreationRow")) || dialog->findChild<ShareLinkWidget *>(QStringLiteral("linkCreationRow"))->isHidden());
        // The rows follow the user and group widget, in the order received.
        auto layout = dialog->findChild<QVBoxLayout *>(QStringLiteral("verticalLayout"));
        QVERIFY(layout->indexOf(dialog->findChild<ShareUserGroupWidget *>()) < layout->indexOf(rows.at(0)));
        QVERIFY(layout->indexOf(rows.at(0)) < layout->indexOf(rows.at(1)));
    }

    void creationRowComesAndGoes()
    {
        // Stands in for the user when the deletion further down asks for confirmation; without a
        // scripted answer nobody would reply.
        ScopedPrompter prompter;
        auto dialog = open();
        QTRY_COMPARE_WITH_TIMEOUT(linkRows(dialog).size(), 1, 10000);
        auto creation = linkRows(dialog).first();
        QVERIFY(!creation->getLinkShare());
        QTest::mouseClick(creation->findChild<QPushButton *>(QStringLiteral("enableShareLink")), Qt::LeftButton);
        // The number of rows is 1 before and after the click, so the change shows only in the row
        // now having a share.
        QTRY_VERIFY_WITH_TIMEOUT(linkRows(dialog).size() == 1 && linkRows(dialog).first()->getLinkShare(), 10000);
        QVERIFY(creation->isHidden());
        const auto posts = _server->requests("POST", QStringLiteral("files_sharing/api/v1/shares$"));
        QCOMPARE(posts.size(), 1);
        // An absent item and an empty one both read as an empty string here, so this covers either
        // way of sending no password.
        QCOMPARE(QUrlQuery(QString::fromUtf8(posts.first().body)).queryItemValue(QStringLiteral("password")), QString());

        // Deleting the last link brings the creation row back.
        prompter->choices = { 0 };
        // Kept from before the deletion, because afterwards linkRows() returns the creation row
        // and the old row is checked for being hidden.
        auto row = linkRows(dialog).first();
        row->findChild<QAction *>(QStringLiteral("deleteLinkAction"))->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(linkRows(dialog).size() == 1 && !linkRows(dialog).first()->getLinkShare(), 10000);
        QVERIFY(row->isHidden());
    }

    void optionalPasswordIsMadeUp()
    {
        // Replaces the public link settings made in init(), this time with the request to offer a
        // password. It has to happen before the dialog is opened.
        setSharingCapabilities({ { QStringLiteral("public"), QVariantMap { { QStringLiteral("enabled"), true },
                                                                  { QStringLiteral("password"), QVariantMap { { QStringLiteral("askForOptionalPassword"), true } } } } } });
        // Created before the dialog so that whatever is logged during the whole creation is
        // searched for the password at the end.
        LogRecorder log;
        auto dialog = open();
        QTRY_COMPARE_WITH_TIMEOUT(linkRows(dialog).size(), 1, 10000);
        // The user and group list is in place: its rebuild takes the focus no more.
        auto scrollArea = dialog->findChild<QScrollArea *>(QStringLiteral("scrollArea"));
        // The object name is used as the sign that the scroll area has swapped its initial content
        // widget for the rebuilt one. Without this wait the later focus check could fail by
        // chance.
        QTRY_VERIFY_WITH_TIMEOUT(scrollArea->widget()->objectName() != QLatin1String("scrollAreaWidgetContents"), 10000);
        QTest::mouseClick(linkRows(dialog).first()->findChild<QPushButton *>(QStringLiteral("enableShareLink")), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!linkRows(dialog).isEmpty() && linkRows(dialog).first()->getLinkShare(), 10000);
        const auto post = _server->requests("POST", QStringLiteral("files_sharing/api/v1/shares$")).first();
        // Full decoding matters for the length check: a character sent as a percent sequence would
        // otherwise count as three instead of one.
        const QString password = QUrlQuery(QString::fromUtf8(post.body)).queryItemValue(QStringLiteral("password"), QUrl::FullyDecoded);
        QCOMPARE(password.size(), 10);
        QVERIFY(linkRows(dialog).first()->getLinkShare()->isPasswordSet());
        // The new row must put the focus on its password field, where the generated password can
        // be seen or changed.
        QCOMPARE(dialog->focusWidget(), linkRows(dialog).first()->findChild<QLineEdit *>(QStringLiteral("lineEdit_password")));
        QVERIFY(!log.text().contains(password));
    }

    void passwordDemanded_data()
    {
        QTest::addColumn<bool>("accept");
        QTest::newRow("entered") << true;
        QTest::newRow("cancelled") << false;
    }

    void passwordDemanded()
    {
        QFETCH(bool, accept);
        // Only the server's behaviour changes, not the capabilities, so the dialog cannot know
        // beforehand. Its first POST goes out, is refused, and the refusal is what brings up the
        // password input.
        _server->shares().setLinkPasswordRequired(true);
        ScopedPrompter prompter;
        QString errorShown;
        QString description;
        // Runs in place of the user when a dialog is opened. The texts are copied out here, while
        // the input dialog is certain to exist; a dialog of another type is turned down.
        prompter->dialogs = { [&](QDialog *asked) {
            auto input = qobject_cast<PasswordInputDialog *>(asked);
            if (!input)
                return int(QDialog::Rejected);
            errorShown = input->findChild<QLabel *>(QStringLiteral("labelErrorMessage"))->text();
            description = input->findChild<QLabel *>(QStringLiteral("passwordLineEditLabel"))->text();
            // Typed in both data rows; only the result differs. The cancelled row thus shows that
            // an entered password is dropped and not sent.
            QTest::keyClicks(input->findChild<QLineEdit *>(QStringLiteral("passwordLineEdit")), QStringLiteral("link-pass-1"));
            return int(accept ? QDialog::Accepted : QDialog::Rejected);
        } };
        auto dialog = open();
        QTRY_COMPARE_WITH_TIMEOUT(linkRows(dialog).size(), 1, 10000);
        auto creation = linkRows(dialog).first();
        QTest::mouseClick(creation->findChild<QPushButton *>(QStringLiteral("enableShareLink")), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(prompter->askedDialogs.size(), 1, 10000);
        QCOMPARE(prompter->askedDialogs.first()->windowTitle(), QStringLiteral("Password for share required"));
        // The dialog may be recorded before the callback has run, so the copied text is waited for
        // before it is compared.
        QTRY_VERIFY(!errorShown.isEmpty());
        QCOMPARE(errorShown, QStringLiteral("Password required"));
        QCOMPARE(description, QStringLiteral("Please enter a password for your link share:"));
        if (accept) {
            // The rows are rebuilt once the share exists: for a moment there are none.
            QTRY_VERIFY_WITH_TIMEOUT(!linkRows(dialog).isEmpty() && linkRows(dialog).first()->getLinkShare(), 10000);
            QCOMPARE(_server->shares().shares(QStringLiteral("alice")).first().password, QStringLiteral("link-pass-1"));
        } else {
            // The indicator stopping marks the end of the cancelled attempt. The single POST
            // counted next is the refused one, so no second attempt followed.
            QTRY_VERIFY(!creation->findChild<QProgressIndicator *>(QStringLiteral("sharelinkProgressIndicator"))->isAnimated());
            QCOMPARE(_server->requests("POST", QStringLiteral("files_sharing/api/v1/shares$")).size(), 1);
        }
    }

    // A refused creation stops the creation row's indicator and shows why.
    void refusedCreationLeavesNoSpinner()
    {
        auto dialog = open();
        QTRY_COMPARE_WITH_TIMEOUT(linkRows(dialog).size(), 1, 10000);
        // Added only after the creation row is up. The HTTP status is 200 and the refusal stands
        // in the OCS status code, 404, so the dialog has to read the body to notice it.
        _server->addFault(TestServer::Fault::respond("POST", QStringLiteral("files_sharing/api/v1/shares$"), 200,
            R"({"ocs":{"meta":{"statuscode":404,"message":"Public upload is <b>off</b>"},"data":[]}})"));
        auto creation = linkRows(dialog).first();
        auto indicator = creation->findChild<QProgressIndicator *>(QStringLiteral("sharelinkProgressIndicator"));
        QTest::mouseClick(creation->findChild<QPushButton *>(QStringLiteral("enableShareLink")), Qt::LeftButton);
        // Read straight after the click, before the test waits for the reply, to prove that the
        // indicator ran at all; its being still later would mean little otherwise.
        QVERIFY(indicator->isAnimated());
        auto errorLabel = creation->findChild<QLabel *>(QStringLiteral("errorLabel"));
        QTRY_VERIFY_WITH_TIMEOUT(errorLabel->isVisible(), 10000);
        // The server's message must arrive unchanged, with its markup as literal characters.
        QCOMPARE(errorLabel->text(), QStringLiteral("Public upload is <b>off</b>"));
        QVERIFY(!indicator->isAnimated());
        // The row has to stay usable so that the user can try again.
        QVERIFY(creation->isEnabled());
    }

    void followsTheAccountState()
    {
        // Set before the dialog exists, to cover the initial state as well as later changes. The
        // creation row still appears while disconnected; it is just not enabled.
        _alice->setState(AccountState::Disconnected);
        auto dialog = open();
        QTRY_COMPARE_WITH_TIMEOUT(linkRows(dialog).size(), 1, 10000);
        auto userGroups = dialog->findChild<ShareUserGroupWidget *>();
        auto shareList = dialog->findChild<QScrollArea *>(QStringLiteral("scrollArea"));
        QVERIFY(!userGroups->isEnabled());
        QVERIFY(!shareList->isEnabled());
        QVERIFY(!linkRows(dialog).first()->isEnabled());
        _alice->setState(AccountState::Connected);
        // Checked without waiting: the widgets must have followed by the time setState() returns.
        QVERIFY(userGroups->isEnabled());
        QVERIFY(shareList->isEnabled());
        QVERIFY(linkRows(dialog).first()->isEnabled());
        _alice->setState(AccountState::Disconnected);
        QVERIFY(!userGroups->isEnabled());
        QVERIFY(!linkRows(dialog).first()->isEnabled());
    }

    void geometrySavedAndRestored()
    {
        auto dialog = open();
        dialog->move(123, 77);
        const QRect geometry = dialog->geometry();
        // Taken before closing, because the dialog deletes itself on close and could not be asked
        // afterwards.
        const QByteArray saved = dialog->saveGeometry();
        dialog->close();
        // The deletion may come later through the event loop, so the null pointer is waited for.
        QTRY_VERIFY(!dialog);
        QSettings settings(ConfigFile().configFile(), QSettings::IniFormat);
        QCOMPARE(settings.value(QStringLiteral("SharingDialog/geometry")).toByteArray(), saved);

        // Built but not shown, so the geometry must come from the constructor. The different file
        // id and start page show that the stored geometry depends on neither.
        auto again = new ShareDialog(_alice.data(), docFile, localItem(true), SharePermissions(31), "1", ShareDialogStartPage::PublicLinks);
        QCOMPARE(again->geometry(), geometry);
        delete again;
    }

    // Without its account the dialog closes, and the answers still under way reach nothing.
    void losingTheAccountClosesTheDialog()
    {
        const int gate = _server->addGate("PROPFIND", QStringLiteral("Docs/a.txt$"));
        auto dialog = open();
        // Makes sure the request is really waiting on the server before the account goes;
        // otherwise the reply under way would not be exercised.
        QTRY_COMPARE_WITH_TIMEOUT(_server->heldRequests(gate), 1, 10000);
        AccountManager::instance()->deleteAccount(_alice.data());
        // Drops the test's own reference as well, so that it does not keep the account state alive
        // after the manager has let go of it.
        _alice.reset();
        QTRY_VERIFY(!dialog);
        // The held request is let go only after the dialog is gone, so a late answer finds no
        // receiver.
        _server->releaseGate(gate);
    }

    void passwordInputDialog_data()
    {
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("error");
        QTest::newRow("both") << "Please enter" << "Too <b>short</b>";
        QTest::newRow("no error") << "Please enter" << "";
        QTest::newRow("no description") << "" << "Too short";
    }

    void passwordInputDialog()
    {
        QFETCH(QString, description);
        QFETCH(QString, error);
        PasswordInputDialog dialog(description, error);
        // isVisible() is true only for widgets within a shown window, so the label checks below
        // need this.
        dialog.show();
        auto descriptionLabel = dialog.findChild<QLabel *>(QStringLiteral("passwordLineEditLabel"));
        auto errorLabel = dialog.findChild<QLabel *>(QStringLiteral("labelErrorMessage"));
        QCOMPARE(descriptionLabel->isVisible(), !description.isEmpty());
        QCOMPARE(errorLabel->isVisible(), !error.isEmpty());
        QCOMPARE(errorLabel->text(), error);
        // The error can hold text from a server, so markup such as "<b>short</b>" has to appear
        // literally.
        QCOMPARE(errorLabel->textFormat(), Qt::PlainText);
        auto field = dialog.findChild<QLineEdit *>(QStringLiteral("passwordLineEdit"));
        QCOMPARE(field->echoMode(), QLineEdit::Password);
        QSignalSpy finished(&dialog, &QDialog::finished);
        // Nothing was typed, yet OK accepts: an empty password is passed on to the caller, who has
        // to deal with it.
        dialog.findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"))->button(QDialogButtonBox::Ok)->click();
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.first().first().toInt(), int(QDialog::Accepted));
        QCOMPARE(dialog.password(), QString());
    }
};

QTEST_MAIN(TestShareDialog)
#include "testsharedialog.moc"
