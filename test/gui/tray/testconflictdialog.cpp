// The conflict dialog and its solver on real files, and the activity row
// click that opens the dialog for a conflict copy of a sync folder.

#include "common/utility.h"
#include "fixtures/dialogdriver.h"
#include "fixtures/trayfixture.h"
#include "tray/activitylistmodel.h"
#include "tray/conflictdialog.h"
#include "tray/conflictsolver.h"

#include <QLabel>
#include <QSignalSpy>

using namespace FHC;
using namespace TrayTest;
using PromptTest::ScopedPrompter;

namespace {

// The fixed UTC time and the fixed user name give the same conflict name on every run, so a test
// can work out the path of the copy instead of searching for it. Callers pass a bare file name and
// put the directory in front themselves.
QString conflictName(const QString &name)
{
    return Utility::makeConflictFileName(name, QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5), Qt::UTC), QStringLiteral("alice"));
}

// The name must be the object name of a QLabel inside the dialog: findChild gives null for an
// unknown name, and the result is used at once.
QString labelText(QWidget *dialog, const QString &name)
{
    return dialog->findChild<QLabel *>(name)->text();
}

} // namespace

// QTest runs all slots on one object, so the directory is shared by the tests and has to be
// emptied between them.
class TestConflictDialog : public QObject, public TrayTest::Fixture
{
    Q_OBJECT

    QTemporaryDir _dir;

    // Plain joining: a trailing slash in the argument survives, which the directory targets in
    // unsoundSolutionsTouchNothing rely on.
    QString at(const QString &relative) const { return _dir.path() + QLatin1Char('/') + relative; }

private slots:
    void initTestCase() { QVERIFY(initSocketSuite()); }
    void init() { QVERIFY(_dir.isValid()); }
    // Runs after each data row too, so a row never sees the numbered files that an earlier row
    // left behind.
    void cleanup()
    {
        stopAll();
        // This deletes the directory itself along with its content, so it is made again under the
        // same path for the next test.
        QDir(_dir.path()).removeRecursively();
        QDir().mkpath(_dir.path());
    }

    void okButtonFollowsTheBoxes_data()
    {
        QTest::addColumn<bool>("local");
        QTest::addColumn<bool>("remote");
        QTest::addColumn<QString>("text");
        QTest::newRow("none") << false << false << "Keep selected version";
        QTest::newRow("local") << true << false << "Keep local version";
        QTest::newRow("server") << false << true << "Keep server version";
        QTest::newRow("both") << true << true << "Keep both versions";
    }

    void okButtonFollowsTheBoxes()
    {
        QFETCH(bool, local);
        QFETCH(bool, remote);
        QFETCH(QString, text);
        ConflictDialog dialog;
        QPushButton *ok = DialogTest::button(&dialog, QDialogButtonBox::Ok);
        // The state before any box is touched; the "none" row then checks that setting both boxes
        // to false leads back to the same text and a disabled button.
        QCOMPARE(ok->text(), QStringLiteral("Keep selected version"));
        QVERIFY(!ok->isEnabled());
        DialogTest::check(&dialog, local, remote);
        QCOMPARE(ok->text(), text);
        QCOMPARE(ok->isEnabled(), local || remote);
    }

    void solutionsOnRealFiles_data()
    {
        QTest::addColumn<QStringList>("existing"); // besides the base "d.ir/a.txt" and its conflict copy
        // Held as a plain int that must match the ConflictSolver values: 0 keeps the local
        // version, 1 the server version, 2 both.
        QTest::addColumn<int>("solution");
        QTest::addColumn<QList<int>>("answers"); // to the deletion question
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QByteArray>("base"); // afterwards; empty: gone
        QTest::addColumn<QByteArray>("copy");
        QTest::addColumn<QString>("keptAs");
        QTest::newRow("local") << QStringList() << 0 << QList<int>() << true << QByteArray("local") << QByteArray() << QString();
        QTest::newRow("server, confirmed") << QStringList() << 1 << QList<int> { 0 } << true << QByteArray("server") << QByteArray() << QString();
        // Declining must leave both files as they were and the dialog open, so the user can choose
        // again.
        QTest::newRow("server, declined") << QStringList() << 1 << QList<int> { 1 } << false << QByteArray("server") << QByteArray("local") << QString();
        // Numbers 1 and 2 are taken, so the copy must move to the first free one, a_3.txt. The dot
        // in "d.ir" must not be mistaken for the start of the suffix.
        QTest::newRow("both") << QStringList { "d.ir/a_1.txt", "d.ir/a_2.txt" } << 2 << QList<int>() << true << QByteArray("server") << QByteArray() << "d.ir/a_3.txt";
    }

    void solutionsOnRealFiles()
    {
        QFETCH(QStringList, existing);
        QFETCH(int, solution);
        QFETCH(QList<int>, answers);
        QFETCH(bool, accepted);
        QFETCH(QByteArray, base);
        QFETCH(QByteArray, copy);
        QFETCH(QString, keptAs);
        const QString copyPath = at(QStringLiteral("d.ir/") + conflictName(QStringLiteral("a.txt")));
        QVERIFY(FolderTest::writeFile(at(QStringLiteral("d.ir/a.txt")), "server"));
        QVERIFY(FolderTest::writeFile(copyPath, "local"));
        for (const QString &other : existing)
            QVERIFY(FolderTest::writeFile(at(other), "other"));
        ScopedPrompter prompter;
        // The answers are queued before the click, since the question comes up while the click is
        // being handled.
        prompter->choices = answers;

        ConflictDialog dialog;
        dialog.setBaseFilename(QStringLiteral("a.txt"));
        dialog.setLocalVersionFilename(copyPath);
        dialog.setRemoteVersionFilename(at(QStringLiteral("d.ir/a.txt")));
        QSignalSpy acceptedSpy(&dialog, &QDialog::accepted);
        dialog.show();
        // Turns the solution into boxes: for 0 the local box is set and the server box is not, for
        // 1 the reverse, and 2 differs from both constants, so both are set.
        DialogTest::check(&dialog, solution != ConflictSolver::KeepRemoteVersion, solution != ConflictSolver::KeepLocalVersion);
        DialogTest::button(&dialog, QDialogButtonBox::Ok)->click();
        // Only giving up the local copy needs a question. The rows with no answers also prove that
        // the other two solutions ask nothing.
        QCOMPARE(prompter->askedChoices.size(), answers.size());
        QCOMPARE(acceptedSpy.size(), accepted ? 1 : 0);
        QCOMPARE(dialog.isVisible(), !accepted);
        QCOMPARE(FolderTest::readFile(at(QStringLiteral("d.ir/a.txt"))), base);
        QCOMPARE(FolderTest::readFile(copyPath), copy);
        if (!keptAs.isEmpty())
            QCOMPARE(FolderTest::readFile(at(keptAs)), QByteArray("local"));
    }

    void solverTargets_data()
    {
        QTest::addColumn<QString>("copy");
        QTest::addColumn<QString>("keptAs");
        QTest::newRow("no suffix") << conflictName(QStringLiteral("Makefile")) << "Makefile_1";
        // Without a suffix the number goes at the very end. Splitting the whole path at its last
        // dot would cut inside "v1.2" instead of after "notes".
        QTest::newRow("dot in the directory") << QStringLiteral("v1.2/") + conflictName(QStringLiteral("notes")) << "v1.2/notes_1";
    }

    void solverTargets()
    {
        QFETCH(QString, copy);
        QFETCH(QString, keptAs);
        QVERIFY(FolderTest::writeFile(at(copy), "local"));
        ConflictSolver solver;
        solver.setLocalVersionFilename(at(copy));
        // No remote name is set: the target for keeping both comes from the name of the conflict
        // copy alone.
        QVERIFY(solver.exec(ConflictSolver::KeepBothVersions));
        QCOMPARE(FolderTest::readFile(at(keptAs)), QByteArray("local"));
    }

    void unsoundSolutionsTouchNothing()
    {
        // Keeping both of a file that is no conflict copy: nothing to number it after.
        QVERIFY(FolderTest::writeFile(at(QStringLiteral("plain.txt")), "plain"));
        ConflictSolver solver;
        solver.setLocalVersionFilename(at(QStringLiteral("plain.txt")));
        solver.setRemoteVersionFilename(at(QStringLiteral("other.txt")));
        QVERIFY(!solver.exec(ConflictSolver::KeepBothVersions));
        // Comparing the whole listing shows that the file was not renamed and that neither a
        // numbered file nor other.txt appeared.
        QCOMPARE(QDir(_dir.path()).entryList(QDir::Files), QStringList { "plain.txt" });

        // Keeping the local version never replaces a directory that holds it, such as a folder root.
        const QString copy = at(QStringLiteral("root/") + conflictName(QStringLiteral("a.txt")));
        QVERIFY(FolderTest::writeFile(copy, "local"));
        QVERIFY(FolderTest::writeFile(at(QStringLiteral("root/keep.txt")), "keep"));
        solver.setLocalVersionFilename(copy);
        // The directory of the copy, the same with a trailing slash, and its parent: replacing any
        // of them would take the copy along with it.
        for (const QString &target : { at(QStringLiteral("root")), at(QStringLiteral("root/")), _dir.path() }) {
            solver.setRemoteVersionFilename(target);
            QVERIFY(!solver.exec(ConflictSolver::KeepLocalVersion));
        }
        QCOMPARE(FolderTest::readFile(copy), QByteArray("local"));
        QCOMPARE(FolderTest::readFile(at(QStringLiteral("root/keep.txt"))), QByteArray("keep"));
    }

    void namesInLabelsAreText()
    {
        // The apostrophes matter most, because the link puts its address in single quotes: an
        // unescaped one would end the address and let the rest of the name become an attribute.
        const QString name = QStringLiteral("it's \"x\" <b>bold</b> & a'onmouseover='y.txt");
        const QString base = at(name);
        const QString copy = at(conflictName(name));
        QVERIFY(FolderTest::writeFile(base, "server"));
        QVERIFY(FolderTest::writeFile(copy, "local, newer"));
        QFile older(base);
        // Both files were written moments apart, so the server version is set back a day to make
        // the local one clearly newer. setFileTime needs the file to be open.
        QVERIFY(older.open(QIODevice::ReadWrite) && older.setFileTime(QDateTime::currentDateTime().addDays(-1), QFileDevice::FileModificationTime));
        older.close();

        ConflictDialog dialog;
        QSignalSpy refreshed(dialog.findChild<ConflictSolver *>(), &ConflictSolver::localVersionFilenameChanged);
        dialog.setBaseFilename(name);
        dialog.setLocalVersionFilename(copy);
        // Setting the same name again must not signal a change, hence the single signal counted
        // below.
        dialog.setLocalVersionFilename(copy);
        dialog.setRemoteVersionFilename(base);
        QCOMPARE(refreshed.size(), 1);
        auto message = dialog.findChild<QLabel *>(QStringLiteral("conflictMessage"));
        QCOMPARE(message->textFormat(), Qt::PlainText);
        QCOMPARE(message->text(), QStringLiteral("Conflicting versions of %1.").arg(name));

        // The link: one anchor whose address holds no quote, bracket or space of the name.
        const QString link = labelText(&dialog, QStringLiteral("localVersionLink"));
        const QRegularExpression anchor(QStringLiteral("^<a href='(file://[A-Za-z0-9%/._~-]*)'>Open local version</a>$"));
        const auto match = anchor.match(link);
        QVERIFY2(match.hasMatch(), qPrintable(link));
        // Decoding the address must give back the exact path, so the escaping loses nothing.
        QCOMPARE(QUrl(match.captured(1)).toLocalFile(), copy);
        QVERIFY(labelText(&dialog, QStringLiteral("remoteVersionLink")).endsWith(QStringLiteral("'>Open server version</a>")));

        // Bold marks the newer version, here the local one.
        QVERIFY(dialog.findChild<QLabel *>(QStringLiteral("localVersionMtime"))->font().bold());
        QVERIFY(!dialog.findChild<QLabel *>(QStringLiteral("remoteVersionMtime"))->font().bold());
        // "server" is 6 bytes and the local text is longer, so mixed-up labels would show. The
        // dialog's own locale keeps the comparison independent of the system language.
        QCOMPARE(labelText(&dialog, QStringLiteral("remoteVersionSize")), dialog.locale().formattedDataSize(6, 2));
    }

    void aConflictRowOpensTheDialog()
    {
        QVERIFY(startTray());
        // Written before the folder watches them: no change schedules the folder.
        const QString root = localDir(QStringLiteral("docs"));
        const QString copyName = QStringLiteral("sub/") + conflictName(QStringLiteral("report.txt"));
        QVERIFY(FolderTest::writeFile(root + QStringLiteral("sub/report.txt"), "server"));
        QVERIFY(FolderTest::writeFile(root + copyName, "local"));
        QVERIFY(FolderTest::writeFile(root + QStringLiteral("plain.txt"), "plain"));
        Folder *docs = addFolder(_alice, QStringLiteral("docs"));
        QVERIFY(docs);
        // Scheduled stays visible: the timer does not run out during the test.
        docs->setSelfScheduleInterval(60000);
        ActivityListModel model(_alice.data());
        const auto conflictRow = [this](const QString &file) {
            Activity a = localRow(Activity::SyncFileItemType, 5, QStringLiteral("docs"), file, aliceName()); // Conflict
            // Gives the row an address that could be opened, so that the empty list of opened URLs
            // below says something.
            a._link = _alice->account()->url();
            return a;
        };
        model.addSyncFileItemToActivityList(conflictRow(copyName));

        // A row whose file has no base: no dialog, only a log line; nothing is opened either.
        model.addSyncFileItemToActivityList(conflictRow(QStringLiteral("plain.txt")));
        OpenedUrls opened;
        // Has to be announced before the click; QTest fails the test if the message never comes.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("No base file for the conflict copy.*plain\\.txt")));
        // The row added last comes first: plain.txt is row 0 and the report is row 1.
        model.triggerDefaultAction(0);
        QVERIFY(!model.currentConflictDialog());
        QCOMPARE(DialogTest::openDialogs<ConflictDialog>(), 0);
        QVERIFY(opened.urls.isEmpty());

        model.triggerDefaultAction(1);
        // A QPointer turns null once the dialog is deleted, which is what the waits below look
        // for.
        QPointer<ConflictDialog> first = model.currentConflictDialog();
        QVERIFY(first && first->isVisible());
        model.triggerDefaultAction(1); // the earlier one closes
        QTRY_VERIFY_WITH_TIMEOUT(!first, 20000);
        QPointer<ConflictDialog> dialog = model.currentConflictDialog();
        QCOMPARE(DialogTest::openDialogs<ConflictDialog>(), 1);
        QCOMPARE(dialog->baseFilename(), QStringLiteral("report.txt"));
        QCOMPARE(dialog->localVersionFilename(), docs->path() + copyName);
        QCOMPARE(dialog->remoteVersionFilename(), docs->path() + QStringLiteral("sub/report.txt"));
        // Checked before the click, so that the active timer afterwards can only come from solving
        // the conflict.
        QVERIFY(!docs->isSelfScheduleTimerActive());
        DialogTest::check(dialog, true, true);
        DialogTest::button(dialog, QDialogButtonBox::Ok)->click();
        QTRY_VERIFY_WITH_TIMEOUT(!dialog, 20000);
        QVERIFY(docs->isSelfScheduleTimerActive());
        // No numbered file existed, so the copy becomes report_1.txt, next to the base file in
        // "sub".
        QCOMPARE(FolderTest::readFile(docs->path() + QStringLiteral("sub/report_1.txt")), QByteArray("local"));
        QVERIFY(!model.currentConflictDialog());
    }
};

QTEST_MAIN(TestConflictDialog)
#include "testconflictdialog.moc"
