// Renaming on the server a file whose name this system refuses: the
// permission check, the live check of the typed name, the existence check
// and the MOVE, against the test server.

#include "fixtures/dialogdriver.h"
#include "fixtures/trayfixture.h"
#include "network/abstractnetworkjob.h"
#include "tray/activitylistmodel.h"
#include "tray/invalidfilenamedialog.h"

#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>

using namespace FHC;
using namespace TrayTest;

// Drives the rename dialog for a server file with a refused name, from its opening to the finished
// MOVE. init() puts the badly named file and a taken.txt on the server and maps the local folder
// to /Docs. Opening the dialog sends a PROPFIND for the permissions, typing runs the name check
// locally, and OK sends a second PROPFIND for the new name and then, if that name is free, the
// MOVE. The tests wait for the dialog's network jobs between these steps and then compare the
// widgets, the recorded requests and the server's files.
class TestInvalidFilenameDialog : public QObject, public TrayTest::Fixture
{
    Q_OBJECT

    const QString alice = QStringLiteral("alice");
    const QString badName = QStringLiteral("bad:name.txt");
    Folder *_docs = nullptr;

    QString localPath() const { return _docs->path() + QStringLiteral("sub/") + badName; }

    /// A dialog for the file, once its permission check is answered.
    std::unique_ptr<InvalidFilenameDialog> openDialog()
    {
        // The test owns the dialog, so it is destroyed when the test function returns, before
        // cleanup() stops the server and the tray.
        auto dialog = std::make_unique<InvalidFilenameDialog>(_alice->account(), _docs, localPath());
        waitForRequests(dialog.get());
        return dialog;
    }

    static void waitForRequests(QWidget *dialog)
    {
        // Jobs are children of the dialog, so none left means all are answered. A follow-up job,
        // such as the MOVE after the existence check, must be created before the last one is gone,
        // or the wait would end between them. After 20 seconds the loop just stops and leaves the
        // failure to the caller's comparisons.
        QDeadlineTimer deadline(20000);
        while (!dialog->findChildren<AbstractNetworkJob *>().isEmpty() && !deadline.hasExpired())
            QTest::qWait(5);
    }

    // These helpers find the widgets by object name, so the names here must match those the dialog
    // gives them.
    static QString errorText(QWidget *dialog) { return dialog->findChild<QLabel *>(QStringLiteral("errorLabel"))->text(); }
    static QLineEdit *nameEdit(QWidget *dialog) { return dialog->findChild<QLineEdit *>(QStringLiteral("filenameLineEdit")); }
    static bool okEnabled(QWidget *dialog) { return DialogTest::button(dialog, QDialogButtonBox::Ok)->isEnabled(); }

private slots:
    void initTestCase() { QVERIFY(initSocketSuite()); }
    void init()
    {
        QVERIFY(startTray());
        QVERIFY(_server->createFile(alice, QStringLiteral("/Docs/sub/") + badName, "content"));
        QVERIFY(_server->createFile(alice, QStringLiteral("/Docs/sub/taken.txt"), "other"));
        _docs = addFolder(_alice, QStringLiteral("docs"), QStringLiteral("/Docs"));
        QVERIFY(_docs);
        // The last test reads whether the self-schedule timer is active; with a short interval it
        // could run out before that check.
        _docs->setSelfScheduleInterval(60000);
    }
    void cleanup() { stopAll(); }

    void form()
    {
        auto dialog = openDialog();
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Invalid filename"));
        QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("descriptionLabel"))->text(),
            QStringLiteral("The file sub/bad:name.txt could not be synced because the name contains characters which are not allowed on this system."));
        // Only the length of the explanation is compared, so a change of its wording shows up here
        // as a different number.
        QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("explanationLabel"))->text().size(), 81);
        QCOMPARE(nameEdit(dialog.get())->text(), badName);
        QCOMPARE(DialogTest::button(dialog.get(), QDialogButtonBox::Ok)->text(), QStringLiteral("Rename file"));
        // The field starts with the refused name itself, so there is nothing to accept until
        // another one is typed.
        QVERIFY(!okEnabled(dialog.get()));
        const auto checks = _server->requests("PROPFIND", QStringLiteral("/Docs/sub/bad:name\\.txt$"));
        QCOMPARE(checks.size(), 1);
        QVERIFY(checks.first().body.contains("permissions"));
    }

    void permissions_data()
    {
        QTest::addColumn<QString>("permissions");
        QTest::addColumn<bool>("allowed");
        // Renaming needs both N and V: the second row lacks N, the third lacks V, and each alone
        // is enough to refuse.
        QTest::newRow("rename and move") << "RGDNVW" << true;
        QTest::newRow("no rename") << "RGDVW" << false;
        QTest::newRow("no move") << "RGDNW" << false;
    }

    void permissions()
    {
        QFETCH(QString, permissions);
        QFETCH(bool, allowed);
        // Set before the dialog opens, because the permissions are asked for at that moment.
        QVERIFY(_server->setPermissions(alice, QStringLiteral("/Docs/sub/") + badName, permissions));
        auto dialog = openDialog();
        QCOMPARE(nameEdit(dialog.get())->isEnabled(), allowed);
        QCOMPARE(errorText(dialog.get()).isEmpty(), allowed);
        if (!allowed) {
            QCOMPARE(errorText(dialog.get()), QStringLiteral("You don't have the permission to rename this file. Please ask the author of the file to rename it."));
            // setText() works on a disabled field too and sets off the live check, which must not
            // switch the field on again.
            nameEdit(dialog.get())->setText(QStringLiteral("fine.txt"));
            QVERIFY(!nameEdit(dialog.get())->isEnabled());
        }
    }

    void liveCheck_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("error"); // "-": none
        // Each refused character is listed once, in the order typed: the second colon of a:b?c:d
        // adds nothing.
        QTest::newRow("refused characters") << "a:b?c:d" << "Filename contains illegal characters: : ?";
        QTest::newRow("all nine") << "\"*/:<>?\\|" << "Filename contains illegal characters: \" * / : < > ? \\ |";
        QTest::newRow("current name") << "bad:name.txt" << "Filename contains illegal characters: :";
        // From here to the blanks no single character is refused but the name as a whole is, so
        // the list after the colon stays empty and the text ends in a space.
        QTest::newRow("final dot") << "name." << "Filename contains illegal characters: ";
        QTest::newRow("dot dot") << ".." << "Filename contains illegal characters: ";
        QTest::newRow("empty") << "" << "Filename contains illegal characters: ";
        QTest::newRow("blanks") << "   " << "Filename contains illegal characters: ";
        QTest::newRow("listed but allowed") << "a&b,c;d~e.txt" << "-";
        QTest::newRow("blanks around") << "  fine.txt " << "-";
    }

    void liveCheck()
    {
        QFETCH(QString, typed);
        QFETCH(QString, error);
        auto dialog = openDialog();
        // QLineEdit signals a change only when the text differs. The "current name" row types what
        // the field already holds, so without this step its check would not run. It also shows
        // that OK was enabled before a bad name disables it.
        nameEdit(dialog.get())->setText(QStringLiteral("first.txt"));
        QVERIFY(okEnabled(dialog.get()));
        nameEdit(dialog.get())->setText(typed);
        QCOMPARE(errorText(dialog.get()), error == QLatin1String("-") ? QString() : error);
        QCOMPARE(okEnabled(dialog.get()), error == QLatin1String("-"));
    }

    void renaming_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("checkFault"); // HTTP status of the existence check; 0: none
        QTest::addColumn<int>("moveFault");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("moves");
        QTest::addColumn<bool>("accepted");
        const QString connection = QStringLiteral("Could not rename file. Please make sure you are connected to the server.");
        QTest::newRow("free name, trimmed") << " fine.txt " << 0 << 0 << QString() << 1 << true;
        QTest::newRow("name taken") << "taken.txt" << 0 << 0
                                    << "Cannot rename file because a file with the same name does already exist on the server. Please pick another name." << 0 << false;
        // An existence check that fails is not taken for a free name: with 500 as with 403 no MOVE
        // goes out.
        QTest::newRow("check fails") << "fine.txt" << 500 << 0 << connection << 0 << false;
        QTest::newRow("check refused") << "fine.txt" << 403 << 0 << connection << 0 << false;
        QTest::newRow("move fails") << "fine.txt" << 0 << 500 << connection << 1 << false;
    }

    void renaming()
    {
        QFETCH(QString, typed);
        QFETCH(int, checkFault);
        QFETCH(int, moveFault);
        QFETCH(QString, error);
        QFETCH(int, moves);
        QFETCH(bool, accepted);
        const QString target = QStringLiteral("/Docs/sub/") + typed.trimmed();
        // The pattern names the new file only, so the permission check of bad:name.txt at opening
        // is still answered normally.
        if (checkFault)
            _server->addFault(TestServer::Fault::respond("PROPFIND", QRegularExpression::escape(target) + QLatin1Char('$'), checkFault));
        if (moveFault)
            _server->addFault(TestServer::Fault::respond("MOVE", QString(), moveFault));
        auto dialog = openDialog();
        QSignalSpy acceptedSpy(dialog.get(), &QDialog::accepted);
        // Shown first, so that isVisible() below can tell a dialog that closed from one that
        // stayed open.
        dialog->show();
        nameEdit(dialog.get())->setText(typed);
        DialogTest::button(dialog.get(), QDialogButtonBox::Ok)->click();
        waitForRequests(dialog.get());

        QCOMPARE(_server->requests("PROPFIND", QRegularExpression::escape(target) + QLatin1Char('$')).size(), 1);
        const auto sent = _server->requests("MOVE");
        QCOMPARE(sent.size(), moves);
        QCOMPARE(errorText(dialog.get()), error);
        QCOMPARE(acceptedSpy.size(), accepted ? 1 : 0);
        QCOMPARE(dialog->isVisible(), !accepted);
        if (moves) {
            QCOMPARE(sent.first().path, _server->davUrl(alice).path() + QStringLiteral("Docs/sub/") + badName);
            // The header is percent-encoded, so it is decoded before comparing. The DAV path
            // already ends in a slash, hence mid(1) drops the one in front of Docs.
            QCOMPARE(QUrl::fromPercentEncoding(sent.first().headers.value("Destination")),
                _server->davUrl(alice).path() + target.mid(1));
            // With Overwrite: F a WebDAV server refuses to replace an existing target, which
            // covers a file that appears between the check and the MOVE.
            QCOMPARE(sent.first().headers.value("Overwrite"), QByteArray("F"));
        }
        // The target exists afterwards if the rename went through, or if it was taken.txt, which
        // was there from the start.
        QCOMPARE(_server->find(alice, target) != nullptr, accepted || target.endsWith(QLatin1String("taken.txt")));
        QCOMPARE(_server->content(alice, QStringLiteral("/Docs/sub/taken.txt")), QByteArray("other"));
        // A taken name keeps OK disabled until the text changes; typing another one enables it
        // again.
        if (!accepted && error.startsWith(QLatin1String("Cannot rename"))) {
            QVERIFY(!okEnabled(dialog.get()));
            nameEdit(dialog.get())->setText(QStringLiteral("another.txt"));
            QVERIFY(okEnabled(dialog.get()));
        }
    }

    void unsoundNamesSendNothing()
    {
        auto dialog = openDialog();
        const int before = _server->requests().size();
        for (const QString &name : { ".", "..", " ", "a/b" }) {
            nameEdit(dialog.get())->setText(name);
            // accept() is called directly because the disabled OK button would swallow a click; it
            // has to refuse these names by itself.
            dialog->accept();
        }
        QCOMPARE(_server->requests().size(), before);
    }

    void anInvalidNameRowOpensTheDialogAndSchedulesTheFolder()
    {
        ActivityListModel model(_alice.data());
        model.addErrorToActivityList(localRow(Activity::SyncFileItemType, 9, QStringLiteral("docs"), QStringLiteral("sub/") + badName, aliceName())); // FileNameInvalid
        model.triggerDefaultAction(0);
        // The dialog deletes itself once it is done, and the QPointer turning null is how the test
        // sees that.
        QPointer<InvalidFilenameDialog> dialog = model.currentInvalidFilenameDialog();
        QVERIFY(dialog && dialog->isVisible());
        waitForRequests(dialog);
        // Checked before the rename, so that an active timer afterwards can only come from
        // accepting the dialog.
        QVERIFY(!_docs->isSelfScheduleTimerActive());
        nameEdit(dialog)->setText(QStringLiteral("good name.txt"));
        DialogTest::button(dialog, QDialogButtonBox::Ok)->click();
        QTRY_VERIFY_WITH_TIMEOUT(!dialog, 20000); // accepted, closed and deleted
        QVERIFY(_docs->isSelfScheduleTimerActive());
        QCOMPARE(_server->content(alice, QStringLiteral("/Docs/sub/good name.txt")), QByteArray("content"));
    }
};

QTEST_MAIN(TestInvalidFilenameDialog)
#include "testinvalidfilenamedialog.moc"
