// The program's prompter: the input dialog it opens and the answer it gives,
// without a nested event loop.

#include "prompt/dialogprompter.h"

#include <QApplication>
#include <QInputDialog>
#include <QtTest>

using namespace FHC;

namespace {

QInputDialog *openDialog()
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto dialog = qobject_cast<QInputDialog *>(w); dialog && dialog->isVisible())
            return dialog;
    }
    return nullptr;
}

} // namespace

class TestDialogPrompter : public QObject
{
    Q_OBJECT

private slots:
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
