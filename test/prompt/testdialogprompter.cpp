// The program's prompter: the input dialog it opens and the answer it gives,
// without a nested event loop.

#include "prompt/dialogprompter.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QtTest>

using namespace FHC;

namespace {

template <typename Dialog = QInputDialog>
Dialog *openDialog()
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto dialog = qobject_cast<Dialog *>(w); dialog && dialog->isVisible())
            return dialog;
    }
    return nullptr;
}

} // namespace

class TestDialogPrompter : public QObject
{
    Q_OBJECT

private slots:
    // A dialog the caller built: opened without a nested loop, one answer per
    // question though the dialog is reused, none once the asker is gone.
    void callersDialog()
    {
        DialogPrompter prompter;
        QDialog dialog;
        QList<int> answers;
        {
            QObject context;
            prompter.askDialog(&dialog, &context, [&answers](int result) { answers.append(result); });
            QVERIFY(answers.isEmpty());
            QTRY_VERIFY(dialog.isVisible());
            dialog.accept();
            QCOMPARE(answers, QList<int> { QDialog::Accepted });

            prompter.askDialog(&dialog, &context, [&answers](int result) { answers.append(result * 10); });
            QTRY_VERIFY(dialog.isVisible());
            dialog.reject();
            QCOMPARE(answers, (QList<int> { QDialog::Accepted, QDialog::Rejected * 10 }));

            prompter.askDialog(&dialog, &context, [&answers](int result) { answers.append(result + 100); });
            QTRY_VERIFY(dialog.isVisible());
        }
        dialog.accept(); // the asker is gone
        QCOMPARE(answers.size(), 2);
    }

    void answers_data()
    {
        QTest::addColumn<bool>("accept");
        QTest::newRow("accepted") << true;
        QTest::newRow("cancelled") << false;
    }

    void answers()
    {
        QFETCH(bool, accept);
        DialogPrompter prompter;
        QObject context;
        QList<QPair<bool, QString>> answers;
        prompter.askText({ QStringLiteral("Title"), QStringLiteral("Label <b>x</b>"), QStringLiteral("before") }, &context,
            [&answers](bool accepted, const QString &text) { answers.append({ accepted, text }); });
        QVERIFY(answers.isEmpty()); // nothing runs inside the call

        QInputDialog *dialog = nullptr;
        QTRY_VERIFY((dialog = openDialog()));
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Title"));
        QCOMPARE(dialog->labelText(), QStringLiteral("Label <b>x</b>"));
        QCOMPARE(dialog->textValue(), QStringLiteral("before"));
        QCOMPARE(dialog->textEchoMode(), QLineEdit::Normal);
        dialog->setTextValue(QStringLiteral("typed"));
        accept ? dialog->accept() : dialog->reject();

        QCOMPARE(answers.size(), 1);
        QCOMPARE(answers.first().first, accept);
        QCOMPARE(answers.first().second, accept ? QStringLiteral("typed") : QString());
        QTRY_VERIFY(!openDialog());
    }

    void goneAskerGetsNoAnswer()
    {
        DialogPrompter prompter;
        auto context = new QObject;
        int calls = 0;
        prompter.askText({ QStringLiteral("T"), QStringLiteral("L"), QString() }, context, [&calls](bool, const QString &) { ++calls; });
        QInputDialog *dialog = nullptr;
        QTRY_VERIFY((dialog = openDialog()));
        delete context;
        dialog->accept();
        QCOMPARE(calls, 0);
    }

    // Text from outside shows as written unless the asker escaped it for rich text.
    void choiceTextFormat_data()
    {
        QTest::addColumn<bool>("richText");
        QTest::newRow("plain") << false;
        QTest::newRow("rich") << true;
    }

    void choiceTextFormat()
    {
        QFETCH(bool, richText);
        DialogPrompter prompter;
        QObject context;
        QList<int> answers;
        Prompter::ChoiceRequest request;
        request.title = QStringLiteral("Title");
        request.text = QStringLiteral("Delete <i>%1</i>?").arg(QStringLiteral("<b>x</b>").toHtmlEscaped());
        request.buttons = QStringList { QStringLiteral("Yes"), QStringLiteral("No") };
        request.acceptButton = 1;
        request.richText = richText;
        prompter.askChoice(request, &context, [&answers](int button) { answers.append(button); });

        QMessageBox *box = nullptr;
        QTRY_VERIFY((box = openDialog<QMessageBox>()));
        QCOMPARE(box->textFormat(), richText ? Qt::RichText : Qt::PlainText);
        QCOMPARE(box->text(), request.text);
        for (QAbstractButton *button : box->buttons()) {
            if (button->text() == QLatin1String("Yes"))
                button->click();
        }
        QCOMPARE(answers, QList<int> { 0 });
    }

    void saveFile_data()
    {
        QTest::addColumn<bool>("accept");
        QTest::newRow("chosen") << true;
        QTest::newRow("cancelled") << false;
    }

    void saveFile()
    {
        QFETCH(bool, accept);
        QTemporaryDir dir;
        DialogPrompter prompter;
        QObject context;
        QStringList answers;
        prompter.askSaveFile({ QStringLiteral("Select new location …"), dir.path() + QStringLiteral("/proposed.txt") }, &context,
            [&answers](const QString &path) { answers.append(path); });
        QVERIFY(answers.isEmpty());

        QFileDialog *dialog = nullptr;
        QTRY_VERIFY((dialog = openDialog<QFileDialog>()));
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Select new location …"));
        QCOMPARE(dialog->acceptMode(), QFileDialog::AcceptSave);
        QVERIFY(!dialog->testOption(QFileDialog::DontConfirmOverwrite));
        QCOMPARE(dialog->selectedFiles(), QStringList { dir.path() + QStringLiteral("/proposed.txt") });
        dialog->selectFile(dir.path() + QStringLiteral("/chosen.txt"));
        accept ? static_cast<QDialog *>(dialog)->accept() : dialog->reject();
        QCOMPARE(answers, QStringList { accept ? dir.path() + QStringLiteral("/chosen.txt") : QString() });
    }

    void replaceable()
    {
        QVERIFY(dynamic_cast<DialogPrompter *>(Prompter::instance()));
        struct Silent : Prompter {
            void askText(const TextRequest &, QObject *, TextAnswer) override { }
        };
        auto silent = new Silent;
        Prompter::setInstance(silent);
        QCOMPARE(Prompter::instance(), silent);
        Prompter::setInstance(nullptr);
        QVERIFY(dynamic_cast<DialogPrompter *>(Prompter::instance()));
    }
};

QTEST_MAIN(TestDialogPrompter)
#include "testdialogprompter.moc"
