// The client-certificate dialog: its form, the file chooser through the
// prompter (a cancelled one empties the path), and the error line its owner
// sets after a failed import.

#include "fixtures/scriptedprompter.h"
#include "wizard/addcertificatedialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

using namespace FHC;
using PromptTest::ScopedPrompter;

// Drives the dialog through its widgets, found by object name, and reads results through its
// getters, so the names used here are part of what must stay the same in the form.
class TestAddCertificateDialog : public QObject
{
    Q_OBJECT

    template <typename T>
    static T *child(const AddCertificateDialog &dialog, const char *name)
    {
        // Gives null unless both the type and the object name match. The tests use the result at
        // once, so a widget renamed in the form has to be renamed here too.
        return dialog.findChild<T *>(QLatin1String(name));
    }

private slots:
    void form()
    {
        AddCertificateDialog dialog;
        QCOMPARE(dialog.objectName(), QStringLiteral("FHC__AddCertificateDialog"));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("SSL client certificate authentication"));
        QCOMPARE(dialog.windowModality(), Qt::ApplicationModal);
        QCOMPARE(child<QLabel>(dialog, "labelErrorMessage")->text(), QStringLiteral("This server probably requires a SSL client certificate."));
        QCOMPARE(child<QLineEdit>(dialog, "lineEditPWDCertificate")->echoMode(), QLineEdit::Password);
        QVERIFY(child<QLabel>(dialog, "labelErrorCertif")->text().isEmpty());
        const QPalette palette = child<QLabel>(dialog, "labelErrorCertif")->palette();
        // A label paints its text with the WindowText role, so this is what makes the error line
        // red; the disabled group is set apart in grey.
        QCOMPARE(palette.color(QPalette::Active, QPalette::WindowText), QColor(255, 0, 0));
        QCOMPARE(palette.color(QPalette::Disabled, QPalette::Text), QColor(127, 127, 127));
        auto buttons = child<QDialogButtonBox>(dialog, "buttonBox");
        QSignalSpy accepted(&dialog, &QDialog::accepted);
        // Ok is clicked on an empty form: the dialog accepts without a path or password, and
        // exactly once per click.
        buttons->button(QDialogButtonBox::Ok)->click();
        QCOMPARE(accepted.size(), 1);
    }

    void browsing()
    {
        ScopedPrompter prompter;
        // The answers for two file choosers, used in order. The empty second one stands for a
        // cancelled chooser.
        prompter->openPaths = QStringList { QStringLiteral("/home/alice/alice.p12"), QString() };
        AddCertificateDialog dialog;
        auto path = child<QLineEdit>(dialog, "lineEditCertificatePath");
        auto browse = child<QPushButton>(dialog, "pushButtonBrowseCertificate");

        browse->click();
        // The chooser's answer may arrive after click() has returned, so the check is retried
        // while events are processed.
        QTRY_COMPARE(dialog.getCertificatePath(), QStringLiteral("/home/alice/alice.p12"));
        QCOMPARE(prompter->askedOpenFiles.size(), 1);
        QCOMPARE(prompter->askedOpenFiles.first().caption, QStringLiteral("Select a certificate"));
        QCOMPARE(prompter->askedOpenFiles.first().filter, QStringLiteral("Certificate files (*.p12 *.pfx)"));

        // Cancelled after a path was chosen: the field is emptied.
        browse->click();
        // Waits for the second question first, then for the field to change, since the path from
        // the first round is still there when the button is clicked.
        QTRY_COMPARE(prompter->askedOpenFiles.size(), 2);
        QTRY_VERIFY(path->text().isEmpty());
    }

    void failedImportThenSuccess()
    {
        AddCertificateDialog dialog;
        // The values are typed straight into the fields. No such file is needed, because the
        // getters just give back what the fields hold.
        child<QLineEdit>(dialog, "lineEditCertificatePath")->setText(QStringLiteral("/tmp/alice.p12"));
        child<QLineEdit>(dialog, "lineEditPWDCertificate")->setText(QStringLiteral("wrong"));

        // What the owner does after a failed import: the values stay for a second try.
        dialog.showErrorMessage(QStringLiteral("Could not load certificate. Maybe wrong password?"));
        QCOMPARE(child<QLabel>(dialog, "labelErrorCertif")->text(), QStringLiteral("Could not load certificate. Maybe wrong password?"));
        QCOMPARE(dialog.getCertificatePath(), QStringLiteral("/tmp/alice.p12"));
        QCOMPARE(dialog.getCertificatePasswd(), QStringLiteral("wrong"));

        // Empties the error line, the path and the password together, so that the same dialog can
        // be shown again without values from the last use.
        dialog.reinit();
        QVERIFY(child<QLabel>(dialog, "labelErrorCertif")->text().isEmpty());
        QVERIFY(dialog.getCertificatePath().isEmpty());
        QVERIFY(dialog.getCertificatePasswd().isEmpty());
    }
};

// Provides main with an application object, which the dialog's widgets need before they can be
// created.
QTEST_MAIN(TestAddCertificateDialog)
#include "testaddcertificatedialog.moc"
