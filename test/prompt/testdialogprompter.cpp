// The program's prompter: the input dialog it opens and the answer it gives,
// without a nested event loop.

#include "prompt/dialogprompter.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QInputDialog>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QTemporaryDir>
#include <QtTest>

using namespace FHC;

namespace {

// Returns the first visible top-level widget of the wanted type, or null, so QTRY_VERIFY can poll
// it until a dialog appears. Derived classes match as well: openDialog<QDialog>() finds an input,
// message or file dialog. The visibility test skips dialogs that exist but are closed or not yet
// shown.
template <typename Dialog = QInputDialog>
Dialog *openDialog()
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto dialog = qobject_cast<Dialog *>(w); dialog && dialog->isVisible())
            return dialog;
    }
    return nullptr;
}

// One value for each kind of question the prompter can ask; leftWithoutAnswering() switches on it.
enum class Kind { Choice, Text, SaveFile, OpenFile, Dialog, Menu };

} // namespace

// Lets a Kind travel through QVariant-based test data. It must stand at global scope and before
// the first addColumn or QFETCH that uses the type.
Q_DECLARE_METATYPE(Kind)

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
            // The inner block sets the asker's lifetime: it dies at the closing brace while the
            // third question is still open.
            QObject context;
            prompter.askDialog(&dialog, &context, [&answers](int result) { answers.append(result); });
            QVERIFY(answers.isEmpty());
            QTRY_VERIFY(dialog.isVisible());
            dialog.accept();
            // Compared without waiting, so the answer has to arrive during accept() itself.
            QCOMPARE(answers, QList<int> { QDialog::Accepted });

            // Asking again must drop the first callback. Accepted is 1 and Rejected is 0, so the
            // list has to read 1, 0; a callback left over from the first question would add a
            // third entry.
            prompter.askDialog(&dialog, &context, [&answers](int result) { answers.append(result * 10); });
            QTRY_VERIFY(dialog.isVisible());
            dialog.reject();
            QCOMPARE(answers, (QList<int> { QDialog::Accepted, QDialog::Rejected * 10 }));

            prompter.askDialog(&dialog, &context, [&answers](int result) { answers.append(result + 100); });
            QTRY_VERIFY(dialog.isVisible());
        }
        dialog.accept(); // the asker is gone
        // An answer to the third question would have appended 101.
        QCOMPARE(answers.size(), 2);
    }

    void answers_data()
    {
        QTest::addColumn<bool>("accept");
        QTest::newRow("accepted") << true;
        QTest::newRow("cancelled") << false;
    }

    // Cancelling must report false with an empty text, even though "typed" was already in the
    // field.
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
        // The dialog opens some time after the call, so the assignment is repeated inside the
        // polling macro. The extra parentheses mark it as intended.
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
        // Waits until the dialog has gone, so that openDialog() can't pick it up again in the next
        // row or test.
        QTRY_VERIFY(!openDialog());
    }

    // The context object stands for the asker. It is deleted while the dialog is open; accepting
    // afterwards must neither crash nor call back.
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

    // Both rows pass the same string, in which the inserted part is escaped to
    // &lt;b&gt;x&lt;/b&gt;. Only the format may differ: rich text renders the italics, plain text
    // shows every character as it stands.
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
        // The accept button is No, at index 1, while the test clicks Yes. The expected answer 0 is
        // thus the index of the clicked button, not that of the accept button.
        request.acceptButton = 1;
        request.richText = richText;
        prompter.askChoice(request, &context, [&answers](int button) { answers.append(button); });

        QMessageBox *box = nullptr;
        QTRY_VERIFY((box = openDialog<QMessageBox>()));
        QCOMPARE(box->textFormat(), richText ? Qt::RichText : Qt::PlainText);
        QCOMPARE(box->text(), request.text);
        // The button is found by its label, so the order in which the box lists its buttons
        // doesn't matter.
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

    // The proposed path must show up as the dialog's selection. The answer is the full chosen
    // path, or an empty string on cancel.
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
        // The question before overwriting a file must stay switched on.
        QVERIFY(!dialog->testOption(QFileDialog::DontConfirmOverwrite));
        QCOMPARE(dialog->selectedFiles(), QStringList { dir.path() + QStringLiteral("/proposed.txt") });
        // The temporary folder is new and empty, so accepting this name raises no overwrite
        // question that would block the test.
        dialog->selectFile(dir.path() + QStringLiteral("/chosen.txt"));
        // QFileDialog makes accept() protected, but it is public in QDialog. The call through the
        // base is virtual and still runs the file dialog's own version.
        accept ? static_cast<QDialog *>(dialog)->accept() : dialog->reject();
        QCOMPARE(answers, QStringList { accept ? dir.path() + QStringLiteral("/chosen.txt") : QString() });
    }

    // Escape or the window's close button ends every kind of question with
    // exactly one answer: the one for "closed without a choice".
    void leftWithoutAnswering_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<bool>("escape");
        QTest::addColumn<QString>("expected");
        // Expected answers are written as text. "cancelled" and "null" are words chosen by the
        // callbacks below, "0" is QDialog::Rejected, and the empty strings are the empty paths of
        // the file dialogs.
        const struct {
            const char *name;
            Kind kind;
            const char *expected;
        } kinds[] = {
            { "choice", Kind::Choice, "-1" },
            { "text", Kind::Text, "cancelled" },
            { "save file", Kind::SaveFile, "" },
            { "open file", Kind::OpenFile, "" },
            { "caller's dialog", Kind::Dialog, "0" },
            { "menu", Kind::Menu, "null" },
        };
        // Each kind gives two rows, one left with Escape and one by closing the window.
        for (const auto &row : kinds) {
            QTest::addRow("%s, escape", row.name) << row.kind << true << QString::fromLatin1(row.expected);
            QTest::addRow("%s, closed", row.name) << row.kind << false << QString::fromLatin1(row.expected);
        }
    }

    // Every callback turns its answer into a string, so one list and one comparison serve all six
    // kinds. The dialog and the menu are declared outside the switch because they must live until
    // the question has ended.
    void leftWithoutAnswering()
    {
        QFETCH(Kind, kind);
        QFETCH(bool, escape);
        QFETCH(QString, expected);
        DialogPrompter prompter;
        QObject context;
        QDialog callersDialog;
        QMenu menu;
        menu.addAction(QStringLiteral("Entry"));
        QStringList answers;
        const auto path = [&answers](const QString &chosen) { answers.append(chosen); };
        switch (kind) {
        case Kind::Choice: {
            // As the remove-account question asks: the destructive button is the one Enter presses.
            Prompter::ChoiceRequest request;
            request.title = QStringLiteral("Confirm Account Removal");
            request.text = QStringLiteral("Remove?");
            request.buttons = QStringList { QStringLiteral("Remove connection"), QStringLiteral("Cancel") };
            // Escape must give -1, neither this button nor Cancel at index 1.
            request.acceptButton = 0;
            request.warning = true;
            prompter.askChoice(request, &context, [&answers](int button) { answers.append(QString::number(button)); });
            break;
        }
        case Kind::Text:
            prompter.askText({ QStringLiteral("T"), QStringLiteral("L"), QStringLiteral("typed") }, &context,
                [&answers](bool accepted, const QString &text) { answers.append(accepted ? text : QStringLiteral("cancelled")); });
            break;
        case Kind::SaveFile:
            prompter.askSaveFile({ QStringLiteral("Save"), QDir::tempPath() + QStringLiteral("/proposed.txt") }, &context, path);
            break;
        case Kind::OpenFile:
            prompter.askOpenFile({ QStringLiteral("Open"), QDir::tempPath() }, &context, path);
            break;
        case Kind::Dialog:
            prompter.askDialog(&callersDialog, &context, [&answers](int result) { answers.append(QString::number(result)); });
            break;
        case Kind::Menu:
            prompter.askMenu(&menu, QPoint(10, 10), &context,
                [&answers](QAction *chosen) { answers.append(chosen ? chosen->text() : QStringLiteral("null")); });
            break;
        }

        // The window may be deleted once it closes. QPointer then turns null, which the wait below
        // accepts in place of a hidden window.
        QPointer<QWidget> window;
        // A QMenu is not a QDialog, so openDialog() would not find it.
        if (kind == Kind::Menu) {
            QTRY_VERIFY(menu.isVisible());
            window = &menu;
        } else {
            QTRY_VERIFY((window = openDialog<QDialog>()));
        }
        if (escape)
            QTest::keyClick(window, Qt::Key_Escape);
        else
            window->close();

        // Polls because the answer may arrive only after further events. For the file dialogs the
        // expected list holds one empty string, which differs from an empty list: no answer at all
        // would fail.
        QTRY_COMPARE(answers, QStringList { expected });
        QTRY_VERIFY(!window || !window->isVisible());
        // Handles events still pending, so that a second, late answer would be counted.
        QCoreApplication::processEvents();
        QCOMPARE(answers.size(), 1);
    }

    // Without a replacement, instance() gives a DialogPrompter, and setting null brings that
    // default back. Silent overrides askText() alone and can still be created, so the other
    // questions need no override.
    void replaceable()
    {
        QVERIFY(dynamic_cast<DialogPrompter *>(Prompter::instance()));
        struct Silent : Prompter {
            void askText(const TextRequest &, QObject *, TextAnswer) override { }
        };
        auto silent = new Silent;
        Prompter::setInstance(silent);
        QCOMPARE(Prompter::instance(), silent);
        // The instance is shared by the whole process, so the replacement must not stay in place
        // after this test.
        Prompter::setInstance(nullptr);
        QVERIFY(dynamic_cast<DialogPrompter *>(Prompter::instance()));
    }
};

// The tests show real widgets, so they need the full QApplication rather than the guiless main.
QTEST_MAIN(TestDialogPrompter)
#include "testdialogprompter.moc"
