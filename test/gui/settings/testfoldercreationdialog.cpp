// The folder creation dialog proposes a free name, warns about taken ones and
// makes exactly one directory inside its destination, never outside it.

#include "fixtures/scriptedprompter.h"
#include "settings/foldercreationdialog.h"

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace FHC;

// Each test builds a dialog on a fresh temporary directory and works it through the line edit and
// accept(). Both widgets are looked up by object name, so renaming them in the dialog makes
// findChild() return null here.
class TestFolderCreationDialog : public QObject
{
    Q_OBJECT

    static QLineEdit *edit(FolderCreationDialog &d) { return d.findChild<QLineEdit *>(QStringLiteral("newFolderNameEdit")); }
    // The tests read isHidden() on this label, not isVisible(): they don't show the dialog, and a
    // child of an unshown window is not visible whatever its own state.
    static QLabel *errorLabel(FolderCreationDialog &d) { return d.findChild<QLabel *>(QStringLiteral("labelErrorMessage")); }

private slots:
    void proposal_data()
    {
        QTest::addColumn<QStringList>("existing");
        QTest::addColumn<QString>("proposed");
        QTest::newRow("free") << QStringList() << QStringLiteral("New folder");
        QTest::newRow("taken") << QStringList { QStringLiteral("New folder") } << QStringLiteral("New folder (2)");
        QTest::newRow("two taken") << QStringList { QStringLiteral("New folder"), QStringLiteral("New folder (2)") } << QStringLiteral("New folder (3)");
        // The lowest free number wins, not the one after the highest: with the plain name and (3)
        // present, (2) is proposed.
        QTest::newRow("gap") << QStringList { QStringLiteral("New folder"), QStringLiteral("New folder (3)") } << QStringLiteral("New folder (2)");
    }

    void proposal()
    {
        QFETCH(QStringList, existing);
        QFETCH(QString, proposed);
        QTemporaryDir dir;
        for (const QString &name : existing)
            QVERIFY(QDir(dir.path()).mkdir(name));
        FolderCreationDialog dialog(dir.path());
        QCOMPARE(edit(dialog)->text(), proposed);
        // The proposal is fully selected, so the first key typed replaces it.
        QCOMPARE(edit(dialog)->selectedText(), proposed);
        QVERIFY(errorLabel(dialog)->isHidden());
    }

    void searchIsBounded()
    {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("New folder")));
        // Together with the plain name made above, this occupies maxNameProposals names. A search
        // that tried one number more would find a free name and fail the check for an empty edit.
        for (int i = 2; i <= FolderCreationDialog::maxNameProposals; ++i)
            QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("New folder (%1)").arg(i)));
        FolderCreationDialog dialog(dir.path());
        QCOMPARE(edit(dialog)->text(), QString());
    }

    void labelFollowsTheTypedName()
    {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("Taken")));
        // The temporary QFile closes at the end of the statement and leaves an empty file behind.
        QVERIFY(QFile(dir.path() + QStringLiteral("/plain")).open(QIODevice::WriteOnly));
        FolderCreationDialog dialog(dir.path());
        edit(dialog)->setText(QStringLiteral("Taken"));
        QVERIFY(!errorLabel(dialog)->isHidden());
        edit(dialog)->setText(QString());
        QVERIFY(errorLabel(dialog)->isHidden());
        edit(dialog)->setText(QStringLiteral("plain")); // a file, not a directory
        QVERIFY(errorLabel(dialog)->isHidden());
    }

    void accept_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("created"); // relative to the temporary root; empty: nothing
        QTest::addColumn<bool>("errorBox");
        QTest::addColumn<bool>("closes");
        QTest::newRow("plain") << QStringLiteral("Reports") << QStringLiteral("dest/Reports") << false << true;
        QTest::newRow("nested, parent exists") << QStringLiteral("sub/inner") << QStringLiteral("dest/sub/inner") << false << true;
        // Parents are not created on the way: a leftover "missing" would change the listing of
        // dest and fail the comparison.
        QTest::newRow("nested, parent missing") << QStringLiteral("missing/inner") << QString() << true << true;
        QTest::newRow("climbs out") << QStringLiteral("../outside") << QString() << true << true;
        // The name begins with an existing directory, so looking for a leading ".." is not enough.
        // Resolved from dest, it lands on outside2 next to dest.
        QTest::newRow("climbs out and back") << QStringLiteral("sub/../../outside2") << QString() << true << true;
        QTest::newRow("plain file") << QStringLiteral("plain") << QString() << true << true;
        // Typing an empty name hides the label, yet this row expects it shown, so accept() has to
        // bring it up itself.
        QTest::newRow("empty counts as taken") << QString() << QString() << false << false;
        QTest::newRow("taken") << QStringLiteral("sub") << QString() << false << false;
    }

    void accept()
    {
        QFETCH(QString, name);
        QFETCH(QString, created);
        QFETCH(bool, errorBox);
        QFETCH(bool, closes);
        PromptTest::ScopedPrompter prompter;
        QTemporaryDir root;
        const QString dest = root.path() + QStringLiteral("/dest");
        // dest lies one level below the temporary root, so a folder that escaped would still land
        // inside the root, where the checks at the end look for it.
        QVERIFY(QDir().mkpath(dest + QStringLiteral("/sub")));
        QVERIFY(QFile(dest + QStringLiteral("/plain")).open(QIODevice::WriteOnly));
        const QStringList before = QDir(dest).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);

        FolderCreationDialog dialog(dest);
        QSignalSpy accepted(&dialog, &QDialog::accepted);
        edit(dialog)->setText(name);
        dialog.accept();
        // The signal may arrive after accept() has returned, so the closing rows poll for it.
        if (closes)
            QTRY_COMPARE(accepted.count(), 1);
        else
            QVERIFY(!errorLabel(dialog)->isHidden());
        QCOMPARE(prompter->askedChoices.size(), errorBox ? 1 : 0);
        if (errorBox)
            QCOMPARE(prompter->askedChoices.first().text, QStringLiteral("Could not create a folder! Check your write permissions."));
        if (!created.isEmpty())
            QVERIFY(QDir(root.path() + QLatin1Char('/') + created).exists());
        else
            QCOMPARE(QDir(dest).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
        QVERIFY(!QFileInfo::exists(root.path() + QStringLiteral("/outside")));
        QVERIFY(!QFileInfo::exists(root.path() + QStringLiteral("/outside2")));
        // Counted again at the end, this also catches a dialog that closed in a row where it has
        // to stay open.
        QCOMPARE(accepted.count(), closes ? 1 : 0);
    }
};

QTEST_MAIN(TestFolderCreationDialog)
#include "testfoldercreationdialog.moc"
